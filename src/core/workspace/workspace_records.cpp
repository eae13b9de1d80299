// The records of the workspace state that need no core: the snapshot and
// its restore, the connection change, usage reports and counts, tiers, the
// items that build the subagents and move the compaction phase, and the
// result shapes of the agent's workspace methods.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/workspace/workspace.h"

namespace nolt::core {

namespace {

constexpr std::string_view kTasksPrefix = "nolt/tasks/";

// Finds or creates the entry and fills in its ID once. References into a std::map survive later
// insertions, so the caller may hold the result until that entry is erased.
WorkspaceAgent& agentOf(std::map<std::string, WorkspaceAgent>& agents, const std::string& id) {
  auto [it, fresh] = agents.try_emplace(id);
  if (fresh) it->second.ID = id;
  return it->second;
}

bool text(const Json& obj, std::string_view name) { return !StrViewAt(obj, name).empty(); }

bool array(const Json& obj, std::string_view name) { return ArrAt(obj, name) != nullptr; }

// The entries may be an empty array, but the root and the snapshot identifier must be non-empty
// text.
bool repository(const Json& obj) { return text(obj, "root") && text(obj, "snapshotId") && array(obj, "entries"); }

constexpr const char* kCounters[] = {"inputTokens",  "cachedInputTokens",     "cacheWriteInputTokens",
                                     "outputTokens", "reasoningOutputTokens", "totalTokens"};

// A counter that is missing or no valid count is left out rather than stored as 0, so
// ContextFraction can tell "not reported" from zero.
std::map<std::string, int64_t> counters(const Json* obj) {
  std::map<std::string, int64_t> out;
  if (obj == nullptr) return out;
  for (const char* name : kCounters) {
    if (const Json* v = Member(*obj, name)) {
      if (auto n = workspaceCount(*v)) out[name] = *n;
    }
  }
  return out;
}

}  // namespace

// [SECTION] The snapshot

Json WorkspaceSnapshot::ToJson() const {
  // False flags and empty maps are not written, so a state with nothing open gives an empty
  // object.
  Json out = Json::object();
  if (AgentMutationPending) out["agentMutationPending"] = true;
  if (CompactPending) out["compactPending"] = true;
  auto put = [&](const char* name, const auto& map) {
    if (map.empty()) return;
    Json m = Json::object();
    for (const auto& [k, v] : map) m[k] = v;
    out[name] = std::move(m);
  };
  put("uncertainIntegrations", UncertainIntegrations);
  put("integrationAttempts", IntegrationAttempts);
  put("integrationDesired", IntegrationDesired);
  return out;
}

WorkspaceSnapshot WorkspaceSnapshot::FromJson(const Json& v) {
  WorkspaceSnapshot s;
  if (!v.is_object()) return s;
  s.AgentMutationPending = BoolAt(v, "agentMutationPending");
  s.CompactPending = BoolAt(v, "compactPending");
  if (const Json* m = ObjAt(v, "uncertainIntegrations")) {
    for (auto it = m->begin(); it != m->end(); ++it) {
      // Only a literal true is restored. False and values of other types add no entry.
      if (it.value().is_boolean() && it.value().get<bool>()) s.UncertainIntegrations[it.key()] = true;
    }
  }
  auto texts = [&](const char* name, std::map<std::string, std::string>& into) {
    const Json* m = ObjAt(v, name);
    if (m == nullptr) return;
    for (auto it = m->begin(); it != m->end(); ++it) {
      // Empty strings and other types are skipped, so a damaged entry costs only itself and not
      // the rest of the snapshot.
      if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty()) {
        into[it.key()] = it.value().get<std::string>();
      }
    }
  };
  texts("integrationAttempts", s.IntegrationAttempts);
  texts("integrationDesired", s.IntegrationDesired);
  return s;
}

// [SECTION] The state

CodexWorkspaceState CodexWorkspaceState::Restored(const WorkspaceSnapshot& saved) {
  CodexWorkspaceState w;
  w.AgentMutationPending = saved.AgentMutationPending;
  // The reply to a request made before the restart can no longer arrive, so the pending mark comes
  // back as a phase that the user can acknowledge.
  if (saved.CompactPending) w.CompactPhase = "uncertain";
  w.UncertainIntegrations = saved.UncertainIntegrations;
  w.IntegrationAttempts = saved.IntegrationAttempts;
  w.IntegrationDesired = saved.IntegrationDesired;
  return w;
}

WorkspaceSnapshot CodexWorkspaceState::Snapshot() const {
  WorkspaceSnapshot s;
  // A mutation under acknowledgement is already written as settled, which lets the file forget it
  // while the flag in memory is still set.
  s.AgentMutationPending = AgentMutationPending && !AgentMutationAcknowledging;
  // Three phases become one flag: "accepted" is saved as true and comes back from Restored as
  // "uncertain".
  s.CompactPending = CompactBusy();
  for (const auto& [k, v] : UncertainIntegrations) {
    if (v) s.UncertainIntegrations[k] = true;
  }
  // A plugin request still running counts as uncertain.
  for (const auto& [k, v] : IntegrationBusy) {
    if (v && k.starts_with(kPluginKeyPrefix)) s.UncertainIntegrations[k] = true;
  }
  s.IntegrationAttempts = IntegrationAttempts;
  s.IntegrationDesired = IntegrationDesired;
  return s;
}

