// Server notifications that move the workspace states, and the subagents of
// a dialogue built from its items (live, or replayed from a loaded history).
#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/core.h"
#include "core/workspace/workspace.h"

namespace nolt::core {

namespace {

bool observedItemType(std::string_view type) {
  return type == "subAgentActivity" || type == "contextCompaction" || type == "collabAgentToolCall";
}

WorkspaceAgent& agentOf(std::map<std::string, WorkspaceAgent>& agents, const std::string& id) {
  auto [it, fresh] = agents.try_emplace(id);
  if (fresh) it->second.ID = id;
  return it->second;
}

}  // namespace

// [SECTION] Items

void CodexWorkspaceState::ObserveItem(const Json& item, bool completed) {
  const std::string_view type = StrViewAt(item, "type");
  if (type == "contextCompaction") {
    CompactObserved(completed);
    return;
  }
  if (type == "collabAgentToolCall") {
    std::set<std::string> ids;
    if (const Json* receivers = ArrAt(item, "receiverThreadIds")) {
      for (const Json& r : *receivers) {
        if (r.is_string() && !r.get_ref<const std::string&>().empty()) ids.insert(r.get<std::string>());
      }
    }
    const Json* states = ObjAt(item, "agentsStates");
    if (states != nullptr) {
      for (auto it = states->begin(); it != states->end(); ++it) {
        if (!it.key().empty()) ids.insert(it.key());
      }
    }
    const std::string prompt = StrAt(item, "prompt");
    const std::string model = StrAt(item, "model");
    const std::string effort = StrAt(item, "reasoningEffort");
    size_t n = 0;
    for (const std::string& id : ids) {  // ascending byte order
      if (n++ == kMaxWorkspaceAgents) break;
      WorkspaceAgent& a = agentOf(Agents, id);
      if (states != nullptr) {
        if (const Json* st = ObjAt(*states, id)) {
          if (const std::string status = StrAt(*st, "status"); !status.empty()) a.Status = status;
          if (const Json* m = Member(*st, "message"); m != nullptr && m->is_string()) a.Message = m->get<std::string>();
        }
      }
      if (!prompt.empty()) a.Prompt = prompt;
      if (!model.empty() && a.Model.empty()) a.Model = model;
      if (!effort.empty() && a.Effort.empty()) a.Effort = effort;
    }
  } else if (type == "subAgentActivity") {
    const std::string id = StrAt(item, "agentThreadId");
    if (id.empty()) return;
    WorkspaceAgent& a = agentOf(Agents, id);
    if (const std::string path = StrAt(item, "agentPath"); !path.empty()) a.Path = path;
    const std::string_view kind = StrViewAt(item, "kind");
    if (kind == "started") {
      a.Status = "running";
      if (const std::string model = StrAt(item, "model"); !model.empty()) a.Model = model;
      if (const std::string effort = StrAt(item, "reasoningEffort"); !effort.empty()) a.Effort = effort;
    } else if (kind == "completed") {
      a.Status = "completed";
    } else if (kind == "interrupted") {
      a.Status = "interrupted";
    }
  } else {
    return;
  }
  // The map is ordered by identifier: what lies past the limit goes.
  while (Agents.size() > kMaxWorkspaceAgents) Agents.erase(std::prev(Agents.end()));
}

void CodexWorkspaceState::CollectAgents(const std::vector<Json>& turns) {
  Agents.clear();
  for (const Json& turn : turns) {
    const Json* items = ArrAt(turn, "items");
    if (items == nullptr) continue;
    for (const Json& item : *items) {
      // A replay never moves the compaction phase.
      if (!item.is_object() || StrViewAt(item, "type") == "contextCompaction") continue;
      ObserveItem(item, true);
    }
  }
}

void Core::CollectWorkspaceAgents(const std::string& key) {
  std::unique_lock lock(Mu);
  if (auto h = Histories.find(key); h != Histories.end()) workspaceLocked(key).CollectAgents(h->second.Turns);
  changed(false);
}

// [SECTION] Routing

void Core::workspaceEventLocked(const std::string& server_id, std::string_view method, const Json& params) {
  Mu.AssertWriteHeld();
  auto host = hosts.find(server_id);
  // Every state of the server already brought to the host's connection.
  auto eachCurrent = [&](const std::function<void(CodexWorkspaceState&)>& fn) {
    if (host == hosts.end() || host->second->Status != HostOnline) return;
    for (auto& [key, w] : Workspace) {
      if (SplitKey(key).first == server_id && w.Generation == host->second->Generation) fn(w);
    }
    changed(false);
  };
  if (method == "app/list/updated") {
    eachCurrent([](CodexWorkspaceState& w) {
      w.Apps.Stale = true;
      w.Apps.Loading = false;
      w.Apps.Revision += 1;
    });
    return;
  }
  if (method == "nolt/tasks/updated") {
    eachCurrent([](CodexWorkspaceState& w) { w.TaskRevision += 1; });
    return;
  }
  const std::string thread_id = StrAt(params, "threadId");
  if (thread_id.empty()) return;
  const std::string key = ThreadKey(server_id, thread_id);
  if (method == "item/started" || method == "item/completed") {
    const Json* item = ObjAt(params, "item");
    if (item == nullptr || !observedItemType(StrViewAt(*item, "type"))) return;
    const bool completed = method == "item/completed";
    workspaceLocked(key).ObserveItem(*item, completed);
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
    if (!usage) return;
    CodexWorkspaceState& w = workspaceLocked(key);
    w.Usage = std::move(*usage);
    w.UsageStale = false;
  } else if (method == "mcpServer/startupStatus/updated") {
    CodexWorkspaceState& w = workspaceLocked(key);
    w.Mcp.Stale = true;
    w.Apps.Stale = true;
  }
}

}  // namespace nolt::core
