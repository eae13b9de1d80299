// Read marks: recording that the user has read a dialogue.
#include <algorithm>
#include <set>

#include "core/core.h"

namespace nolt::core {
namespace {

bool finishedTurn(const Json& turn) {
  const std::string status = StrAt(turn, "status");
  return status == "completed" || status == "failed" || status == "interrupted";
}

}  // namespace

void Core::recordReadLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  Unread.erase(key);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
  int64_t& read_at = state.ReadAt[key];
  read_at = std::max(read_at, now);
  const Thread* thread = nullptr;
  if (auto it = Threads.find(key); it != Threads.end()) {
    thread = &it->second;
  } else if (auto at = Archived.find(key); at != Archived.end()) {
    thread = &at->second;
  }
  if (thread != nullptr) read_at = std::max(read_at, thread->Data.UpdatedAt());

  auto held = state.ReadTurnIDs.find(key);
  std::vector<std::string> read = held != state.ReadTurnIDs.end() ? held->second.Texts() : std::vector<std::string>();
  std::set<std::string> seen(read.begin(), read.end());
  auto add = [&](const std::string& id) {
    if (id.empty() || seen.contains(id) || read.size() >= kMaxReadTurnIDs) return;
    read.push_back(id);
    seen.insert(id);
  };
  if (auto it = state.UnreadTurnIDs.find(key); it != state.UnreadTurnIDs.end()) {
    std::vector<std::string> kept;
    for (const std::string& id : it->second) {
      add(id);
      if (!seen.contains(id)) kept.push_back(id);
    }
    if (kept.empty()) {
      state.UnreadTurnIDs.erase(it);
    } else {
      it->second = std::move(kept);
    }
  }
  if (auto it = Histories.find(key); it != Histories.end()) {
    for (const Json& turn : it->second.Turns) {
      if (finishedTurn(turn)) add(StrAt(turn, "id"));
    }
  }
  if (!read.empty()) state.ReadTurnIDs[key] = std::move(read);
  markReceiptChangedLocked(key, false);
}

}  // namespace nolt::core
