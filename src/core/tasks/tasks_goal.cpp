// The goal of a dialogue: the budget parser, status labels, and the read and
// change operations with their staleness rules.
#include <charconv>
#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "core/tasks/tasks.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

// Both bounds cover one call each. ChangeTaskGoal ends with a LoadTaskGoal, so its caller may wait
// up to 20 seconds and then 15 more.
constexpr Duration kGoalGetTimeout = std::chrono::seconds(15);
constexpr Duration kGoalChangeTimeout = std::chrono::seconds(20);

}  // namespace

// Blanks are dropped wherever they stand, so "1 500 000" gives 1500000. Blank text succeeds with
// no value, meaning no budget; "0", "-5" and "1.5" fail with kGoalBudgetText.
Result<std::optional<int64_t>> ParseTaskBudget(std::string_view text) {
  std::string digits;
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text.substr(i));
    if (!IsSpaceRune(r.rune)) digits.append(text.substr(i, r.size));
    i += r.size;
  }
  if (digits.empty()) return std::optional<int64_t>();
  // from_chars accepts a leading minus and stops quietly at the first foreign character, so each
  // byte is checked beforehand. Digits of other scripts fail here too.
  for (char c : digits) {
    if (c < '0' || c > '9') return Fail(std::string(kGoalBudgetText));
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Twenty nines pass the digit check but overflow int64_t; ec reports that, and value then still
  // holds 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > kMaxTaskBudget) {
    return Fail(std::string(kGoalBudgetText));
  }
  return std::optional<int64_t>(value);
}

std::string_view GoalStatusLabel(std::string_view status) {
  if (status == "active") return "В работе";
  if (status == "paused") return "На паузе";
  if (status == "blocked") return "Нужен ответ";
  if (status == "complete") return "Завершена";
  if (status == "usageLimited") return "Лимит аккаунта";
  if (status == "budgetLimited") return "Бюджет исчерпан";
  return "Состояние неизвестно";
}

// Marks the record as loading under Mu, makes the call with Mu free, then locks again and stores
// the reply only if the connection is still the same. Failures of the call go to the record's
// Error, as nothing is returned; without a client the record stays untouched.
void Core::LoadTaskGoal(const std::string& key, bool force) {
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  auto link = client(server_id);
  if (!link) return;
  int64_t revision = 0;
  {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    // What was learned on an earlier connection no longer holds. A Loading flag left by a call on
    // that connection would otherwise block this load.
    if (t.Generation != link->generation) {
      t.GoalUnsupported = false;
      t.Loading = false;
      t.Generation = link->generation;
    }
    // force skips only the "already loaded" test; a running load or an unsupported feature still
    // ends the call here.
    if (t.Loading || t.GoalUnsupported || (!force && t.LoadedGeneration == link->generation)) return;
    revision = t.GoalRevision;
    t.Loading = true;
    t.Error.clear();
    changed(false);
  }
  Json params = Json::object();
  params["threadId"] = std::string(thread_part);
  auto r = link->client->CallTimeout("thread/goal/get", RawJson::Of(params), kGoalGetTimeout);
  // The reply is parsed and checked before Mu is taken.
  std::optional<Result<Json>> read;
  if (r) {
    auto body = r->Parse();
    const Json* goal = body && body->is_object() ? Member(*body, "goal") : nullptr;
    if (goal != nullptr) read = readTaskGoal(goal);
  }
  std::unique_lock lock(Mu);
  // The record is looked up again because forgetServerTasksLocked may have erased it while Mu was
  // free.
  CodexTaskState& t = taskLocked(key);
  // A reply from an older generation must not clear the flag of a load begun on the newer one.
  if (t.Generation == link->generation) t.Loading = false;
  if (!sameClientLocked(server_id, *link)) return;
  if (!r) {
    t.GoalUnsupported = IsRPCError(r.error()) && IsUnsupported(r.error());
    t.Error = taskFailure(r.error(), kFeatureGoal, "Не удалось прочитать цель").Message();
  } else {
    if (!read) {
      t.Error = std::string(kGoalNoData);
    } else if (!*read) {
      t.Error = read->error().Message();
    } else {
      // If the revision moved from 4 to 5 during the call, a notification or a change brought a
      // newer goal, and this reply must not replace it. The load still counts as done.
      if (t.GoalRevision == revision) t.Goal = std::move(**read);
      t.LoadedGeneration = link->generation;
      persistTasksLocked(key);
    }
  }
  changed(true);
}

