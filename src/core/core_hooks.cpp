// Neutral forms of what the core calls in subsystems built later: each does
// nothing (or the least that keeps the model consistent) until its subsystem
// replaces it.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/core.h"

namespace nolt::core {

// Codex workspace: live workspace states made from "codexWorkspace".
void Core::createLiveWorkspacesLocked() {}

// Codex tasks: live task states made from "codexTasks".
void Core::createLiveTasksLocked() {}

// Codex workspace: saved snapshots rebuilt through live workspace states.
// Until then the saved entries are written as read.
void Core::rebuildWorkspaceSnapshotsLocked(State&) const {}

// Claude runtimes.
void Core::StopAllClaude() {}
void Core::StartClaude(const std::string&) {}

// Drafts: the pending drafts are sent to their servers, then the state file
// is written.
void Core::FlushDrafts() { flush(); }

// Connection life: the connection task of one server.
void Core::startHost(const std::string&) {}

// Account limits: the limits monitor task; it ends with the core's context.
void Core::monitorLimits() {}

// Window visibility and background mode.
void Core::SetWindowVisible(bool visible) {
  std::unique_lock lock(Mu);
  WindowVisible = visible;
}

// Library sync: asks for an exchange of read records with online servers.
void Core::queueLibraryLocked(const std::string&) {}

// Library sync: a dialogue's read record changed; it gets a new version stamp
// (20 digits of Unix milliseconds, "-", a client identifier; later than every
// stamp held) and the unread flag, a save, and a sync with its server.
void Core::markReceiptChangedLocked(const std::string& key, bool unread) {
  Mu.AssertWriteHeld();
  long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().time_since_epoch()).count();
  for (const auto& [other, stamp] : state.ReadVersions) {
    if (stamp.size() < 20) continue;
    const long long held = std::strtoll(stamp.substr(0, 20).c_str(), nullptr, 10);
    if (held >= ms) ms = held + 1;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%020lld", ms);
  state.ReadVersions[key] = std::string(digits) + "-" + newID(*clock_);
  state.ReadUnread[key] = unread;
  changed(true);
  // A key without a NUL byte (a Claude dialogue) names no server.
  if (key.find('\0') != std::string::npos) queueLibraryLocked(std::string(SplitKey(key).first));
}

}  // namespace nolt::core
