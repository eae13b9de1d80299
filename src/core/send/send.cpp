// Sending user input: every user message of a Codex dialogue ends in
// sendInputIdentityWithIntent, which starts a turn or steers the running one,
// retries what the server refuses for a stale turn or an unloaded thread, and
// asks the server whether a message whose reply was lost arrived.
#include "core/send/send.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core.h"
#include "core/drafts/drafts_host_link.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/live/live_history.h"
#include "core/live/live_threads.h"
#include "core/live/live_turns.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr std::string_view kStart = "turn/start";
constexpr std::string_view kSteer = "turn/steer";
constexpr std::string_view kResume = "thread/resume";
constexpr std::string_view kItemsList = "thread/items/list";
constexpr std::string_view kTurnsList = "thread/turns/list";
constexpr std::string_view kRead = "thread/read";
// Turns read by the delivery check where the server cannot list items.
constexpr int kDeliveryTurns = 5;

bool peerTextHas(const Error& err, std::initializer_list<std::string_view> parts) {
  if (!IsRPCError(err)) return false;
  const std::string lower = ToLower(err.Message());
  for (std::string_view p : parts) {
    if (lower.find(p) != std::string::npos) return true;
  }
  return false;
}

bool ownMessage(const Json& item, const std::string& client_id) {
  if (!item.is_object() || StrAt(item, "type") != "userMessage") return false;
  const Json* id = Member(item, "clientId");
  return id != nullptr && id->is_string() && id->get<std::string>() == client_id;
}

// The reply of a send as an object: empty and null read as {}.
Result<Json> replyObject(const RawJson& raw) {
  if (raw.empty()) return Json::object();
  auto parsed = raw.Parse();
  if (!parsed) return Fail(parsed.error());
  if (parsed->is_null()) return Json::object();
  if (!parsed->is_object()) return Fail(Error::New("ответ сервера не является объектом"));
  return *parsed;
}

// Whether a turn of the list holds the user message; has_items tells
// whether any turn carried its items at all.
bool turnsHold(const Json* turns, const std::string& client_id, bool& has_items) {
  if (turns == nullptr) return false;
  for (const Json& turn : *turns) {
    const Json* items = turn.is_object() ? ArrAt(turn, "items") : nullptr;
    if (items == nullptr) continue;
    has_items = true;
    for (const Json& item : *items) {
      if (ownMessage(item, client_id)) return true;
    }
  }
  return false;
}

// Forwards the drafts' turn send to the core.
class CoreTurns : public TurnSender {
 public:
  explicit CoreTurns(Core& core) : core_(core) {}
  Status sendInputIdentityWithIntent(const std::string& key, std::vector<Json> items, const std::string& model,
                                     Duration timeout, const std::string& effort, const std::string& client_id,
                                     const std::function<Status()>& intent) override {
    return core_.sendInputIdentityWithIntent(key, std::move(items), model, timeout, effort, client_id, intent);
  }
  Status sendWithImagesAsText(const std::string& key, const std::string& text, const std::vector<std::string>& images,
                              const std::string& model, const std::string& effort) override {
    return core_.sendWithImagesAsText(key, text, images, model, effort);
  }
  bool delivered(const std::string& key, const std::string& client_id) override {
    return core_.delivered(key, client_id);
  }

 private:
  Core& core_;
};

}  // namespace

bool threadNotLoaded(const Error& err) { return peerTextHas(err, {"thread not found"}); }

bool steerRefused(const Error& err) {
  return peerTextHas(err, {"no active turn", "expected turn id", "expected active turn id"});
}

std::shared_ptr<TurnSender> CoreTurnSender(Core& core) { return std::make_shared<CoreTurns>(core); }

// [SECTION] Entries

Status Core::Send(const std::string& key, std::string_view text, const std::string& model,
                  const std::string& effort) {
  if (SlashInput(text).is_command) return Fail(std::string(kSlashRefused));
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Fail(std::string(kEmptyMessage));
  std::vector<Json> items;
  items.push_back(Json{{"type", "text"}, {"text", std::string(trimmed)}});
  return sendInputWithTimeout(key, std::move(items), model, kSendTimeout, effort);
}

Status Core::sendWithImagesAsText(const std::string& key, std::string_view text,
                                  const std::vector<std::string>& images, const std::string& model,
                                  const std::string& effort) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty() && images.empty()) return Fail(std::string(kEmptyMessage));
  std::vector<Json> items;
  if (!trimmed.empty()) items.push_back(Json{{"type", "text"}, {"text", std::string(trimmed)}});
  size_t total = 0;
  for (const std::string& png : images) {
    total += png.size();
    if (total > kMaxSendImageBytes) return Fail(std::string(kImagesTooLarge));
    items.push_back(Json{{"type", "image"},
                         {"url", "data:image/png;base64," + cloud::Base64Encode(png, cloud::Base64Form::kStd)}});
  }
  return sendInputWithTimeout(key, std::move(items), model, kSendTimeout, effort);
}