// Bad input is refused before any state changes; then Busy is taken, the request sent, the reply
// stored and the goal read again. clear overrides objective, budget and status. The budget is sent
// only together with an objective, though its range is checked either way.
Status Core::ChangeTaskGoal(const std::string& key, std::string_view objective, std::optional<int64_t> budget,
                            const std::string& status, bool clear, bool with_objective,
                            const std::vector<SlashScope>& scopes) {
  const std::string trimmed(TrimSpace(objective));
  if (with_objective && trimmed.empty()) return Fail(std::string(kGoalDescribe));
  if (budget && (*budget < 1 || *budget > kMaxTaskBudget)) return Fail(std::string(kGoalBudgetInvalid));
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  int64_t revision = 0;
  {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    if (Archived.contains(key)) return Fail(std::string(kTaskArchived));
    // Test and set happen under one lock, so two callers cannot both pass. The second one fails at
    // once instead of waiting.
    if (t.Busy) return Fail(std::string(kTaskBusy));
    t.Busy = true;
    revision = t.GoalRevision;
    changed(false);
  }
  // Frees Busy on each return below. The destructor locks Mu through releaseTaskBusy, so the locks
  // below must stay in inner blocks that close before it runs.
  struct Release {
    Core& core;
    const std::string& key;
    ~Release() { core.releaseTaskBusy(key); }
  } release{*this, key};

  Json params = Json::object();
  params["threadId"] = std::string(thread_part);
  params["origin"] = "user";
  const std::string_view method = clear ? "thread/goal/clear" : "thread/goal/set";
  if (!clear) {
    if (with_objective) {
      params["objective"] = trimmed;
      params["tokenBudget"] = budget ? Json(*budget) : Json();
    }
    if (!status.empty()) params["status"] = status;
  }
  {
    std::shared_lock lock(Mu);
    // Mu was free since the first block, so the scopes, the archive mark and the connection are
    // checked right before sending.
    for (const SlashScope& scope : scopes) {
      if (auto st = ValidateSlashScopeLocked(scope); !st) return st;
    }
    if (Archived.contains(key) || !sameClientLocked(server_id, *link)) return Fail(std::string(kGoalNotSent));
  }
  auto r = link->client->CallTimeout(method, RawJson::Of(params), kGoalChangeTimeout);
  if (!r) return Fail(taskFailure(r.error(), kFeatureGoal, "Не удалось изменить цель"));
  std::optional<Result<Json>> read;
  if (!clear) {
    auto body = r->Parse();
    if (const Json* goal = body && body->is_object() ? Member(*body, "goal") : nullptr) read = readTaskGoal(goal);
  }
  {
    std::unique_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return Fail(std::string(kGoalChangedLink));
    CodexTaskState& t = taskLocked(key);
    if (t.GoalRevision == revision) {
      if (clear) {
        t.Goal = Json();
        t.GoalRevision += 1;
      } else if (read) {
        if (!*read) return Fail(read->error());
        t.Goal = std::move(**read);
        // The new revision makes a LoadTaskGoal that started earlier drop its older reply.
        t.GoalRevision += 1;
      }
    }
    t.Error.clear();
    t.GoalUnsupported = false;
    t.LoadedGeneration = link->generation;
    persistTasksLocked(key);
    changed(true);
  }
  // Needs force, since LoadedGeneration was just set, and must run with Mu released. A failed read
  // shows in the record's Error, while the change itself still returns Ok.
  LoadTaskGoal(key, true);
  return Ok();
}

}  // namespace nolt::core
