// The journal: the state file written at once, before a call whose outcome
// on the server can stay open, so that a crash or a lost reply leaves a mark
// to check instead of a call repeated blindly. Lock order: saveMu, then Mu
// only to fold the record and copy the document; the file is written with
// saveMu alone.
#include <mutex>
#include <shared_mutex>

#include "core/core.h"

namespace nolt::core {

Status Core::writeJournal(const std::function<void()>& persist_locked) {
  std::lock_guard save(saveMu);
  journalWrites_.fetch_add(1);
  State snapshot;
  {
    std::unique_lock lock(Mu);
    if (stopped) return Fail(std::string(kJournalClosing));
    if (persist_locked) persist_locked();
    snapshot = snapshotStateLocked();
  }
  if (path_.empty()) return Ok();  // a detached core keeps no file
  if (auto st = saveState(path_, snapshot); !st) return Fail(Error::Wrap(std::string(kJournalSaveFailed), st.error()));
  return Ok();
}

Status Core::prepareJournalledCall(const std::function<Status()>& journal, const std::function<void(const Error&)>& rollback_locked,
                                   const std::vector<std::function<Status()>>& checks) {
  const Status written = journal();
  std::optional<Error> err;
  if (!written) err = written.error();
  {
    std::unique_lock lock(Mu);
    for (const auto& check : checks) {
      if (err) break;
      if (auto st = check(); !st) err = st.error();
    }
    if (err && rollback_locked) rollback_locked(*err);
  }
  if (!err) return Ok();
  if (written) {
    // The mark reached the disk: its removal must follow it there.
    if (auto again = journal(); !again) return Fail(Error::New(err->Message() + "; " + again.error().Message()));
  }
  return Fail(*err);
}

bool Core::sameClientLocked(const std::string& server_id, const HostClient& link) const {
  Mu.AssertHeld();
  auto it = hosts.find(server_id);
  return !stopped && it != hosts.end() && it->second->Status == HostOnline &&
         it->second->Generation == link.generation && it->second->client == link.client;
}

}  // namespace nolt::core
