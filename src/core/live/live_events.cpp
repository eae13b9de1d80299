// Server event dispatch: every notification and request of a live connection
// ends here, under Mu for writing for the whole event (handleEvent of the
// connection life holds it, has checked the connection and has parsed the
// params before taking it).
#include "core/live/live_events.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/text/regex.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core.h"
#include "core/live/live_turns.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Limit reloads asked for by account events: at most one per this span.
constexpr Duration kLimitsEventSpacing = std::chrono::seconds(30);
// Unread turn identifiers kept per dialogue.
constexpr size_t kMaxUnreadTurnIDs = 2000;
// Dialogues a server may make known through events alone; further ones show
// at the next list refresh.
constexpr size_t kMaxEventDialogues = 10'000;
// Live bytes of a turn's revision mark, beside its identifier.
constexpr int64_t kTurnMarkBytes = 64;

constexpr std::array kProgressEvents = {
    std::string_view("item/started"),
    std::string_view("turn/started"),
    std::string_view("item/completed"),
    std::string_view("turn/completed"),
    std::string_view("item/plan/delta"),
    std::string_view("item/agentMessage/delta"),
    std::string_view("item/reasoning/textDelta"),
    std::string_view("item/mcpToolCall/progress"),
    std::string_view("item/reasoning/summaryTextDelta"),
    std::string_view("item/commandExecution/outputDelta"),
};

const Regex& draftThreadPattern() {
  static const Regex re("^[A-Za-z0-9-]{1,200}$");
  return re;
}

bool isSubagent(const ThreadData& data) {
  if (!TrimSpace(data.Text("parentThreadId")).empty()) return true;
  const Json held = data["source"];
  const Json* source = &held;
  if (source->is_string()) return EqualFold(source->get_ref<const std::string&>(), "subagent");
  if (source->is_object()) return source->contains("subAgent") || source->contains("subagent");
  return false;
}

bool blankMember(const ThreadData& data, std::string_view member) {
  return TrimSpace(data.Text(member)).empty();
}

// A text member trimmed, moved out of params (it may be long): copied only
// when white space is cut off.
std::string takeTrimmed(Json& params, const char* member) {
  auto it = params.find(member);
  if (it == params.end() || !it->is_string()) return {};
  std::string& text = it->get_ref<std::string&>();
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.size() == text.size()) return std::move(text);
  return std::string(trimmed);
}

}  // namespace

bool isProgressEvent(std::string_view method) {
  return std::find(kProgressEvents.begin(), kProgressEvents.end(), method) != kProgressEvents.end();
}

std::string threadStatusType(const ThreadData& data) { return data.StatusType(); }

std::string threadStatusType(const Json& data) {
  const Json* status = ObjAt(data, "status");
  if (status == nullptr) return "notLoaded";
  std::string type = StrAt(*status, "type");
  return type.empty() ? "notLoaded" : type;
}