Status Core::sendInputWithTimeout(const std::string& key, std::vector<Json> items, const std::string& model,
                                  Duration timeout, const std::string& effort) {
  return sendInputIdentityWithIntent(key, std::move(items), model, timeout, effort, newID(*clock_), nullptr);
}

// [SECTION] The send

Status Core::sendInputIdentityWithIntent(const std::string& key, std::vector<Json> items, const std::string& model,
                                         Duration timeout, const std::string& effort, const std::string& client_id,
                                         const std::function<Status()>& intent) {
  {
    std::unique_lock lock(Mu);
    if (skillSending.contains(key)) return Fail(std::string(kSendBusy));
    skillSending[key] = true;
  }
  struct Release {
    Core& core;
    const std::string& key;
    ~Release() {
      std::unique_lock lock(core.Mu);
      core.skillSending.erase(key);
    }
  } release{*this, key};

  auto skills = taskSkillInput(key);
  if (!skills) return Fail(skills.error());
  for (Json& item : skills->items) items.push_back(std::move(item));

  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string thread_id(thread_part);
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  const std::shared_ptr<rpc::Client> c = link->client;

  std::string running;
  std::string voice_title;
  std::string turn_model = model;
  {
    std::unique_lock lock(Mu);
    History& history = Histories[key];
    running = history.ActiveTurnID();
    const std::string title = initialVoiceThreadTitle(items);
    if (auto t = Threads.find(key); !title.empty() && t != Threads.end() && history.Turns.empty() &&
                                    (history.awaitingFirstInput || t->second.Data.Text("preview") == title)) {
      voice_title = title;
      if (TrimSpace(t->second.Data.Text("name")).empty() && TrimSpace(t->second.Data.Text("preview")).empty()) {
        t->second.Data.Set("preview", title);
        changed(true);
      }
    }
    history.awaitingFirstInput = false;
    if (turn_model.empty()) turn_model = history.Model;
  }

  Json params = Json::object();
  params["threadId"] = thread_id;
  params["clientUserMessageId"] = client_id;
  Json input = Json::array();
  for (Json& item : items) input.push_back(std::move(item));
  params["input"] = std::move(input);

  auto addTier = [&] {
    std::shared_lock lock(Mu);
    // Codex's published protocol names the member "serviceTier"; both go,
    // and each side ignores the one it does not know.
    const CodexWorkspaceState* w = WorkspaceState(key);
    if (w != nullptr && !w->SelectedTier.empty() && w->TierModel == turn_model) {
      params["serviceTierForTurn"] = w->SelectedTier;
      params["serviceTier"] = w->SelectedTier;
    }
  };
  std::string_view method = kSteer;
  auto makeStart = [&] {
    method = kStart;
    params.erase("expectedTurnId");
    if (!model.empty()) params["model"] = model;
    if (!effort.empty()) params["effort"] = effort;
    addTier();
  };
  if (!running.empty()) {
    params["expectedTurnId"] = running;
  } else {
    makeStart();
  }

  if (intent) {
    if (auto st = intent(); !st) return st;
  }

  auto call = [&]() -> Result<Json> {
    auto r = c->CallTimeout(method, RawJson::Of(params), timeout);
    if (!r) return Fail(r.error());
    return replyObject(*r);
  };
  Result<Json> reply = call();
  if (!reply && method == kSteer && steerRefused(reply.error())) {
    makeStart();
    reply = call();
  }
  if (!reply && threadNotLoaded(reply.error())) {
    const TimePoint at = clock_->Now();
    Json resume = Json::object();
    resume["threadId"] = thread_id;
    resume["excludeTurns"] = true;
    auto resumed = c->CallTimeout(kResume, RawJson::Of(resume), timeout);
    if (!resumed) return Fail(updateWhenUnsupported(resumed.error()));
    const Json body = replyObject(*resumed).value_or(Json::object());
    {
      std::unique_lock lock(Mu);
      if (auto h = hosts.find(server_id); h != hosts.end() && h->second->client == c) {
        h->second->subscribed.insert(key);
        if (const Json* thread = ObjAt(body, "thread")) {
          if (const Json* status = Member(*thread, "status")) applyThreadStatus(key, *status, at);
        }
      }
    }
    if (method == kSteer) makeStart();
    reply = call();
  }
  Json result = Json::object();
  if (!reply) {
    if (IsRPCError(reply.error())) return Fail(updateWhenUnsupported(reply.error()));
    if (!confirmDelivery(key, client_id)) return Fail(reply.error());
    spawn([this, key] { LoadHistory(key, true); });
  } else {
    result = std::move(*reply);
  }

  {
    std::unique_lock lock(Mu);
    History& history = Histories[key];
    if (const Json* turn = ObjAt(result, "turn")) {
      upsertTurn(history, *turn);
      advanceRevisionKeepingIndex(history);  // not an event's: a reload under way plans again
      if (auto t = Threads.find(key); t != Threads.end()) t->second.Data.Set("status", Json{{"type", "active"}});
    } else if (const std::string steered = StrAt(result, "turnId"); !steered.empty() && method == kSteer) {
      // A steer answered with the turn's id only: that turn runs, unless an
      // event has ended it meanwhile.
      bool ended = false;
      for (const Json& t : history.Turns) {
        if (StrAt(t, "id") == steered) ended = StrAt(t, "status") != "inProgress";
      }
      if (!ended) {
        upsertTurn(history, Json{{"id", steered}, {"status", "inProgress"}});
        advanceRevisionKeepingIndex(history);
        if (auto t = Threads.find(key); t != Threads.end()) t->second.Data.Set("status", Json{{"type", "active"}});
      }
    }
    if (method == kStart) {
      if (!model.empty()) history.Model = model;
      if (!effort.empty()) history.Effort = effort;
    }
    acknowledgeSkillsLocked(key, skills->selection);
    changed(false);
  }
  if (!voice_title.empty()) {
    spawn([this, key, voice_title] {
      if (auto st = EnsureInitialThreadTitle(key, voice_title); !st) {
        std::unique_lock lock(Mu);
        logf("voice dialogue title: %s", st.error().Message().c_str());
      }
    });
  }
  return Ok();
}

