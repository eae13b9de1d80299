// Server notifications that move the workspace states, and the subagents of
// a dialogue built from its items (live, or replayed from a loaded history).
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/integrations/integrations_ops.h"
#include "core/workspace/workspace.h"

namespace nolt::core {

namespace {

// Lets through the item types that ObserveItem handles. A type added there must be added here too,
// or its live items are dropped before they reach it.
bool observedItemType(std::string_view type) {
  return type == "subAgentActivity" || type == "contextCompaction" || type == "collabAgentToolCall";
}

}  // namespace

void Core::CollectWorkspaceAgents(const std::string& key) {
  std::unique_lock lock(Mu);
  // Without a loaded history the agents gathered so far stay, since CollectAgents would start by
  // clearing them.
  if (auto h = Histories.find(key); h != Histories.end()) workspaceLocked(key).CollectAgents(h->second.Turns);
  changed(false);
}

// [SECTION] Routing

void Core::workspaceEventLocked(const std::string& server_id, std::string_view method, const Json& params) {
  Mu.AssertWriteHeld();
  auto host = hosts.find(server_id);
  // Every state of the server already brought to the host's connection.
  auto eachCurrent = [&](const std::function<void(CodexWorkspaceState&)>& fn) {
    // With an unknown or offline host no state is touched and no change is signalled.
    if (host == hosts.end() || host->second->Status != HostOnline) return;
    for (auto& [key, w] : Workspace) {
      // A state still on an older generation is skipped.
      if (SplitKey(key).first == server_id && w.Generation == host->second->Generation) fn(w);
    }
    changed(false);
  };
  if (method == "app/list/updated") {
    eachCurrent([](CodexWorkspaceState& w) { w.Apps.Invalidate(); });
    return;
  }
  if (method == "mcpServer/oauthLogin/completed") {
    WorkspaceLoginCompletedLocked(*this, server_id, params);
    changed(false);
    return;
  }
  if (method == "nolt/tasks/updated") {
    // A plain counter: a different value tells a reader that its task list is out of date.
    eachCurrent([](CodexWorkspaceState& w) { w.TaskRevision += 1; });
    return;
  }
  // The dialogue's key is made only for the events below (not for deltas).
  const bool item_event = method == "item/started" || method == "item/completed";
  if (!item_event && method != "thread/compacted" && method != "thread/tokenUsage/updated" &&
      method != "mcpServer/startupStatus/updated") {
    return;
  }
  const Json* item = item_event ? ObjAt(params, "item") : nullptr;
  // Items of other types end here, before a key is built or a state is looked up.
  if (item_event && (item == nullptr || !observedItemType(StrViewAt(*item, "type")))) return;
  const std::string_view thread_id = StrViewAt(params, "threadId");
  if (thread_id.empty()) return;
  const std::string key = ThreadKey(server_id, thread_id);
  if (item_event) {
    const bool completed = method == "item/completed";
    workspaceLocked(key).ObserveItem(*item, completed);
    // A completed compaction ends the busy phase, so the state is persisted to drop
    // "compactPending".
    if (completed && StrViewAt(*item, "type") == "contextCompaction") {
      persistWorkspaceLocked(key);
      changed(true);
    }
  } else if (method == "thread/compacted") {
    workspaceLocked(key).CompactObserved(true);
    persistWorkspaceLocked(key);
    changed(true);
  } else if (method == "thread/tokenUsage/updated") {
    auto usage = ParseWorkspaceUsage(params, clock_->Now());
    // A report without usable counters leaves the previous usage and its stale mark as they were.
    if (!usage) return;
    CodexWorkspaceState& w = workspaceLocked(key);
    w.Usage = std::move(*usage);
    w.UsageStale = false;
  } else if (method == "mcpServer/startupStatus/updated") {
    CodexWorkspaceState& w = workspaceLocked(key);
    // A change in a server's startup can alter both lists, so both are marked stale for this
    // dialogue.
    w.Mcp.Stale = true;
    w.Apps.Stale = true;
  }
}

}  // namespace nolt::core
