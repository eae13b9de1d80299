// Read marks: recording that the user has read a dialogue.
#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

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
  ReadMark& mark = state.Marks.Edit(key);
  int64_t read_at = std::max(mark.ReadAt(), now);
  const Thread* thread = nullptr;
  if (auto it = Threads.find(key); it != Threads.end()) {
    thread = &it->second;
  } else if (auto at = Archived.find(key); at != Archived.end()) {
    thread = &at->second;
  }
  if (thread != nullptr) read_at = std::max(read_at, thread->Data.UpdatedAt());
  mark.SetReadAt(read_at);

  // The turns read so far are searched where they are; the list is made
  // again only when a turn is added to it.
  std::unordered_set<std::string_view> seen;
  size_t count = 0;
  for (std::string_view id : mark.ReadTurns()) {
    seen.insert(id);
    ++count;
  }
  std::vector<std::string_view> added;
  auto add = [&](std::string_view id) {
    if (id.empty() || count >= kMaxReadTurnIDs || !seen.insert(id).second) return;
    added.push_back(id);
    ++count;
  };
  std::vector<std::string> kept;
  for (const std::string& id : mark.UnreadTurns()) {
    add(id);
    if (!seen.contains(id)) kept.push_back(id);
  }
  if (auto it = Histories.find(key); it != Histories.end()) {
    for (const Json& turn : it->second.Turns) {
      if (finishedTurn(turn)) add(StrViewAt(turn, "id"));
    }
  }
  if (!added.empty()) {
    // Made anew at its exact size: the list is kept for as long as the dialogue.
    std::vector<std::string> all = mark.ReadTurns().Texts();
    all.insert(all.end(), added.begin(), added.end());
    mark.SetReadTurns(TextList(all));
  }
  // Last: the views above point into the unread list.
  if (mark.Has(ReadMark::kUnreadTurns)) {
    if (kept.empty()) {
      mark.Clear(ReadMark::kUnreadTurns);
    } else {
      mark.SetUnreadTurns(std::move(kept));
    }
  }
  markReceiptChangedLocked(key, false);
}

}  // namespace nolt::core
