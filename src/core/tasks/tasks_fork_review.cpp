// Fork and review: each creates a dialogue on the server. Before every call
// whose outcome can stay open an attempt mark goes to disk through the
// journal; a later attempt reads the server's state instead of repeating
// the call, or refuses until the user has looked (and may clear the mark).
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "core/live/live_turns.h"
#include "core/tasks/tasks.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

// Runs the two operations that make a new dialogue and keeps track of that dialogue across
// failures. Under Mu each sets Busy and an attempt mark; after prepareTaskMutation it calls the
// server, then swaps the mark for the new thread id and saves the journal. The id stays in the
// task record until the last step has succeeded, so a repeated attempt goes on with the same
// dialogue. Mu is free during server calls, so the connection is compared again before a result is
// recorded. ClearTaskAttempt is the user's way out of a mark with no id.
constexpr Duration kForkTimeout = std::chrono::seconds(45);
constexpr Duration kReadTimeout = std::chrono::seconds(45);
constexpr Duration kTurnsListTimeout = std::chrono::seconds(30);
constexpr Duration kReviewThreadTimeout = std::chrono::seconds(30);
constexpr Duration kReviewStartTimeout = std::chrono::seconds(45);

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A reply that fails to parse gives an empty object, so the id checks further on turn it into an
// unconfirmed result.
Json objectOf(const RawJson& raw) {
  auto v = raw.Parse();
  return v && v->is_object() ? std::move(*v) : Json::object();
}

std::vector<Json> objectsOf(const Json* list) {
  std::vector<Json> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

// What a failed read of a new copy says before the agent's text.
constexpr std::string_view kForkCheckFailed = "Не удалось проверить копию диалога";

TaskResult failed(std::string key, Error err) { return TaskResult{std::move(key), std::move(err)}; }
TaskResult failed(std::string key, std::string_view text) { return failed(std::move(key), Error::New(std::string(text))); }

// The check holds references to core and scopes, so both must outlive its use; ForkTask and
// ReviewTask pass their own parameter. The Locked call inside means it has to run with Mu held.
std::vector<std::function<Status()>> scopeChecks(const Core& core, const std::vector<SlashScope>& scopes) {
  return {[&core, &scopes]() -> Status {
    for (const SlashScope& scope : scopes) {
      if (auto st = core.ValidateSlashScopeLocked(scope); !st) return st;
    }
    return Ok();
  }};
}

}  // namespace

Result<Json> ReviewTarget(std::string_view kind, std::string_view value_in) {
  const std::string_view value = TrimSpace(value_in);
  if (kind == "uncommittedChanges") return Json{{"type", "uncommittedChanges"}};
  if (kind == "baseBranch") {
    // The explicit length 5 keeps the NUL in the set; a view built from the literal alone would
    // end at it and be empty. "main" passes, while "-x" and "a b" are refused.
    if (value.empty() || value.front() == '-' || value.find_first_of(std::string_view("\0\r\n\t ", 5)) != value.npos) {
      return Fail(std::string(kReviewBranch));
    }
    return Json{{"type", "baseBranch"}, {"branch", std::string(value)}};
  }
  if (kind == "commit") {
    // After trimming, "abc1234" passes with seven hex digits; "abc123" is too short, and "abcdefg"
    // has a letter that is no hex digit.
    bool ok = value.size() >= 7 && value.size() <= 64;
    for (char c : value) ok = ok && hexDigit(c);
    if (!ok) return Fail(std::string(kReviewCommit));
    return Json{{"type", "commit"}, {"sha", std::string(value)}};
  }
  return Fail(std::string(kReviewBranch));
}

// Sorted keys give equal targets equal text, which ReviewTask compares with its saved marks:
// {"branch":"main","type":"baseBranch"} whatever order the members were set in.
std::string TaskTargetText(const Json& target) {
  WriteOptions o;
  o.sort_keys = true;
  return WriteJson(target, o);
}

std::string TaskAttemptClearQuestion(TaskAttemptKind kind) {
  if (kind == TaskAttemptKind::kFork) {
    return "Ответ сервера на создание копии не пришёл: новый диалог мог быть создан. Проверьте список диалогов. "
           "Если снять отметку, следующая попытка создаст ещё одну копию. Снять отметку?";
  }
  return "Ответ сервера на создание диалога ревью не пришёл: диалог ревью мог быть создан. Проверьте список "
         "диалогов. Если снять отметку, следующее ревью создаст ещё один диалог. Снять отметку?";
}

