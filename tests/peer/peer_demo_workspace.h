// The agent's workspace methods on the test agent, over a real repository
// made with the git program on first use in a temporary folder (removed when
// the last handler lets go), with a bare repository beside it as "origin":
// the repository ("nolt/git/status", "diff", "stage", "commit", "push"), its
// worktrees ("nolt/worktrees/list", "create", "merge"), the server's task
// queue ("nolt/tasks/list", "put", "retry", "cancel", "reorder" with
// "nolt/tasks/updated"), and Codex's compaction ("thread/compact/start",
// reported with a "contextCompaction" item and "thread/compacted" ahead of
// its reply). The repository starts on "main", pushed, with src/cart.cpp and
// README.md modified and unstaged. Every state-changing method refuses a
// repeated "operationId" with "invalid_operation_id", a snapshot or HEAD that
// no longer holds with "workspace_changed", a stale task revision with
// "task_revision_conflict" (a stale queue revision with
// "task_revision_changed"), and option-like branch, commit or remote names
// with -32602; a failing git run answers its message (-32000).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "peer/peer_agent.h"

namespace nolt::testpeer {

struct WorkspaceDemo;

// What a test may do to the demo beside the wire.
class WorkspaceDemoHandle {
 public:
  explicit WorkspaceDemoHandle(std::shared_ptr<WorkspaceDemo> demo) : demo_(std::move(demo)) {}
  // The repository's folder (made when missing).
  Result<std::string> Root();
  // Sets a queued task's status and error code as a run of the agent would
  // (its revision and the queue's go up); false when no task has the id.
  bool SetTaskState(const std::string& id, const std::string& status, const std::string& error_code);

 private:
  std::shared_ptr<WorkspaceDemo> demo_;
};

std::shared_ptr<WorkspaceDemoHandle> InstallWorkspaceDemo(TestAgent& agent);

// Runs git with args in dir, in the demo's environment (no user or system
// configuration, a fixed author); its standard output, or its message.
Result<std::string> DemoGit(const std::string& dir, const std::vector<std::string>& args);

// Whether the demo's git runs here and answers through its pipes; where it
// does not (Windows) every git run of the demo fails with kNoDemoGit, the
// reason tests that need it skip with.
bool DemoGitRuns();
inline constexpr const char* kNoDemoGit = "git is not available";

}  // namespace nolt::testpeer
