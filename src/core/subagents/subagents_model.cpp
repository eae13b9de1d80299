// The fold of a parent's items into subagents and the rules over polled
// subagent threads.
#include <algorithm>
#include <unordered_map>

#include "base/text/strings.h"
#include "core/subagents/subagents.h"

namespace nolt::core {

namespace {

// The item's time in Unix seconds; 0 when it has none.
int64_t itemSeconds(const Json& item) {
  // Whole seconds, rounded down: 1999 ms gives 1. A negative time counts as none.
  const int64_t ms = NumAt(item, "startedAtMs");
  return ms > 0 ? ms / 1000 : 0;
}

// Keeps subagents in the order first met, with an index from thread id to position. Positions are
// stored, not pointers, because the vector moves its elements as it grows; for the same reason a
// reference from get holds only until get adds another id.
class Fold {
 public:
  Subagent& get(const std::string& id) {
    if (auto it = index_.find(id); it != index_.end()) return out_[it->second];
    // The size before the append is the position the new element will have.
    index_.emplace(id, out_.size());
    Subagent& s = out_.emplace_back();
    s.ThreadID = id;
    return s;
  }
  // Ends the fold: the list is moved out, so call it once, after the last item. Entries that never
  // received a name get the placeholder.
  std::vector<Subagent> take() {
    for (Subagent& s : out_) {
      if (s.Name.empty()) s.Name = "подагент";
    }
    return std::move(out_);
  }

 private:
  std::vector<Subagent> out_;
  std::unordered_map<std::string, size_t> index_;
};

// Taking the maximum keeps an item that is older or has no time from moving the latest news
// backwards.
void raise(Subagent& s, const Json& item) { s.LastAtMs = std::max(s.LastAtMs, NumAt(item, "startedAtMs")); }

// Clears the end time as well, since a finished subagent can be set going again by a later
// message.
void setRunning(Subagent& s) {
  s.State = "running";
  s.FinishedAt = 0;
}
void setFinished(Subagent& s, const char* state, int64_t at) {
  s.State = state;
  s.FinishedAt = at;
}

void activity(Fold& fold, const Json& item) {
  const std::string path = StrAt(item, "agentPath");
  const std::string id = StrAt(item, "agentThreadId");
  // Items about the root agent, or without a thread id, create no entry.
  if (path == "/root" || id.empty()) return;
  Subagent& s = fold.get(id);
  if (!path.empty()) {
    s.Path = path;
    s.Name = SubagentName(path);
  }
  // Empty values are skipped, so a later item that lacks the model or effort does not erase what
  // is known.
  if (auto m = StrAt(item, "model"); !m.empty()) s.Model = m;
  if (auto e = StrAt(item, "reasoningEffort"); !e.empty()) s.Effort = e;
  raise(s, item);
  const std::string kind = StrAt(item, "kind");
  const int64_t r = itemSeconds(item);
  // A kind not listed here still registers the subagent and its time but leaves its state alone.
  if (kind == "started") {
    s.SpawnCall = StrAt(item, "id");
    setRunning(s);
    if (r > 0) s.StartedAt = r;
  } else if (kind == "completed") {
    setFinished(s, "completed", r);
  } else if (kind == "interacted") {
    setRunning(s);
  } else if (kind == "interrupted") {
    setFinished(s, "interrupted", r);
  }
}

// The tool's effect on its receivers is applied first and the reported "agentsStates" second, so
// the report wins: "sendInput" to a subagent reported "completed" leaves it completed.
void toolCall(Fold& fold, const Json& item) {
  const std::string tool = StrAt(item, "tool");
  const int64_t r = itemSeconds(item);
  if (const Json* receivers = ArrAt(item, "receiverThreadIds")) {
    for (const Json& each : *receivers) {
      const std::string_view id = StrView(each);
      if (id.empty()) continue;
      Subagent& s = fold.get(std::string(id));
      raise(s, item);
      if (tool == "sendInput" || tool == "spawnAgent" || tool == "resumeAgent" || tool == "sendMessage" ||
          tool == "followupTask") {
        setRunning(s);
      } else if (tool == "interruptAgent") {
        setFinished(s, "interrupted", r);
      }
      if (tool == "spawnAgent") {
        s.SpawnCall = StrAt(item, "id");
        if (auto m = StrAt(item, "model"); !m.empty()) s.Model = m;
        if (auto e = StrAt(item, "reasoningEffort"); !e.empty()) s.Effort = e;
        // The first known start is kept here, whereas a "started" activity item with a time
        // replaces it.
        if (s.StartedAt == 0) s.StartedAt = r;
      }
    }
  }
  const Json* states = Member(item, "agentsStates");
  if (states == nullptr || !states->is_object()) return;
  for (const auto& [id, value] : states->items()) {
    if (id.empty()) continue;
    Subagent& s = fold.get(id);
    raise(s, item);
    const Json empty = Json::object();
    // A value that is not an object reads as empty: the subagent is registered and its state stays
    // as it was.
    const Json& v = value.is_object() ? value : empty;
    const std::string status = StrAt(v, "status");
    // The reported statuses are reduced to the four states of Subagent; one not listed changes
    // nothing.
    if (status == "errored" || status == "notFound") {
      setFinished(s, "errored", r);
    } else if (status == "running" || status == "pendingInit") {
      setRunning(s);
    } else if (status == "completed" || status == "shutdown") {
      setFinished(s, "completed", r);
    } else if (status == "interrupted") {
      setFinished(s, "interrupted", r);
    }
    // A blank message keeps the earlier one.
    if (auto m = TrimSpace(StrViewAt(v, "message")); !m.empty()) s.Message = std::string(m);
  }
}

}  // namespace

TimePoint Subagent::LastEvent() const {
  // A time from the agent beyond the clock's range is held at its end.
  constexpr int64_t kLatestMs = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::duration::max()).count();
  // The limit is applied before the conversion, which could otherwise overflow the clock's
  // duration. Having no news gives the zero time.
  return LastAtMs > 0 ? TimePoint{} + std::chrono::milliseconds(std::min(LastAtMs, kLatestMs)) : TimePoint{};
}

