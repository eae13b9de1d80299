// One page of a subagent's dialogue, read-only: the child must be a known
// subagent of the dialogue, the server must return that very thread, and the
// thread must belong to this dialogue. Servers without paging give the whole
// history as one page.
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/workspace/workspace.h"

namespace nolt::core {

namespace {

// The parent a child thread names: "parentThreadId", else the spawn source.
std::string parentOf(const Json& thread) {
  // The flat field wins, and the nested path source, subAgent, thread_spawn is walked only when it
  // is empty. A step that is missing or no object ends the walk with an empty result, which the
  // caller reads as "names no parent".
  std::string parent = StrAt(thread, "parentThreadId");
  if (!parent.empty()) return parent;
  const Json* at = &thread;
  for (const char* step : {"source", "subAgent", "thread_spawn"}) {
    at = ObjAt(*at, step);
    if (at == nullptr) return {};
  }
  return StrAt(*at, "parent_thread_id");
}

}  // namespace

WorkspaceResult<WorkspaceChildHistory> Core::ReadWorkspaceChild(const std::string& key, const std::string& child,
                                                                const std::string& cursor) {
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string parent(thread_part);
  // Kept to the end of the call, where it is compared with the current connection before anything
  // is stored.
  auto link = client(server_id);
  if (!link) return FailWorkspace(link.error());
  {
    // The lock covers only this lookup and is released before the requests below, so the state has
    // to be looked up again afterwards.
    std::shared_lock lock(Mu);
    const CodexWorkspaceState* w = WorkspaceState(key);
    if (w == nullptr || !w->Agents.contains(child)) return FailWorkspace(Error::New(std::string(kChildUnknown)));
  }
  auto incomplete = [] { return FailWorkspace(Error::New(std::string(kChildIncomplete))); };

  auto read = workspaceRequest(server_id, "thread/read", Json{{"threadId", child}, {"includeTurns", false}}, false, {});
  if (!read) return FailWorkspace(read.error());
  const Json* found = ObjAt(*read, "thread");
  if (found == nullptr || StrViewAt(*found, "id") != child) {
    return FailWorkspace(Error::New(std::string(kChildOtherThread)));
  }
  WorkspaceChildHistory page;
  page.Thread = *found;
  // The turns travel in page.Turns, so the thread record is kept without them.
  page.Thread.erase("turns");
  // A thread that names no parent passes. Only a named parent that differs from the thread part of
  // the key is refused.
  if (const std::string named = parentOf(*found); !named.empty() && named != parent) {
    return FailWorkspace(Error::New(std::string(kChildOtherParent)));
  }

  // Newest first, so that the first page holds the end of the dialogue and the cursor leads to
  // older turns.
  Json list = Json{{"threadId", child},
                   {"limit", kWorkspaceChildPage},
                   {"itemsView", "full"},
                   {"sortDirection", "desc"}};
  if (!cursor.empty()) list["cursor"] = cursor;
  auto turns = workspaceRequest(server_id, "thread/turns/list", list, false, {});
  if (turns) {
    const Json* data = ArrAt(*turns, "data");
    if (data == nullptr) return incomplete();
    // Walked backwards to give the page in chronological order: turns received as 9, 8, 7 are
    // stored as 7, 8, 9. Entries that are not objects are dropped.
    for (auto it = data->rbegin(); it != data->rend(); ++it) {
      if (it->is_object()) page.Turns.push_back(*it);
    }
    page.Cursor = StrAt(*turns, "nextCursor");
  } else if (turns.error().Unsupported() && cursor.empty()) {
    // Reached only without a cursor, since the whole history would repeat turns that earlier pages
    // already gave. These turns are stored in the order received, and page.Cursor is left unset.
    auto whole =
        workspaceRequest(server_id, "thread/read", Json{{"threadId", child}, {"includeTurns", true}}, false, {});
    if (!whole) return FailWorkspace(whole.error());
    const Json* thread = ObjAt(*whole, "thread");
    const Json* all = thread != nullptr ? Member(*thread, "turns") : nullptr;
    if (thread == nullptr || StrViewAt(*thread, "id") != child || all == nullptr || all->is_null()) return incomplete();
    if (all->is_array()) {
      for (const Json& t : *all) {
        if (t.is_object()) page.Turns.push_back(t);
      }
    }
  } else {
    return FailWorkspace(turns.error());
  }

  // The requests ran without Mu, so the connection may have been replaced meanwhile. A page read
  // over the old one is then discarded.
  std::unique_lock lock(Mu);
  if (!sameClientLocked(server_id, *link)) return FailWorkspace(Error::New(std::string(kChildLinkChanged)));
  // Looked up with find because the state or the agent may have gone during the requests. The page
  // is still returned in that case.
  if (auto w = Workspace.find(key); w != Workspace.end()) {
    if (auto a = w->second.Agents.find(child); a != w->second.Agents.end()) {
      a->second.Nickname = StrAt(*found, "agentNickname");
      a->second.Role = StrAt(*found, "agentRole");
      changed(false);
    }
  }
  return page;
}

}  // namespace nolt::core
