// The parent of each subagent thread the server announced, and the dialogue
// under which a thread of a server is shown: its own, or its nearest known
// ancestor's.
#include "base/text/strings.h"
#include "core/core.h"

namespace nolt::core {

// Links each subagent thread to the thread that spawned it, and climbs those links to find a
// dialogue that can be shown. The link comes from "parentThreadId" or, when that is blank, from
// the spawn data inside "source"; it is stored as a bare thread id under the child's full key. The
// climb stays on one server.
void Core::noteSubagentParentLocked(const Thread& thread) {
  Mu.AssertWriteHeld();
  std::string parent(TrimSpace(thread.Data.Text("parentThreadId")));
  if (parent.empty()) {
    const Json held = thread.Data["source"];
    if (const Json* source = Obj(held)) {
      for (const char* member : {"subAgent", "subagent"}) {
        const Json* sub = ObjAt(*source, member);
        const Json* spawn = sub != nullptr ? ObjAt(*sub, "thread_spawn") : nullptr;
        if (spawn == nullptr) continue;
        parent = std::string(TrimSpace(StrViewAt(*spawn, "parent_thread_id")));
        if (!parent.empty()) break;
      }
    }
  }
  if (parent.empty() || parent == thread.ID()) return;
  subagentParents[thread.Key()] = parent;
}

std::string Core::dialogueKeyLocked(const std::string& server_id, const std::string& thread_id) const {
  auto known = [&](const std::string& key) {
    if (Threads.contains(key) || Archived.contains(key)) return true;
    auto hidden = state.HiddenThreadProjects.find(key);
    return hidden != state.HiddenThreadProjects.end() && !hidden->second.empty();
  };
  const std::string own = ThreadKey(server_id, thread_id);
  std::string current = own;
  // The bound ends a climb through links that form a ring. With b under a and a under root, where
  // only root is known, b takes two steps and gets root. A chain that breaks off or runs too long
  // gives back the thread's own key.
  for (int step = 0; step < kSubagentAncestorDepth; ++step) {
    if (known(current)) return own;
    auto parent = subagentParents.find(current);
    if (parent == subagentParents.end()) return own;
    std::string candidate = ThreadKey(server_id, parent->second);
    if (known(candidate)) return candidate;
    current = std::move(candidate);
  }
  return own;
}

}  // namespace nolt::core