// Later items override earlier ones, so turns and their items must come oldest first for the final
// states to be right.
std::vector<Subagent> CollectSubagents(const std::vector<Json>& turns) {
  Fold fold;
  for (const Json& turn : turns) {
    const Json* items = ArrAt(turn, "items");
    if (items == nullptr) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      const std::string_view type = StrViewAt(item, "type");
      if (type == "subAgentActivity") {
        activity(fold, item);
      } else if (type == "collabAgentToolCall") {
        toolCall(fold, item);
      }
    }
  }
  return fold.take();
}

std::string SubagentName(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  // A path without a slash is returned whole, and one made only of slashes gives an empty name.
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string SubagentLastMessage(const History* history) {
  if (history == nullptr) return "";
  // Walks turns and items from the end, so the first non-blank match is the newest.
  for (auto t = history->Turns.rbegin(); t != history->Turns.rend(); ++t) {
    const Json* items = ArrAt(*t, "items");
    if (items == nullptr) continue;
    for (auto it = items->rbegin(); it != items->rend(); ++it) {
      if (!it->is_object() || StrViewAt(*it, "type") != "agentMessage") continue;
      if (auto text = TrimSpace(StrViewAt(*it, "text")); !text.empty()) return std::string(text);
    }
  }
  return "";
}

std::string SubagentThread::EffectiveState(const SubagentThread* record, const std::string& given,
                                           TimePoint parent_last) {
  // Only "running" can be corrected by the poll; an end the parent has already reported stands.
  if (record == nullptr || given != "running") return given;
  // A poll older than the parent's news is ignored: if the thread was read as completed at 100 s
  // and the parent wrote to it at 105 s, it stays "running" until a newer read.
  if (!record->History.Loaded || !record->Err.empty() || record->ReadAt < parent_last) return given;
  const std::string& turn = record->LatestTurnStatus;
  if (turn == "failed") return "errored";
  if (turn == "completed") return "completed";
  if (turn == "inProgress") return "running";
  if (turn == "interrupted") return "interrupted";
  // The thread's own status is consulted only when the latest turn has none of the four statuses
  // above.
  if (record->Status == "idle" || record->Status == "notLoaded") return "completed";
  if (record->Status == "systemError") return "errored";
  return given;
}

}  // namespace nolt::core