// [SECTION] Delivery check

bool Core::delivered(const std::string& key, const std::string& client_id) {
  {
    std::shared_lock lock(Mu);
    if (auto h = Histories.find(key); h != Histories.end()) {
      for (const Json& turn : h->second.Turns) {
        const Json* items = ArrAt(turn, "items");
        if (items == nullptr) continue;
        for (const Json& item : *items) {
          if (ownMessage(item, client_id)) return true;
        }
      }
    }
  }
  const auto [server_part, thread_part] = SplitKey(key);
  auto link = client(std::string(server_part));
  if (!link) return false;
  const std::string thread_id(thread_part);
  std::string cursor;
  for (int page = 0; page < kDeliveryPages; ++page) {
    Json params = Json::object();
    params["threadId"] = thread_id;
    params["sortDirection"] = "desc";
    params["limit"] = kDeliveryPageItems;
    if (page > 0) params["cursor"] = cursor;
    auto r = link->client->CallTimeout(kItemsList, RawJson::Of(params), kDeliveryPageTimeout);
    if (!r && page == 0 && IsUnsupported(r.error())) return deliveredInTurns(*link->client, thread_id, client_id);
    if (!r) return false;
    auto body = replyObject(*r);
    if (!body) return false;
    if (const Json* data = ArrAt(*body, "data")) {
      for (const Json& entry : *data) {
        if (!entry.is_object()) continue;
        const Json* item = ObjAt(entry, "item");
        if (ownMessage(item != nullptr ? *item : entry, client_id)) return true;
      }
    }
    cursor = StrAt(*body, "nextCursor");
    if (cursor.empty()) break;
  }
  return false;
}

bool Core::deliveredInTurns(rpc::Client& c, const std::string& thread_id, const std::string& client_id) {
  Json list = Json::object();
  list["threadId"] = thread_id;
  list["sortDirection"] = "desc";
  list["limit"] = kDeliveryTurns;
  auto listed = c.CallTimeout(kTurnsList, RawJson::Of(list), kDeliveryPageTimeout);
  if (!listed && !IsUnsupported(listed.error())) return false;
  if (listed) {
    auto body = replyObject(*listed);
    if (!body) return false;
    bool has_items = false;
    if (turnsHold(ArrAt(*body, "data"), client_id, has_items)) return true;
    if (has_items) return false;
  }
  // No turn list, or turns listed without their items: the whole dialogue.
  Json read = Json::object();
  read["threadId"] = thread_id;
  read["includeTurns"] = true;
  auto r = c.CallTimeout(kRead, RawJson::Of(read), kDeliveryPageTimeout);
  if (!r) return false;
  auto body = replyObject(*r);
  if (!body) return false;
  const Json* thread = ObjAt(*body, "thread");
  bool has_items = false;
  return thread != nullptr && turnsHold(ArrAt(*thread, "turns"), client_id, has_items);
}

bool Core::confirmDelivery(const std::string& key, const std::string& client_id) {
  for (int look = 0; look < kDeliveryLooks; ++look) {
    if (delivered(key, client_id)) return true;
    if (look + 1 == kDeliveryLooks) break;
    if (ctx.Done() || !Sleep(ctx, kDeliveryPause)) return false;
  }
  return false;
}

}  // namespace nolt::core