// [SECTION] Fork

TaskResult Core::ForkTask(const std::string& key, const std::string& turn_id, std::string_view name_in,
                          const std::vector<SlashScope>& scopes) {
  const std::string name(TrimSpace(name_in));
  if (name.empty()) return failed({}, kForkNameRequired);
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string source_id(thread_part);
  auto link = client(server_id);
  if (!link) return failed({}, link.error());
  std::string recorded;  // F
  std::string folder;
  {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    if (t.Busy) return failed({}, kTaskBusy);
    bool completed = false;
    for (const Json& turn : Histories[key].Turns) {
      // Every status but "inProgress" counts as finished, so a failed or interrupted turn can be
      // forked too; a turn missing from the loaded history can't.
      if (StrAt(turn, "id") == turn_id && StrViewAt(turn, "status") != "inProgress") completed = true;
    }
    if (turn_id.empty() || !completed) return failed({}, kForkPickTurn);
    if (auto f = t.Forks.find(turn_id); f != t.Forks.end()) recorded = f->second;
    // A recorded id means the copy exists and the work resumes. A mark without an id means an
    // earlier fork may have happened, and a repeat could make a second copy.
    if (recorded.empty() && t.UncertainForks.contains(turn_id)) return failed({}, kTaskOutcomeUnknown);
    t.Busy = true;
    if (recorded.empty()) t.UncertainForks[turn_id] = true;
    const Thread* source = nullptr;
    if (auto it = Threads.find(key); it != Threads.end()) {
      source = &it->second;
    } else if (auto a = Archived.find(key); a != Archived.end()) {
      source = &a->second;
    }
    if (source != nullptr) {
      folder = std::string(source->Data.Text("cwd"));
      if (folder.empty()) folder = "/";
    }
    changed(false);
  }
  // Releases Busy on every return below. It is created after the refusals above, so an attempt
  // turned away as busy doesn't release the running one. Locks taken later are destroyed first,
  // before this destructor runs.
  struct Release {
    Core& core;
    const std::string& key;
    ~Release() { core.releaseTaskBusy(key); }
  } release{*this, key};

  const bool fresh = recorded.empty();
  if (auto st = prepareTaskMutation(
          key, server_id, *link,
          [&] {
            if (fresh) taskLocked(key).UncertainForks.erase(turn_id);
          },
          scopeChecks(*this, scopes));
      !st) {
    return failed({}, st.error());
  }

  Json params = Json::object();
  Result<RawJson> r;
  // An id from an earlier attempt leads to a read of that copy, never to another fork.
  if (!fresh) {
    params["threadId"] = recorded;
    params["includeTurns"] = true;
    r = link->client->CallTimeout("thread/read", RawJson::Of(params), kReadTimeout);
  } else {
    params["threadId"] = source_id;
    params["lastTurnId"] = turn_id;
    params["excludeTurns"] = false;
    r = link->client->CallTimeout("thread/fork", RawJson::Of(params), kForkTimeout);
  }
  if (!r) {
    // An RPC error is the server's own refusal, so the mark goes. After any other error the fork
    // may still have happened: the mark stays, and the next attempt stops with
    // kTaskOutcomeUnknown.
    if (IsRPCError(r.error())) {
      std::unique_lock lock(Mu);
      taskLocked(key).UncertainForks.erase(turn_id);
    }
    return failed({}, taskFailure(r.error(), kFeatureFork, "Не удалось создать ответвление диалога"));
  }
  const Json body = objectOf(*r);
  Json thread = Json::object();
  if (const Json* t = ObjAt(body, "thread")) thread = *t;
  const std::string new_id = StrAt(thread, "id");
  // The source's own id would mean no copy. On a fresh fork the mark stays, since a dialogue may
  // exist under an id not learned.
  if (new_id.empty() || new_id == source_id) return failed({}, kForkNotConfirmed);
  thread["name"] = name;
  thread["cwd"] = folder;
  TaskThread made = taskThreadOf(thread);

  std::string new_key;
  {
    std::unique_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return failed({}, kTaskLinkChangedRetry);
    CodexTaskState& t = taskLocked(key);
    // Id in, mark out under one lock: from here a retry reads this copy, even if the save or the
    // checks after it fail.
    t.Forks[turn_id] = new_id;
    t.UncertainForks.erase(turn_id);
    registerTaskThreadLocked(server_id, std::move(made), link->generation);
    new_key = ThreadKey(server_id, new_id);
  }
  if (auto st = saveTaskJournal(key); !st) return failed(new_key, st.error());

  // The copy must end at the chosen turn: forking a dialogue of t1 to t5 at t3 has to give t3 as
  // the newest turn, else kForkBoundary is reported.
  std::vector<Json> turns = objectsOf(ArrAt(thread, "turns"));
  // With no turns in the reply, only the newest turn is asked for; servers without that list get a
  // full read. Other failures leave the recorded id in place, so the check can be repeated.
  if (turns.empty()) {
    Json list = Json::object();
    list["threadId"] = new_id;
    list["sortDirection"] = "desc";
    list["limit"] = 1;
    auto listed = link->client->CallTimeout("thread/turns/list", RawJson::Of(list), kTurnsListTimeout);
    if (listed) {
      turns = objectsOf(ArrAt(objectOf(*listed), "data"));
    } else if (IsRPCError(listed.error()) && IsUnsupported(listed.error())) {
      Json read = Json::object();
      read["threadId"] = new_id;
      read["includeTurns"] = true;
      auto again = link->client->CallTimeout("thread/read", RawJson::Of(read), kReadTimeout);
      if (!again) return failed(new_key, LeadReply(std::string(kForkCheckFailed), again.error()));
      const Json body = objectOf(*again);
      if (const Json* t = ObjAt(body, "thread")) turns = objectsOf(ArrAt(*t, "turns"));
    } else {
      return failed(new_key, LeadReply(std::string(kForkCheckFailed), listed.error()));
    }
  }
  {
    std::shared_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return failed(new_key, kForkOpenCreated);
  }
  // "desc" with limit 1 gives the newest turn alone; a whole history ends with it.
  if (turns.empty() || StrAt(turns.back(), "id") != turn_id) {
    char text[512];
    std::snprintf(text, sizeof text, std::string(kForkBoundary).c_str(), name.c_str());
    return failed(new_key, std::string_view(text));
  }
  if (auto st = renameThreadScoped(new_key, name, scopes); !st) return failed(new_key, st.error());
  {
    std::unique_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return failed(new_key, kForkOpenCreated);
    taskLocked(key).Forks.erase(turn_id);
  }
  // If the save fails the id goes back, so that a retry finds the copy instead of forking again.
  if (auto st = saveTaskJournal(key); !st) {
    std::unique_lock lock(Mu);
    taskLocked(key).Forks[turn_id] = new_id;
    return failed(new_key, st.error());
  }
  return TaskResult{new_key, std::nullopt};
}

