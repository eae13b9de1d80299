// The workspace state of a dialogue without a server call: what its
// snapshot saves and restores, what a new connection does to it, the
// notifications that move it, and the subagents built from its items.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_state.h"

namespace nolt::core {
namespace {

constexpr const char* kServer = "srv";

// Distinct thread names give separate dialogues on the one server. The joined key holds a NUL
// between the parts, which the snapshot test checks in its escaped form.
std::string Key(const char* thread = "t1") { return ThreadKey(kServer, thread); }

// A detached core with one server online on generation 3.
std::unique_ptr<Core> NewCore(State st = {}) {
  // The state is moved in before any host is registered, so a test that needs to see a restored
  // state with no host calls NewDetached directly instead of this helper.
  auto core = Core::NewDetached(std::move(st));
  std::unique_lock lock(core->Mu);
  auto host = std::make_shared<Host>();
  host->Status = HostOnline;
  host->Generation = 3;
  core->hosts[kServer] = host;
  return core;
}

// Takes core.Mu exclusively because the Locked method expects its caller to hold it. Tests must
// therefore leave their own locked block before calling this, StateOf or Written.
void Event(Core& core, std::string_view method, const Json& params) {
  std::unique_lock lock(core.Mu);
  core.workspaceEventLocked(kServer, method, params);
}

// More than a read: workspaceLocked creates a missing state and brings an existing one to the
// host's current generation, hence the exclusive lock. The result is a copy, so it can be
// inspected after the lock is gone.
CodexWorkspaceState StateOf(Core& core, const std::string& key = Key()) {
  std::unique_lock lock(core.Mu);
  return core.workspaceLocked(key);
}

// Collects the snapshots into one JSON object by dialogue key, so a test can compare the exact
// saved form, including fields that must be absent.
Json Written(Core& core) {
  std::shared_lock lock(core.Mu);
  const State out = core.snapshotStateLocked();
  Json all = Json::object();
  for (const auto& [k, v] : out.WorkspaceSnapshots) all[k] = v;
  return all;
}

TEST(WorkspaceSnapshot, SavedFormAndRestore) {
  State st;
  st.WorkspaceSnapshots[Key()] = Json{{"agentMutationPending", true},
                                      {"compactPending", true},
                                      {"uncertainIntegrations", {{"plugin:a", true}, {"plugin:b", false}, {"x", 1}}},
                                      {"integrationAttempts", {{"plugin:a", "att-1"}, {"plugin:c", 5}}},
                                      {"integrationDesired", {{"plugin:a", "installed"}}},
                                      {"usage", {{"inputTokens", 5}}}};
  // A string is not a boolean, so this flag is ignored and the dialogue is later written back as
  // an empty object.
  st.WorkspaceSnapshots[Key("t2")] = Json{{"agentMutationPending", "yes"}};
  auto core = Core::NewDetached(std::move(st));
  {
    // Restored at open, before any host exists.
    std::shared_lock lock(core->Mu);
    const CodexWorkspaceState* w = core->WorkspaceState(Key());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->AgentMutationPending);
    // A compaction that was pending when saved has an unknown outcome after a restart. The
    // uncertain phase is written out again as compactPending, so the flag survives the round trip.
    EXPECT_EQ(w->CompactPhase, "uncertain");
    // No connection has been matched yet; -1 differs from a real generation such as 3.
    EXPECT_EQ(w->Generation, -1);
    EXPECT_FALSE(w->Usage);
    EXPECT_TRUE(w->Agents.empty());
    EXPECT_EQ(w->IntegrationAttempts.at("plugin:a"), "att-1");
  }
  const Json all = Written(*core);
  // Only well-formed open work survives: plugin:b is false, x is a number and the attempt of
  // plugin:c is not a string, so all three are dropped. Usage is not saved at all.
  EXPECT_EQ(all[Key()], (Json{{"agentMutationPending", true},
                              {"compactPending", true},
                              {"uncertainIntegrations", {{"plugin:a", true}}},
                              {"integrationAttempts", {{"plugin:a", "att-1"}}},
                              {"integrationDesired", {{"plugin:a", "installed"}}}}));
  EXPECT_EQ(all[Key("t2")], Json::object()) << "a touched dialogue with nothing open";
  // The dialogue key keeps its NUL in the file.
  EXPECT_NE(EncodeState(core->state).find("srv\\u0000t1"), std::string::npos);
}

TEST(WorkspaceSnapshot, LiveFlagsReachEveryWrite) {
  auto core = NewCore();
  {
    std::unique_lock lock(core->Mu);
    CodexWorkspaceState& w = core->workspaceLocked(Key());
    w.AgentMutationPending = true;
    w.IntegrationBusy["plugin:p"] = true;
    // Unlike the busy plugin above, a busy oauth entry leaves no trace in the saved
    // uncertainIntegrations.
    w.IntegrationBusy["oauth:m"] = true;
    core->workspaceLocked(Key("t2")).AgentMutationPending = true;
    core->workspaceLocked(Key("t2")).AgentMutationAcknowledging = true;
  }
  const Json all = Written(*core);
  EXPECT_EQ(all[Key()], (Json{{"agentMutationPending", true}, {"uncertainIntegrations", {{"plugin:p", true}}}}));
  EXPECT_EQ(all[Key("t2")], Json::object()) << "an acknowledgement being written reads as settled";
}

TEST(WorkspaceState, NewConnectionMakesWhatRanUncertain) {
  auto core = NewCore();
  {
    std::unique_lock lock(core->Mu);
    CodexWorkspaceState& w = core->workspaceLocked(Key());
    // The first access already adopts the host's generation 3, and that counts as a change of
    // connection: the catalogue starts stale at revision 1.
    EXPECT_EQ(w.Generation, 3);
    EXPECT_EQ(w.Apps.Revision, 1);
    EXPECT_TRUE(w.Apps.Stale);
    w.Usage = WorkspaceUsage{};
    w.CompactPhase = "accepted";
    w.Logins["m"].Status = "pending";
    w.Mcp.Loading = true;
    // Raising the number alone changes nothing in the workspace state; the next workspaceLocked
    // call, made by StateOf below, notices the difference.
    core->hosts[kServer]->Generation = 4;
  }
  const CodexWorkspaceState w = StateOf(*core);
  EXPECT_EQ(w.Generation, 4);
  EXPECT_TRUE(w.UsageStale);
  EXPECT_EQ(w.CompactPhase, "uncertain");
  EXPECT_EQ(w.Logins.at("m").Status, "unknown");
  EXPECT_FALSE(w.Mcp.Loading);
  // One step for adopting generation 3 and one for generation 4.
  EXPECT_EQ(w.Mcp.Revision, 2);
}

TEST(WorkspaceEvents, RoutesTheWorkspaceNotifications) {
  auto core = NewCore();
  // Called for its side effect: it creates the t1 state at generation 3, so the notifications
  // below have a current state to move.
  StateOf(*core);
  {
    // A state not yet brought to the host's connection is skipped.
    std::unique_lock lock(core->Mu);
    // Written into the map directly, since workspaceLocked would raise the generation to 3 and
    // defeat the case.
    core->Workspace[Key("old")].Generation = 2;
  }
  Event(*core, "nolt/tasks/updated", Json::object());
  Event(*core, "app/list/updated", Json::object());
  EXPECT_EQ(StateOf(*core).TaskRevision, 1);
  // Revision 1 came from the first connection, the second from the notification. Repeated StateOf
  // calls on the same generation add nothing.
  EXPECT_EQ(StateOf(*core).Apps.Revision, 2);
  {
    std::shared_lock lock(core->Mu);
    EXPECT_EQ(core->WorkspaceState(Key("old"))->TaskRevision, 0);
  }
  // No usage report: nothing is created.
  Event(*core, "thread/tokenUsage/updated",
        Json{{"threadId", "t9"}, {"tokenUsage", {{"last", {{"inputTokens", 1.5}}}, {"total", Json::object()}}}});
  {
    // WorkspaceState only looks up and returns null for an unknown key, whereas StateOf would
    // create the very entry whose absence is checked.
    std::shared_lock lock(core->Mu);
    EXPECT_EQ(core->WorkspaceState(Key("t9")), nullptr);
  }
  Event(*core, "thread/tokenUsage/updated",
        Json{{"threadId", "t1"},
             {"turnId", "u1"},
             {"tokenUsage", {{"last", {{"inputTokens", 300000}}}, {"total", {{"totalTokens", 9}}},
                             {"modelContextWindow", 200000}}}});
  CodexWorkspaceState w = StateOf(*core);
  ASSERT_TRUE(w.Usage);
  EXPECT_EQ(w.Usage->TurnID, "u1");
  // 300000 of 200000 tokens would be 1.5; the fraction is capped at 1.
  EXPECT_EQ(w.Usage->ContextFraction(), 1.0);
  Event(*core, "item/completed", Json{{"threadId", "t1"}, {"item", {{"type", "contextCompaction"}}}});
  w = StateOf(*core);
  EXPECT_EQ(w.CompactPhase, "completed");
  EXPECT_EQ(w.CompactRevision, 1);
  EXPECT_TRUE(w.UsageStale);
  Event(*core, "mcpServer/startupStatus/updated", Json{{"threadId", "t1"}});
  Event(*core, "item/started", Json{{"item", {{"type", "contextCompaction"}}}});  // no thread: nothing
  EXPECT_EQ(StateOf(*core).CompactRevision, 1);
}

// A count is a whole number from 0 to 9007199254740991 (2^53 - 1), the limit up to which a double
// holds integers exactly. So 12.0 passes as 12, while 12.5 and the next integer above the limit do
// not.
TEST(WorkspaceUsage, CountsAndFill) {
  struct Case {
    Json v;
    std::optional<int64_t> want;
  } cases[] = {{Json(0), 0},
               {Json(9007199254740991LL), 9007199254740991LL},
               {Json(9007199254740992LL), std::nullopt},
               {Json(-1), std::nullopt},
               {Json(12.5), std::nullopt},
               {Json(12.0), 12},
               {Json("12"), std::nullopt},
               {Json(), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(workspaceCount(c.v), c.want) << c.v.dump();
  WorkspaceUsage u;
  EXPECT_FALSE(u.ContextFraction());
  u.Window = 0;
  u.Last["inputTokens"] = 5;
  EXPECT_FALSE(u.ContextFraction());
  u.Window = 200;
  // 5 / 200 = 0.025. The fraction needs both a non-zero window and a last inputTokens count;
  // without either there is no value, rather than zero.
  EXPECT_EQ(u.ContextFraction(), 0.025);
  u.Last.clear();
  EXPECT_FALSE(u.ContextFraction());
}

TEST(WorkspaceTiers, FirstOfEachIdentifier) {
  const Json model = Json{{"model", "gpt-a"},
                          {"serviceTiers", Json::array({Json{{"id", "fast"}, {"name", "Быстро"}},
                                                        Json{{"id", "fast"}, {"name", "Другой"}}, Json{{"id", ""}},
                                                        "flex", Json{{"id", "flex"}, {"description", "d"}}})}};
  const auto tiers = ParseWorkspaceTiers(model);
  ASSERT_EQ(tiers.size(), 2u);
  EXPECT_EQ(tiers[0].Name, "Быстро");
  // No entry gives flex a name, so its identifier stands in. The second fast and the empty
  // identifier yield no tier.
  EXPECT_EQ(tiers[1].Name, "flex");
  EXPECT_EQ(tiers[1].Description, "d");

  auto core = NewCore();
  EXPECT_EQ(core->SelectWorkspaceTier(Key(), model, "slow", {}).error().Message(),
            "выбранный режим отсутствует в каталоге модели");
  ASSERT_TRUE(core->SelectWorkspaceTier(Key(), model, "fast", {}));
  EXPECT_EQ(StateOf(*core).SelectedTier, "fast");
  EXPECT_EQ(StateOf(*core).TierModel, "gpt-a");
}

// Builds a collaboration item for the given receivers; states is keyed by receiver thread id, and
// an empty model stands for none reported.
Json Collab(std::vector<std::string> receivers, Json states = Json::object(), std::string model = "") {
  Json ids = Json::array();
  for (auto& r : receivers) ids.push_back(r);
  return Json{{"type", "collabAgentToolCall"},
              {"receiverThreadIds", ids},
              {"agentsStates", states},
              {"prompt", "проверь"},
              {"model", model}};
}

TEST(WorkspaceAgents, ItemsBuildTheSubagents) {
  CodexWorkspaceState w;
  std::vector<std::string> many;
  // Starting at 1000 keeps each number four digits long, so text order equals numeric order. The
  // 256 lowest of a1000 to a1299 end at a1255.
  for (int i = 0; i < 300; ++i) many.push_back("a" + std::to_string(1000 + i));
  w.ObserveItem(Collab(many), true);
  ASSERT_EQ(w.Agents.size(), 256u);
  EXPECT_TRUE(w.Agents.contains("a1255"));
  EXPECT_FALSE(w.Agents.contains("a1256"));
  w.ObserveItem(Json{{"type", "subAgentActivity"}, {"agentThreadId", "z"}, {"kind", "started"}}, true);
  EXPECT_FALSE(w.Agents.contains("z")) << "sorts last: dropped at once";
  // a0 sorts before a1000, so it takes a place and pushes out the last one, a1255.
  w.ObserveItem(Json{{"type", "subAgentActivity"}, {"agentThreadId", "a0"}, {"kind", "started"}}, true);
  EXPECT_TRUE(w.Agents.contains("a0"));
  EXPECT_FALSE(w.Agents.contains("a1255"));

  CodexWorkspaceState one;
  one.ObserveItem(Collab({"c"}, Json{{"c", {{"status", "running"}, {"message", "идёт"}}}}, "gpt-a"), true);
  one.ObserveItem(Collab({"c"}, Json{{"c", {{"status", ""}, {"message", ""}}}}, "gpt-b"), true);
  EXPECT_EQ(one.Agents["c"].Status, "running");
  // An empty status keeps the earlier one, but an empty message replaces the earlier text.
  EXPECT_EQ(one.Agents["c"].Message, "");
  EXPECT_EQ(one.Agents["c"].Model, "gpt-a") << "a collaboration item never overrides a model";
  one.ObserveItem(Json{{"type", "subAgentActivity"}, {"agentThreadId", "c"}, {"agentPath", "p/c"},
                       {"kind", "started"}, {"model", "gpt-c"}},
                  false);
  // A subagent's own activity item does override the model, unlike a collaboration item, even with
  // false as the second argument.
  EXPECT_EQ(one.Agents["c"].Model, "gpt-c");
  EXPECT_EQ(one.Agents["c"].Path, "p/c");
  one.ObserveItem(Json{{"type", "subAgentActivity"}, {"agentThreadId", "c"}, {"kind", "interrupted"}}, true);
  EXPECT_EQ(one.Agents["c"].Status, "interrupted");

  // A replay never moves the compaction phase, and only the history's agents remain.
  one.CollectAgents({Json{{"items", Json::array({Collab({"d"}), Json{{"type", "contextCompaction"}}})}}});
  EXPECT_EQ(one.CompactPhase, "idle");
  EXPECT_EQ(one.Agents.size(), 1u);
  EXPECT_TRUE(one.Agents.contains("d"));
}

TEST(WorkspaceState, AcknowledgeWithNothingOpenAndRemovedServer) {
  auto core = NewCore();
  // With nothing open this acknowledgement succeeds, while the compaction one below returns an
  // error; callers can't treat the two alike.
  ASSERT_TRUE(core->AcknowledgeWorkspaceAgentOutcome(Key()));
  EXPECT_EQ(core->AcknowledgeWorkspaceCompaction(Key()).error().Message(), "незавершённого сжатия нет");
  {
    std::unique_lock lock(core->Mu);
    Server s;
    s.ID = kServer;
    core->state.Servers.push_back(s);
    // This snapshot is planted with no live t2 state beside it, so removal has to clear the saved
    // map as well as the live one.
    core->state.WorkspaceSnapshots[Key("t2")] = Json::object();
  }
  core->Remove(kServer);
  std::shared_lock lock(core->Mu);
  EXPECT_TRUE(core->Workspace.empty());
  EXPECT_TRUE(core->state.WorkspaceSnapshots.empty());
}

}  // namespace
}  // namespace nolt::core