void Core::dispatchEventLocked(const std::string& server_id, int64_t generation,
                               const std::shared_ptr<rpc::Client>& c, const rpc::Message& message,
                               Json& params, Request* request, EventPrep& prep) {
  Mu.AssertWriteHeld();
  const std::string_view method = message.Method;  // compared by length first
  // A view into params: no step below adds members to it (a turn or an item
  // is moved out of its member, a request's params go last).
  const std::string_view thread_id = StrViewAt(params, "threadId");
  const std::string key = ThreadKey(server_id, thread_id);
  Json* turn = nullptr;  // moved into the history by a turn event
  if (auto t = params.find("turn"); t != params.end() && t->is_object()) turn = &*t;
  std::string turn_id = StrAt(params, "turnId");
  if (turn_id.empty() && turn != nullptr) turn_id = StrAt(*turn, "id");
  Host& host = *hosts.at(server_id);
  const TimePoint now = clock_->Now();
  // Whether a dialogue unknown so far may be noted for this event.
  auto admit = [&](const std::string& k) {
    if (Threads.contains(k) || Archived.contains(k) || Histories.contains(k)) return true;
    if (host.eventDialogues < kMaxEventDialogues) {
      host.eventDialogues += 1;
      return true;
    }
    if (!host.eventDialoguesFull) {
      host.eventDialoguesFull = true;
      logf("%s: новые диалоги из событий пропускаются (их уже %zu); они появятся при обновлении списка",
           server_id.c_str(), kMaxEventDialogues);
    }
    return false;
  };

  if (method == "nolt/library/updated") {
    requestLibrarySyncLocked(server_id);
    return;
  }
  workspaceEventLocked(server_id, method, params);
  if (!message.ID.empty()) {
    requestIntakeLocked(server_id, c, message,
                        request != nullptr ? std::move(*request)
                                           : incomingRequest(server_id, generation, message, std::move(params)));
    return;
  }
  if (method == "nolt/local/cancel") {
    if (auto it = host.localCalls.find(StrAt(params, "id")); it != host.localCalls.end() && it->second) it->second();
    return;
  }
  if (taskEventLocked(key, method, params)) return;

  // [SECTION] Dialogue-level notifications
  std::string started;  // the dialogue a thread/started stored
  if (method == "thread/started") {
    Thread fresh;
    fresh.ServerID = server_id;
    // Made before the lock: its texts may be long.
    const bool has_data = prep.started.has_value();
    if (has_data) fresh.Data = std::move(*prep.started);
    fresh.Observed = now;
    if (has_data && !fresh.ID().empty()) {
      if (isSubagent(fresh.Data)) {
        noteSubagentParentLocked(fresh);
      } else if (admit(fresh.Key())) {
        const std::string fresh_key = fresh.Key();
        if (auto old = Threads.find(fresh_key); old != Threads.end()) {
          for (const char* member : {"name", "preview"}) {
            if (!blankMember(fresh.Data, member)) continue;
            if (old->second.Data.contains(member)) fresh.Data.Set(member, old->second.Data[member]);
          }
        }
        std::string cwd = std::string(fresh.Data.Text("cwd"));
        Thread& stored = Threads[fresh_key] = std::move(fresh);
        rememberHiddenThreadLocked(stored);
        noteProject(server_id, cwd.empty() ? "/" : cwd);
        started = fresh_key;
      }
    }
  } else if (method == "thread/deleted") {
    clearThreadRequestsLocked(key);
    Threads.erase(key);
  } else if (method == "thread/archived") {
    clearThreadRequestsLocked(key);
    if (auto it = Threads.find(key); it != Threads.end()) Archived[key] = it->second;
    if (!Archived.contains(key) && admit(key)) {
      Thread placeholder;
      placeholder.ServerID = server_id;
      placeholder.Data = Json{{"id", std::string(thread_id)}};
      placeholder.Observed = now;
      Archived[key] = std::move(placeholder);
    }
    forgetArchivedLocked(key);
  } else if (method == "thread/unarchived") {
    archiveRevision += 1;
    Archived.erase(key);
    restoredLocked(key);
    spawn([this, server_id] { (void)refresh(server_id, false); });
  } else if (method == "thread/name/updated") {
    std::string name = takeTrimmed(params, "threadName");
    if (name.empty()) name = takeTrimmed(params, "name");
    if (auto it = Threads.find(key); it != Threads.end() && !name.empty()) it->second.Data.Set("name", std::move(name));
  } else if (method == "thread/status/changed") {
    if (auto it = Threads.find(key); it != Threads.end()) {
      auto status = params.find("status");  // moved out, not copied: it may be long
      it->second.Data.Set("status", status != params.end() ? std::move(*status) : Json());
      it->second.Observed = now;
      it->second.StatusEventAt = now;
    }
  } else if (method == "serverRequest/resolved") {
    const Json* id = Member(params, "requestId");
    if (id == nullptr) id = Member(params, "id");
    std::erase_if(Requests, [&](const auto& entry) {
      return entry.second.ServerID == server_id && rawEq(entry.second.ID, id);
    });
  } else if (method == "account/rateLimits/updated" || method == "account/updated") {
    markLimitsStaleLocked(server_id);
    if (state.Settings.NotifyLimits && now - host.limitsAt > kLimitsEventSpacing) {
      host.limitsAt = now;
      spawn([this, server_id] { loadLimits(server_id, false); });
    }
  } else if (method == "nolt/pins/updated") {
    spawn([this, server_id] { syncPins(server_id); });
    return;
  } else if (method == "nolt/projectNames/updated") {
    spawn([this, server_id] { syncProjectNames(server_id); });
    return;
  } else if (method == "nolt/drafts/updated") {
    if (draftThreadPattern().Match(thread_id)) spawn([this, server_id] { syncDrafts(server_id); });
    return;
  } else if (method == "nolt/executors/updated") {
    spawn([this, server_id] { LoadExecutorApprovals(server_id); });
    spawn([this, server_id] { refreshExecutorHistories(server_id); });
    return;
  } else if (method == "nolt/reminders/updated") {
    spawn([this, server_id] { (void)reminderCall(server_id, "nolt/reminders/list", Json::object()); });
    return;
  }

  if (thread_id.empty() || !admit(key)) {
    if (!started.empty() && thread_id.empty()) {
      changedDialogue(started, false);
    } else {
      changed(false);
    }
    return;
  }

  // [SECTION] Per-dialogue steps
  History& history = Histories[key];
  const bool incoming = noteIncomingEvent(key, method, params, unixSeconds(now));
  loadQuestionsOnEvent(key, method, params);
  advanceRevision(history);
  auto markTurn = [&](const std::string& id) {
    if (id.empty()) return;
    auto mark = history.turnRevisions.find(id);
    if (mark != history.turnRevisions.end()) {
      mark->second = history.Revision;
    } else if (chargeLive(history, id, kTurnMarkBytes + static_cast<int64_t>(id.size()))) {
      history.turnRevisions.emplace(id, history.Revision);
    }
  };
  markTurn(turn_id);
  // A turn event changes the turn its object names, which "turnId" may not be.
  if (turn != nullptr) {
    if (const std::string own = StrAt(*turn, "id"); own != turn_id) markTurn(own);
  }
  if (isProgressEvent(method)) prep.retry = history.clearRetryError(turn_id);

  if (method == "item/started" || method == "item/completed") {
    upsertItem(history, method, std::move(params), unixMillis(now));
  } else if (method == "item/agentMessage/delta" || method == "item/commandExecution/outputDelta") {
    appendDelta(history, method, params);
  } else if (method == "turn/started" || method == "turn/completed") {
    const std::string id = turn != nullptr ? StrAt(*turn, "id") : std::string();
    const bool interrupted = turn != nullptr && StrViewAt(*turn, "status") == "interrupted";
    const bool known = findLiveTurn(history, id) != nullptr;
    upsertTurn(history, turn != nullptr ? std::move(*turn) : Json());
    // One reload waits at a time: it starts after this event and reads what
    // the events before it brought, so a burst of turns costs one.
    if (history.Loaded && (method == "turn/completed" || !known) && !history.reloadOwed) {
      history.reloadOwed = true;
      spawn([this, key] {
        {
          std::unique_lock lock(Mu);
          if (auto h = Histories.find(key); h != Histories.end()) h->second.reloadOwed = false;
        }
        LoadHistory(key, true);
      });
    }
    auto thread = Threads.find(key);
    if (thread != Threads.end()) noteTurnStatus(thread->second, history, method, now);
    if (method == "turn/completed") {
      if (!id.empty()) {
        std::erase_if(Requests, [&](const auto& entry) {
          const Request& r = entry.second;
          return r.ServerID == server_id && StrViewAt(r.Params, "threadId") == thread_id && StrViewAt(r.Params, "turnId") == id;
        });
      }
      const ReadMark* read = state.Marks.Find(key);
      const bool already_read = !id.empty() && read != nullptr && read->ReadTurns().contains(id);
      const bool excluded = ThreadProjectExcluded(key);
      if (thread != Threads.end() && !excluded && !already_read && !interrupted &&
          !state.Settings.MuteSounds) {
        if (auto* chimer = dynamic_cast<Chimer*>(notifier.get())) chimer->Chime("done");
      }
      if (Viewing == key) {
        recordReadLocked(key);
      } else if (!already_read) {
        Unread[key] = true;
        std::vector<std::string>& unread = state.Marks.Edit(key).EditUnreadTurns();
        if (std::find(unread.begin(), unread.end(), id) == unread.end() && unread.size() < kMaxUnreadTurnIDs) {
          unread.push_back(id);
        }
        if (state.Settings.NotifyCompleted && !WindowVisible && !excluded && thread != Threads.end()) {
          notifyAlertLocked("Ответ готов · " + thread->second.Title(), lastAgentText(history));
        }
      }
    }
  } else if (method == "turn/diff/updated") {
    // Swapped, not copied: the former diff is freed with params after the unlock.
    if (auto diff = params.find("diff"); diff != params.end() && diff->is_string()) {
      history.Diff.swap(diff->get_ref<std::string&>());
    } else {
      history.Diff.clear();
    }
  } else if (method == "error") {
    // Past the live limit an error still ends a held turn (it replaces the
    // turn's former one), but makes no new turn.
    const bool held = chargeLive(history, turn_id, heldBytes(params)) || findLiveTurn(history, turn_id) != nullptr;
    if (held) turnErrorLocked(server_id, std::string(thread_id), history, params, prep.retry);
  }

  const bool save = incoming || method == "turn/completed" || method == "error";
  // These touch this dialogue's thread (which may come or go), archive entry,
  // history, read marks and requests only.
  static constexpr std::string_view kOwnDialogueOnly[] = {
      "thread/status/changed", "thread/name/updated", "turn/started", "turn/completed", "item/started",
      "item/completed", "item/agentMessage/delta", "item/commandExecution/outputDelta", "turn/diff/updated",
      "thread/deleted", "thread/archived"};
  const bool own = method == "thread/started" ? started == key
                                              : std::find(std::begin(kOwnDialogueOnly), std::end(kOwnDialogueOnly),
                                                          method) != std::end(kOwnDialogueOnly);
  if (own) {
    changedDialogue(key, save);
  } else {
    changed(save);
  }
}

}  // namespace nolt::core