// [SECTION] Review

TaskResult Core::ReviewTask(const std::string& key, const Json& target_in, const std::vector<SlashScope>& scopes) {
  std::string value = StrAt(target_in, "branch");
  if (value.empty()) value = StrAt(target_in, "sha");
  auto target = ReviewTarget(StrAt(target_in, "type"), value);
  if (!target) return failed({}, target.error());
  const std::string text = TaskTargetText(*target);
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  auto link = client(server_id);
  if (!link) return failed({}, link.error());
  std::string review_id;  // R
  std::string folder;
  std::string review_name;
  std::string model;
  {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    auto source = Threads.find(key);
    if (source == Threads.end() || Archived.contains(key)) return failed({}, kTaskArchived);
    if (t.Busy) return failed({}, kTaskBusy);
    // An open attempt belongs to one target: with a creation mark for branch main, a review of
    // branch dev is refused until that one is settled. A dialogue whose review was never attempted
    // may still change its target, so ReviewTarget counts only together with ReviewAttempted.
    if ((!t.ReviewCreationTarget.empty() && t.ReviewCreationTarget != text) ||
        (t.ReviewAttempted && t.ReviewTarget != text)) {
      return failed({}, kReviewOtherTarget);
    }
    folder = std::string(source->second.Data.Text("cwd"));
    if (folder.empty()) folder = "/";
    review_name = "Ревью · " + source->second.Title();
    model = Histories[key].Model;
    review_id = t.ReviewThreadID;
    if (!review_id.empty()) {
      t.ReviewTarget = text;
      // The dialogue may be known only by the id kept in the task record; a stub with the folder
      // and name is then registered for it.
      if (!Threads.contains(ThreadKey(server_id, review_id))) {
        registerTaskThreadLocked(server_id,
                                 taskThreadOf(Json{{"id", review_id}, {"cwd", folder}, {"name", review_name}}),
                                 link->generation);
      }
    } else if (t.ReviewCreationTarget == text) {
      // The same target already has a creation mark without an id: a dialogue may exist, so no
      // second one is requested.
      return failed({}, kTaskOutcomeUnknown);
    } else {
      t.ReviewCreationTarget = text;
    }
    t.Busy = true;
    changed(false);
  }
  struct Release {
    Core& core;
    const std::string& key;
    ~Release() { core.releaseTaskBusy(key); }
  } release{*this, key};

  const bool create = review_id.empty();
  if (auto st = prepareTaskMutation(
          key, server_id, *link,
          [&] {
            if (create) taskLocked(key).ReviewCreationTarget.clear();
          },
          scopeChecks(*this, scopes));
      !st) {
    return failed({}, st.error());
  }

  if (create) {
    Json params = Json::object();
    params["cwd"] = folder;
    params["sandbox"] = "read-only";
    params["approvalPolicy"] = "on-request";
    params["approvalsReviewer"] = "user";
    if (!model.empty()) params["model"] = model;
    auto r = link->client->CallTimeout("thread/start", RawJson::Of(params), kReviewThreadTimeout);
    if (!r) {
      if (IsRPCError(r.error())) {
        std::unique_lock lock(Mu);
        taskLocked(key).ReviewCreationTarget.clear();
      }
      return failed({}, LeadReply("Не удалось создать диалог ревью", r.error()));
    }
    const Json body = objectOf(*r);
    Json thread = Json::object();
    if (const Json* t = ObjAt(body, "thread")) thread = *t;
    if (StrAt(thread, "id").empty()) return failed({}, kReviewNoThreadID);
    thread["name"] = review_name;
    TaskThread made = taskThreadOf(thread);
    {
      std::unique_lock lock(Mu);
      if (!sameClientLocked(server_id, *link)) return failed({}, kTaskLinkChangedRetry);
      registerTaskThreadLocked(server_id, std::move(made), link->generation);
      CodexTaskState& t = taskLocked(key);
      review_id = StrAt(thread, "id");
      // The id replaces the creation mark under one lock, and ReviewAttempted starts false: the
      // dialogue exists but no review has been requested in it yet.
      t.ReviewThreadID = review_id;
      t.ReviewTarget = text;
      t.ReviewCreationTarget.clear();
      t.ReviewAttempted = false;
    }
    if (auto st = saveTaskJournal(key); !st) return failed(ThreadKey(server_id, review_id), st.error());
  }

  const std::string review_key = ThreadKey(server_id, review_id);
  bool attempted = false;
  {
    std::shared_lock lock(Mu);
    attempted = Tasks.at(key).ReviewAttempted;
  }
  // An earlier "review/start" may have been carried out, so the dialogue is read instead of
  // starting again. One turn or more in it counts as started and completes the attempt; an empty
  // one stays undecided with the mark in place.
  if (attempted) {
    Json params = Json::object();
    params["threadId"] = review_id;
    params["includeTurns"] = true;
    auto r = link->client->CallTimeout("thread/read", RawJson::Of(params), kReviewThreadTimeout);
    if (!r) return failed(review_key, LeadReply("Не удалось проверить диалог ревью", r.error()));
    const Json body = objectOf(*r);
    Json thread = Json::object();
    if (const Json* t = ObjAt(body, "thread")) thread = *t;
    if (StrAt(thread, "cwd").empty()) thread["cwd"] = folder;
    if (StrAt(thread, "name").empty()) thread["name"] = review_name;
    const bool confirmed = StrAt(thread, "id") == review_id;
    TaskThread made = taskThreadOf(thread);
    {
      std::unique_lock lock(Mu);
      if (!sameClientLocked(server_id, *link)) return failed(review_key, kReviewOpenCreated);
      if (!confirmed) return failed(review_key, kReviewNotConfirmedThread);
      if (made.turns.empty()) return failed(review_key, kReviewStartUnknown);
      registerTaskThreadLocked(server_id, std::move(made), link->generation);
    }
    if (auto st = completeTaskReview(key, review_id, text); !st) return failed(review_key, st.error());
    return TaskResult{review_key, std::nullopt};
  }

  if (auto st = renameThreadScoped(review_key, review_name, scopes); !st) return failed(review_key, st.error());
  {
    std::unique_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return failed(review_key, kReviewOpenCreated);
    // Set before the call goes out. If the answer to "review/start" never comes, the next attempt
    // takes the reading path above.
    taskLocked(key).ReviewAttempted = true;
    Histories[review_key].awaitingFirstInput = false;
  }
  // The callback takes the mark back, as "review/start" has not been sent at this point.
  if (auto st = prepareTaskMutation(
          key, server_id, *link, [&] { taskLocked(key).ReviewAttempted = false; }, scopeChecks(*this, scopes));
      !st) {
    return failed(review_key, st.error());
  }
  Json params = Json::object();
  params["threadId"] = review_id;
  params["target"] = *target;
  params["delivery"] = "inline";
  auto r = link->client->CallTimeout("review/start", RawJson::Of(params), kReviewStartTimeout);
  if (!r) {
    const Error err = taskFailure(r.error(), kFeatureReview, "Не удалось запустить ревью");
    if (!IsRPCError(r.error())) return failed(review_key, err);
    // Refused: the review dialogue stays empty, out of the list, for the
    // next review to use; there is nothing in it to open.
    std::unique_lock lock(Mu);
    taskLocked(key).ReviewAttempted = false;
    changed(false);
    return failed({}, err);
  }
  const Json body = objectOf(*r);
  {
    std::unique_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return failed(review_key, kReviewOpenCreated);
    const Json* turn = ObjAt(body, "turn");
    // ReviewAttempted is still set here, so the next attempt reads the dialogue to learn whether
    // the review began.
    if (turn == nullptr || StrAt(*turn, "id").empty()) return failed(review_key, kReviewStartNotConfirmed);
    History& h = Histories[review_key];
    h.awaitingFirstInput = false;
    upsertTurn(h, *turn);
    advanceRevisionKeepingIndex(h);  // not an event's: a reload under way plans again
    changed(true);
  }
  if (auto st = completeTaskReview(key, review_id, text); !st) return failed(review_key, st.error());
  return TaskResult{review_key, std::nullopt};
}