void CodexWorkspaceState::ConnectionChanged(int64_t generation) {
  // A repeated call for the same connection must not turn a running request into an uncertain one.
  if (generation == Generation) return;
  if (Usage) UsageStale = true;
  // The reply or the completion notice may have been lost with the old connection. Finished,
  // failed and idle phases keep their value.
  if (CompactPhase == "requesting" || CompactPhase == "accepted") CompactPhase = "uncertain";
  WorkspaceIntegrations::ConnectionChanged(generation);
}

bool CodexWorkspaceState::CompactBusy() const {
  return CompactPhase == "requesting" || CompactPhase == "accepted" || CompactPhase == "uncertain";
}

// [SECTION] Usage

std::optional<int64_t> workspaceCount(const Json& v) {
  // Tested before the signed case because is_number_integer is also true for unsigned values. The
  // limit is compared as unsigned, so a number too large for int64_t is refused before the cast
  // could make it negative.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > uint64_t(kMaxWorkspaceCount)) return std::nullopt;
    return int64_t(n);
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n < 0 || n > kMaxWorkspaceCount) return std::nullopt;
    return n;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole floats are accepted: 1200.0 gives 1200, while 1200.5, -1.0, infinity and NaN give
    // nothing. The range is checked before the cast, since converting a double that does not fit
    // an integer is undefined.
    if (!std::isfinite(d) || std::floor(d) != d || d < 0 || d > double(kMaxWorkspaceCount)) return std::nullopt;
    return int64_t(d);
  }
  return std::nullopt;
}

std::optional<WorkspaceUsage> ParseWorkspaceUsage(const Json& params, TimePoint now) {
  const Json* usage = ObjAt(params, "tokenUsage");
  if (usage == nullptr) return std::nullopt;
  WorkspaceUsage out;
  out.Last = counters(ObjAt(*usage, "last"));
  out.Total = counters(ObjAt(*usage, "total"));
  // Either group alone is enough. With neither there is nothing to show, and the caller keeps the
  // older usage.
  if (out.Last.empty() && out.Total.empty()) return std::nullopt;
  out.TurnID = StrAt(params, "turnId");
  // A missing or invalid window does not reject the report. It only leaves ContextFraction without
  // a result.
  if (const Json* window = Member(*usage, "modelContextWindow")) out.Window = workspaceCount(*window);
  out.ObservedAt = now;
  return out;
}

std::optional<double> WorkspaceUsage::ContextFraction() const {
  // A zero window is refused before the division. The last counters are used and not the totals,
  // and the result is capped: 50000 of 200000 gives 0.25, and 250000 of 200000 gives 1.0.
  if (!Window || *Window <= 0) return std::nullopt;
  auto it = Last.find("inputTokens");
  if (it == Last.end()) return std::nullopt;
  return std::min(1.0, double(it->second) / double(*Window));
}

// [SECTION] Compaction phase

void CodexWorkspaceState::CompactObserved(bool completed) {
  CompactPhase = completed ? "completed" : "accepted";
  // CompactWorkspace compares this number with the one it read at its start, so raising it is what
  // makes an observed compaction win over the request's reply.
  CompactRevision += 1;
  CompactError.clear();
  // The stored counters describe the context before the compaction, so they are stale until the
  // next usage report.
  if (completed && Usage) UsageStale = true;
}

// [SECTION] Tiers

std::vector<WorkspaceTier> ParseWorkspaceTiers(const Json& model) {
  std::vector<WorkspaceTier> out;
  const Json* tiers = ArrAt(model, "serviceTiers");
  if (tiers == nullptr) return out;
  std::set<std::string> seen;
  for (const Json& t : *tiers) {
    if (!t.is_object()) continue;
    const std::string id = StrAt(t, "id");
    // Of several tiers with one identifier the first is kept. Tiers without an identifier could
    // not be selected and are dropped.
    if (id.empty() || !seen.insert(id).second) continue;
    WorkspaceTier tier;
    tier.ID = id;
    tier.Name = StrAt(t, "name");
    if (tier.Name.empty()) tier.Name = id;
    tier.Description = StrAt(t, "description");
    out.push_back(std::move(tier));
  }
  return out;
}

// [SECTION] Items

