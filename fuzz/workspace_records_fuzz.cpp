// Fuzz target for the workspace records read from the server and the state
// file: usage reports, saved snapshots, the items that build the subagents,
// service tiers and the result shapes of the agent's workspace methods.
//
// Input: one JSON text, used as each of them in turn. Counts stay within
// 0..2^53-1, the window fill within 0..1, a snapshot reads back as it was
// written, a dialogue never keeps more than 256 subagents, a replay never
// moves the compaction phase, and tier identifiers are unique and non-empty.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "core/workspace/workspace.h"
#include "fuzz_common.h"

namespace nolt::core {
namespace {

constexpr const char* kTarget = "workspace records";

void CheckCounts(const std::map<std::string, int64_t>& m) {
  for (const auto& [name, n] : m) {
    if (n < 0 || n > kMaxWorkspaceCount) fuzz::Die(kTarget, "count out of range", name);
  }
}

void Run(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return;
  const Json& v = *parsed;

  if (auto usage = ParseWorkspaceUsage(v, TimePoint{})) {
    CheckCounts(usage->Last);
    CheckCounts(usage->Total);
    if (usage->Last.empty() && usage->Total.empty()) fuzz::Die(kTarget, "a report without counters");
    if (auto f = usage->ContextFraction(); f && !(*f >= 0 && *f <= 1)) fuzz::Die(kTarget, "fill out of range");
  }

  const WorkspaceSnapshot saved = WorkspaceSnapshot::FromJson(v);
  const Json written = saved.ToJson();
  if (WorkspaceSnapshot::FromJson(written).ToJson() != written) fuzz::Die(kTarget, "snapshot round trip", text);
  if (CodexWorkspaceState::Restored(saved).Snapshot().ToJson() != written) {
    fuzz::Die(kTarget, "restore changed the snapshot", text);
  }

  CodexWorkspaceState w;
  w.ObserveItem(v, true);
  w.ObserveItem(v, false);
  if (const Json* items = Arr(v)) {
    for (const Json& item : *items) w.ObserveItem(item, true);
    const std::string phase = w.CompactPhase;
    const int64_t revision = w.CompactRevision;
    w.CollectAgents(std::vector<Json>(items->begin(), items->end()));
    if (w.CompactPhase != phase || w.CompactRevision != revision) fuzz::Die(kTarget, "a replay moved the phase");
  }
  if (w.Agents.size() > kMaxWorkspaceAgents) fuzz::Die(kTarget, "too many subagents");

  std::set<std::string> ids;
  for (const WorkspaceTier& t : ParseWorkspaceTiers(v)) {
    if (t.ID.empty() || t.Name.empty() || !ids.insert(t.ID).second) fuzz::Die(kTarget, "bad tier", t.ID);
  }
  for (const char* method : {"nolt/git/status", "nolt/git/diff", "nolt/worktrees/create", "nolt/worktrees/merge",
                             "nolt/tasks/put", "nolt/worktrees/list"}) {
    (void)workspaceAgentResultValid(method, &v);
  }
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::core::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
