// Subagents of a Codex dialogue: the records folded from the parent's items
// (Subagent), the polled state of each subagent's own thread
// (SubagentThread) and the collab tasks the agent reports for the parent's
// collab tool calls. Nothing here is saved.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "core/core_model.h"

namespace nolt::rpc {
class Client;
}

namespace nolt::core {

// How often a running subagent's own thread is read.
inline constexpr Duration kSubagentPollEvery = std::chrono::seconds(4);
// Ancestors followed from a subagent thread to the dialogue it is shown in.
inline constexpr int kSubagentAncestorDepth = 8;
// Call identifiers sent in one "nolt/collab/tasks" request.
inline constexpr size_t kCollabTasksPerRequest = 64;
// Requests that may include one call identifier.
inline constexpr int kCollabTaskTries = 3;
// Waits before a call identifier is asked again: after a failed request and
// after an answer without its message.
inline constexpr Duration kCollabRetryFailed = std::chrono::seconds(60);
inline constexpr Duration kCollabRetryEmpty = std::chrono::seconds(15);

// One subagent as the parent's items describe it.
struct Subagent {
  std::string ThreadID;
  std::string Path;
  std::string Name;
  std::string Model;
  std::string Effort;
  std::string SpawnCall;  // the item that started it; the key of its collab task
  std::string State = "running";  // running, completed, interrupted, errored
  std::string Message;
  int64_t StartedAt = 0;   // Unix s; 0 when unknown
  int64_t FinishedAt = 0;  // Unix s; 0 while running or unknown
  int64_t LastAtMs = 0;    // the newest "startedAtMs" of the items about it

  // The parent's latest news about the subagent; the zero time when none.
  TimePoint LastEvent() const;
};

// The polled state of a subagent's own thread. Guarded by Core::Mu.
struct SubagentThread {
  std::string Status;
  std::string LatestTurnID;
  std::string LatestTurnStatus;
  Json LatestTurnError;  // an object or null
  std::string Nickname;
  std::string Model;
  std::string Effort;
  core::History History;
  std::string Err;    // of the last failed poll
  TimePoint ReadAt{};  // start of the last successful poll
  bool polling = false;
  TimePoint polledAt{};

  // The state to show for given (what the parent's items say): the own
  // thread's end, when it was read at or after the parent's latest news.
  // Works on a null record (returns given).
  static std::string EffectiveState(const SubagentThread* record, const std::string& given, TimePoint parent_last);
};

// One collab tool call's task as the agent reports it.
struct CollabTask {
  std::string Tool;
  std::string Message;
  std::string TaskName;
  std::string Target;
  std::string Model;
  std::string ReasoningEffort;
};

// Fetch bookkeeping of one call identifier.
struct CollabAsk {
  bool inFlight = false;
  int tries = 0;
  TimePoint retryAt{};
};

// The core's subagent store. Guarded by Core::Mu.
struct SubagentStore {
  std::map<std::string, SubagentThread> threads;  // by subagent dialogue key
  std::map<std::string, CollabTask> tasks;        // by server, NUL, call id
  std::map<std::string, CollabAsk> asked;         // by the same key
  std::map<std::string, bool> unsupported;        // by server: no "nolt/collab/tasks"

  // Whether one call may be asked for at now.
  bool askableLocked(const std::string& server_id, const std::string& call_id, TimePoint now) const;
};

// The subagents of a parent's turns, in the order first met.
std::vector<Subagent> CollectSubagents(const std::vector<Json>& turns);
// The last segment of an agent path ("/root/a/" gives "a").
std::string SubagentName(std::string_view path);
// The newest non-blank agent message of a history, trimmed.
std::string SubagentLastMessage(const History* history);

// A thread's 50 newest items grouped into turns (oldest first, each
// "completed"); second is false when the server lacks "thread/items/list".
Result<std::pair<std::vector<Json>, bool>> readRecentItems(rpc::Client& c, const std::string& thread_id);

}  // namespace nolt::core