// Ends a review by clearing its id, target and mark, then saving. If the save fails all three are
// put back and the error is returned; ReviewAttempted comes back as true, so the next attempt
// reads the dialogue and doesn't start a second review.
Status Core::completeTaskReview(const std::string& key, const std::string& review_id, const std::string& target) {
  {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    t.ReviewThreadID.clear();
    t.ReviewTarget.clear();
    t.ReviewAttempted = false;
  }
  if (auto st = saveTaskJournal(key); !st) {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    t.ReviewThreadID = review_id;
    t.ReviewTarget = target;
    t.ReviewAttempted = true;
    return st;
  }
  return Ok();
}

// [SECTION] Clearing a stuck mark

bool Core::TaskAttemptStuck(const std::string& key, TaskAttemptKind kind, const std::string& turn_id) const {
  Mu.AssertHeld();
  auto it = Tasks.find(key);
  if (it == Tasks.end()) return false;
  const CodexTaskState& t = it->second;
  // A recorded id means not stuck: the next attempt can go on from it. Only a mark without an id
  // blocks, and these are the same conditions under which ClearTaskAttempt removes one.
  if (kind == TaskAttemptKind::kFork) return !t.Forks.contains(turn_id) && t.UncertainForks.contains(turn_id);
  return t.ReviewThreadID.empty() && !t.ReviewCreationTarget.empty();
}

