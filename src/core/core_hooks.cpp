// Neutral forms of what the core calls in subsystems built later: each does
// nothing (or the least that keeps the model consistent) until its subsystem
// replaces it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/core.h"
#include "core/core_threads.h"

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

// Account limits: the limits monitor task; it ends with the core's context.
void Core::monitorLimits() {}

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

// [SECTION] Used by the connection life and the dialogue lists

// Server event dispatch: the events of a live connection, one at a time.
void Core::dispatchEventLocked(const std::string&, int64_t, const std::shared_ptr<rpc::Client>&,
                               const rpc::Message&) {}

// Server refresh: one refresh of a server's dialogue lists.
Status Core::refresh(const std::string&, bool) { return Ok(); }

// Dialogue actions: the model list of a server, loaded once per connection.
void Core::LoadModels(const std::string&) {}

// Library sync: the exchange of read records and text macros with a server.
void Core::syncLibrary(const std::string&) {}

// Local access: registers this PC with the agent of a new connection.
void Core::registerLocalAccess(const std::string&, std::shared_ptr<rpc::Client>) {}

// Sidebar: the exchanges of pins and of project names with a server.
void Core::syncPins(const std::string&) {}
void Core::syncProjectNames(const std::string&) {}

// Sidebar: whether a request lies in a hidden project.
bool Core::requestHiddenLocked(const Request&) const { return false; }

// Subagents: a subagent's thread resolved to its parent dialogue.
std::string Core::dialogueKeyLocked(const std::string& server_id, const std::string& thread_id) const {
  return ThreadKey(server_id, thread_id);
}

// Slash commands: the check that a form's dialogue is still the same.
Status Core::ValidateSlashScopeLocked(const SlashScope&) const { return Ok(); }

// Executor requests: reload timers, approvals and their counts.
void Core::stopExecutorTimerLocked(Host&) {}
void Core::clearExecutorApprovalsLocked(const std::string&) {}
std::vector<const ExecutorApproval*> Core::PendingExecutorApprovals() const { return {}; }
const ExecutorApproval* Core::HasPendingExecutorApproval(const std::string&) const { return nullptr; }

// Claude runtimes: stop of one, the background expiry of all, the list
// entries and sessions.
void Core::StopClaude(const std::string&) {}
void Core::expireClaudeRuntimesLocked() {}
std::vector<const Thread*> Core::ClaudeNavigationLocked(const std::string&) const { return {}; }
std::optional<ClaudeSession> Core::ClaudeSessionLocked(const std::string&) const { return std::nullopt; }

// Removal of a server: the records other subsystems keep for it (Claude
// runtime, sessions and drafts, runtime handoffs, reminder errors, subagent
// parents, live workspace and task states, account limits).
void Core::forgetServerExtrasLocked(const std::string&) {}

}  // namespace nolt::core