void CodexWorkspaceState::ObserveItem(const Json& item, bool completed) {
  const std::string_view type = StrViewAt(item, "type");
  if (type == "contextCompaction") {
    CompactObserved(completed);
    return;
  }
  if (type == "collabAgentToolCall") {
    // The set merges receivers and state keys, so an agent named in both is updated once.
    // Receivers b, a with a state for c give a, b, c.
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
      // The counter is compared before it is raised, so exactly kMaxWorkspaceAgents identifiers
      // are handled and the rest of an oversized item is ignored.
      if (n++ == kMaxWorkspaceAgents) break;
      WorkspaceAgent& a = agentOf(Agents, id);
      if (states != nullptr) {
        if (const Json* st = ObjAt(*states, id)) {
          // An empty status keeps the known one, whereas a message replaces the old one even when
          // it is an empty string.
          if (const std::string status = StrAt(*st, "status"); !status.empty()) a.Status = status;
          if (const Json* m = Member(*st, "message"); m != nullptr && m->is_string()) a.Message = m->get<std::string>();
        }
      }
      // The latest prompt replaces the earlier one, but model and effort only fill a gap, so a
      // later call does not overwrite what the agent was started with.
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
    // The "started" activity may replace model and effort, unlike the tool call above. An unlisted
    // kind leaves the status alone, though the agent and its path are still recorded.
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

// Rebuilds the agents from nothing, so one that no longer occurs in the history disappears. Turns
// are replayed in the given order, which lets later items update the status set by earlier ones.
void CodexWorkspaceState::CollectAgents(const std::vector<Json>& turns) {
  Agents.clear();
  for (const Json& turn : turns) {
    const Json* items = ArrAt(turn, "items");
    if (items == nullptr) continue;
    for (const Json& item : *items) {
      // A replay never moves the compaction phase.
      if (!item.is_object() || StrViewAt(item, "type") == "contextCompaction") continue;
      // The completed flag matters only to compaction items, which were skipped above.
      ObserveItem(item, true);
    }
  }
}

// [SECTION] Result shapes

bool workspaceRead(std::string_view method) {
  // A method not matched here counts as a mutation, so CallWorkspace demands an operation
  // identifier and journals it. A new read must be covered here to avoid that.
  return method.ends_with("/list") || method == "nolt/git/status" || method == "nolt/git/diff";
}

bool workspaceAgentResultValid(std::string_view method, const Json* result) {
  // CallWorkspace dereferences the result as soon as this function returns true, so a null must
  // fail here.
  if (result == nullptr || !result->is_object()) return false;
  const Json& r = *result;
  if (method.starts_with(kTasksPrefix)) {
    const Json* revision = Member(r, "revision");
    // An empty task list is valid, but the revision must be a number.
    return revision != nullptr && revision->is_number() && array(r, "tasks");
  }
  if (method == "nolt/git/status" || method == "nolt/git/stage" || method == "nolt/git/commit" ||
      method == "nolt/git/push") {
    return repository(r);
  }
  if (method == "nolt/git/diff") {
    const Json* t = Member(r, "text");
    // The text may be empty, for a diff without changes, but it must be present as a string.
    return t != nullptr && t->is_string() && text(r, "snapshotId");
  }
  if (method == "nolt/worktrees/list") return text(r, "root") && array(r, "worktrees");
  if (method == "nolt/worktrees/create") {
    return text(r, "id") && text(r, "path") && text(r, "threadId") && StrViewAt(r, "status") == "ready";
  }
  if (method == "nolt/worktrees/merge") {
    const std::string_view status = StrViewAt(r, "status");
    if (status == "conflicts") {
      const Json* paths = ArrAt(r, "paths");
      // Conflicts are a valid answer and no failure, provided that at least one path is named.
      return paths != nullptr && !paths->empty();
    }
    const Json* repo = ObjAt(r, "repository");
    return status == "merged" && repo != nullptr && repository(*repo);
  }
  // A method without a shape above is refused, so a new method needs its own branch before its
  // replies are accepted.
  return false;
}

// [SECTION] Names sent to git

bool WorkspaceNameValid(std::string_view name) {
  // A name that begins with a dash could be taken by git as an option.
  if (name.empty() || name.front() == '-') return false;
  // Refuses spaces, control characters and DEL, so "my branch" fails. The cast keeps the bytes of
  // non-ASCII UTF-8 text from counting as negative where char is signed, so such names pass.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

std::string_view WorkspaceNamesProblem(std::string_view method, const Json& params) {
  struct Checked {
    std::string_view method;
    std::string_view key;
    std::string_view text;
  };
  // One row for each checked parameter, with the text returned when it is bad. Methods without a
  // row pass unchecked.
  static constexpr Checked kChecked[] = {
      {"nolt/worktrees/create", "branch", kGatewayBadBranch},
      {"nolt/worktrees/create", "baseCommit", kGatewayBadCommit},
      {"nolt/git/push", "branch", kGatewayBadBranch},
      {"nolt/git/push", "remoteName", kGatewayBadRemote},
  };
  for (const Checked& c : kChecked) {
    if (c.method != method) continue;
    const Json* v = Member(params, c.key);
    // Absent, null and empty values pass, since they name nothing. A number or an object in place
    // of a name is reported like a bad name.
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_string()) return c.text;
    const std::string& name = v->get_ref<const std::string&>();
    if (!name.empty() && !WorkspaceNameValid(name)) return c.text;
  }
  return {};
}

}  // namespace nolt::core