// Busy is refused because the running attempt relies on the same mark. The memory changes first,
// then the journal; a failed save restores the marks from before.
Status Core::ClearTaskAttempt(const std::string& key, TaskAttemptKind kind, const std::string& turn_id) {
  TaskSnapshot before;
  {
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    if (t.Busy) return Fail(std::string(kTaskBusy));
    before = t;
    if (kind == TaskAttemptKind::kFork) {
      // The test for a recorded copy comes first, so erase isn't reached for one; erase returns 0
      // when there was no mark, and nothing changes then.
      if (t.Forks.contains(turn_id) || t.UncertainForks.erase(turn_id) == 0) return Fail(std::string(kTaskNoMark));
    } else {
      if (!t.ReviewThreadID.empty() || t.ReviewCreationTarget.empty()) return Fail(std::string(kTaskNoMark));
      t.ReviewCreationTarget.clear();
    }
    changed(false);
  }
  if (auto st = saveTaskJournal(key); !st) {
    // The mark stays where the disk still has it.
    std::unique_lock lock(Mu);
    CodexTaskState& t = taskLocked(key);
    t.UncertainForks = before.UncertainForks;
    t.ReviewCreationTarget = before.ReviewCreationTarget;
    persistTasksLocked(key);
    return st;
  }
  std::unique_lock lock(Mu);
  logf("отметка незавершённой попытки снята пользователем");
  return Ok();
}

}  // namespace nolt::core
