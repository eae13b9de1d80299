// The agent's workspace methods on the test agent: a small repository
// ("nolt/git/status", "diff", "stage", "commit", "push"), its worktrees
// ("nolt/worktrees/list", "create", "merge"), the server's task queue
// ("nolt/tasks/list", "put", "retry", "cancel", "reorder" with
// "nolt/tasks/updated"), and Codex's compaction ("thread/compact/start",
// reported with a "contextCompaction" item and "thread/compacted" ahead of
// its reply). Every state-changing method refuses a repeated
// "operationId" with "invalid_operation_id".
#pragma once

#include "peer/peer_agent.h"

namespace nolt::testpeer {

void InstallWorkspaceDemo(TestAgent& agent);

}  // namespace nolt::testpeer
