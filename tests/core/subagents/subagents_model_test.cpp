// The fold of a parent's items into subagents, the effective state of a
// polled thread and the ancestor walk from a subagent to its dialogue.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "core/core.h"
#include "core/subagents/subagents.h"

namespace nolt::core {

// Builds turns and items by hand and checks what the fold, the thread state rule and the ancestor
// walk make of them. Json goes through CollectSubagents as plain data; the parent links and the
// task bookkeeping live in a detached Core, and the tests hold its Mu while they touch those maps.
// The peer class forwards to the Core method that records a thread's parent, so links can be made
// here without a server. Time is passed in as numbers or time points, and the request test takes a
// fake clock.
class SubagentsTestPeer {
 public:
  static void NoteParent(Core& core, const Thread& t) { core.noteSubagentParentLocked(t); }
};

namespace {

using namespace std::chrono_literals;

Json turnOf(Json items) { return Json{{"id", "t"}, {"status", "completed"}, {"items", std::move(items)}}; }

// Items carry milliseconds, while StartedAt and FinishedAt of the folded result are whole seconds:
// 3000 here is read back as 3.
Json activity(std::string id, std::string kind, std::string thread, std::string path, int64_t ms) {
  return Json{{"id", id}, {"type", "subAgentActivity"}, {"kind", kind}, {"agentThreadId", thread},
              {"agentPath", path}, {"startedAtMs", ms}};
}
Json call(std::string id, std::string tool, Json receivers, int64_t ms) {
  return Json{{"id", id}, {"type", "collabAgentToolCall"}, {"tool", tool}, {"receiverThreadIds", receivers},
              {"startedAtMs", ms}};
}

TEST(SubagentFold, ItemsInOrderDecideEachSubagent) {
  // The wait call has no receivers, so c, d and e can enter the result only through its
  // agentsStates map.
  Json states = call("w", "wait", Json::array(), 9000);
  states["agentsStates"] = Json{{"c", {{"status", "notFound"}, {"message", "  нет такого "}}},
                                {"d", {{"status", "shutdown"}}},
                                {"e", {{"status", "pendingInit"}, {"message", " "}}},
                                {"", {{"status", "completed"}}}};
  // Four entries must add nothing: the activity at path "/root", the one without a thread id, the
  // receivers 5 and "" of s1, and the state under the empty key. That leaves a, b, c, d and e, the
  // five counted below.
  const std::vector<Json> turns = {turnOf(Json::array({
      activity("x", "started", "root-msg", "/root", 1000),
      activity("y", "started", "", "/root/lost", 1000),
      call("s1", "spawnAgent", Json::array({"a", 5, ""}), 2000),
      activity("s2", "started", "a", "/root/worker/", 3000),
      activity("s3", "completed", "a", "", 7000),
      call("s4", "spawnAgent", Json::array({"b"}), 4000),
      activity("s5", "completed", "b", "", 0),
      states,
  }))};
  std::vector<Subagent> got = CollectSubagents(turns);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].ThreadID, "a");
  // The name is the last part of "/root/worker/"; the empty path of the later item s3 does not
  // wipe it.
  EXPECT_EQ(got[0].Name, "worker");
  // The started activity wins over the spawnAgent call before it: the id moves from s1 to s2 and
  // the start from 2000 ms to 3000 ms, hence StartedAt 3.
  EXPECT_EQ(got[0].SpawnCall, "s2");
  EXPECT_EQ(got[0].State, "completed");
  EXPECT_EQ(got[0].StartedAt, 3);
  EXPECT_EQ(got[0].FinishedAt, 7);
  EXPECT_EQ(got[0].LastAtMs, 7000);
  EXPECT_EQ(got[1].ThreadID, "b");
  // No item gives b a path, so it gets the default name.
  EXPECT_EQ(got[1].Name, "подагент");
  EXPECT_EQ(got[1].State, "completed");
  EXPECT_EQ(got[1].FinishedAt, 0);  // no time on the completing item
  EXPECT_EQ(got[1].StartedAt, 4);
  // The three are looked up by id, so the test does not depend on their order. A message is
  // trimmed, and a blank one counts as empty.
  for (const Subagent& s : got) {
    if (s.ThreadID == "c") {
      EXPECT_EQ(s.State + "|" + s.Message, "errored|нет такого");
    }
    if (s.ThreadID == "d") {
      EXPECT_EQ(s.State, "completed");
    }
    if (s.ThreadID == "e") {
      EXPECT_EQ(s.State + "|" + s.Message, "running|");
    }
  }
  // A later message to a finished subagent makes it run again.
  std::vector<Json> more = turns;
  more.push_back(turnOf(Json::array({call("s6", "sendInput", Json::array({"a"}), 8000)})));
  // The end time must go back to 0 with the state; otherwise a running subagent would still show
  // the end at 7.
  got = CollectSubagents(more);
  EXPECT_EQ(got[0].State, "running");
  EXPECT_EQ(got[0].FinishedAt, 0);
}

TEST(SubagentFold, NamesAndLastMessage) {
  EXPECT_EQ(SubagentName("/root/a/b/"), "b");
  EXPECT_EQ(SubagentName("solo"), "solo");
  History h;
  // The last message is blank after trimming, so the search goes back to the one before it.
  h.Turns = {turnOf(Json::array({Json{{"type", "agentMessage"}, {"text", " итог "}},
                                 Json{{"type", "agentMessage"}, {"text", "  "}}}))};
  EXPECT_EQ(SubagentLastMessage(&h), "итог");
  EXPECT_EQ(SubagentLastMessage(nullptr), "");
}

TEST(SubagentThreadState, OwnThreadBelievedOnlyWhenReadAfterTheParentsNews) {
  const TimePoint t = TimePoint{} + 100s;
  SubagentThread rec;
  rec.History.Loaded = true;
  rec.ReadAt = t;
  rec.LatestTurnStatus = "completed";
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "running", t), "completed");
  // News one millisecond younger than the read outweighs it; at equal times, as above, the read is
  // believed.
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "running", t + 1ms), "running");
  EXPECT_EQ(SubagentThread::EffectiveState(nullptr, "running", t), "running");
  rec.LatestTurnStatus = "failed";
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "running", t), "errored");
  // Once the parent says completed, the thread's own failed turn no longer changes the result.
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "completed", t), "completed");
  // Without a turn status the thread's own status decides: active means running, notLoaded means
  // completed.
  rec.LatestTurnStatus.clear();
  rec.Status = "active";
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "running", t), "running");
  rec.Status = "notLoaded";
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "running", t), "completed");
  // The same record gave completed a line above; with an error set it is ignored and the parent's
  // state stands.
  rec.Err = "сбой";
  EXPECT_EQ(SubagentThread::EffectiveState(&rec, "running", t), "running");
}

TEST(SubagentParents, ThreadResolvesToNearestKnownAncestorWithinEightSteps) {
  auto core = Core::NewDetached(State{});
  std::unique_lock lock(core->Mu);
  auto startedThread = [&](const std::string& id, Json extra) {
    Thread t;
    t.ServerID = "s";
    t.Data = Json{{"id", id}};
    for (auto& [k, v] : extra.items()) t.Data.Set(k, v);
    return t;
  };
  // Only top is a known thread. The links recorded below do not add c1 to c9 to Threads, so the
  // walk can stop at nothing else.
  core->Threads[ThreadKey("s", "top")].ServerID = "s";
  // A chain top <- c1 <- ... <- c9, the parents named in both forms.
  for (int i = 1; i <= 9; ++i) {
    const std::string parent = i == 1 ? "top" : "c" + std::to_string(i - 1);
    // Odd links use the flat field, padded with spaces to show that the id is trimmed; even ones
    // use the nested spawn source.
    Json extra = i % 2 ? Json{{"parentThreadId", " " + parent + " "}}
                       : Json{{"source", {{"subagent", {{"thread_spawn", {{"parent_thread_id", parent}}}}}}}};
    SubagentsTestPeer::NoteParent(*core, startedThread("c" + std::to_string(i), extra));
  }
  EXPECT_EQ(core->dialogueKeyLocked("s", "top"), ThreadKey("s", "top"));
  EXPECT_EQ(core->dialogueKeyLocked("s", "c2"), ThreadKey("s", "top"));
  // From c8 the walk reaches top in exactly eight steps; c9 would need nine, so it resolves to
  // itself, as does a thread with no link.
  EXPECT_EQ(core->dialogueKeyLocked("s", "c8"), ThreadKey("s", "top"));
  EXPECT_EQ(core->dialogueKeyLocked("s", "c9"), ThreadKey("s", "c9"));
  EXPECT_EQ(core->dialogueKeyLocked("s", "free"), ThreadKey("s", "free"));
  // A thread that names itself records nothing; a loop ends after 8 steps.
  SubagentsTestPeer::NoteParent(*core, startedThread("self", Json{{"parentThreadId", "self"}}));
  EXPECT_FALSE(core->subagentParents.contains(ThreadKey("s", "self")));
  SubagentsTestPeer::NoteParent(*core, startedThread("p", Json{{"parentThreadId", "q"}}));
  SubagentsTestPeer::NoteParent(*core, startedThread("q", Json{{"parentThreadId", "p"}}));
  EXPECT_EQ(core->dialogueKeyLocked("s", "p"), ThreadKey("s", "p"));
}

TEST(CollabTasks, OneRequestTakesAtMostSixtyFourAndRepeatsOnce) {
  FakeClock clock;
  auto core = Core::NewDetached(State{}, nullptr, &clock);
  std::vector<std::string> ids;
  for (int i = 0; i < 70; ++i) ids.push_back("call-" + std::to_string(i));
  // The repeated id must not take a place in the request: the 64 sent are call-0 to call-63, and
  // the remaining 70 - 64 = 6 are still missing.
  ids.insert(ids.begin() + 1, "call-0");
  // No server: the request fails at once and the 64 sent wait 60 s.
  core->LoadCollabTasks(ThreadKey("s", "parent"), ids);
  std::shared_lock lock(core->Mu);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(core->subagents->asked.at(ThreadKey("s", "call-" + std::to_string(i))).tries, 1);
  EXPECT_EQ(core->MissingCollabTasks("s", ids).size(), 6u);
}

}  // namespace
}  // namespace nolt::core

namespace nolt::core {
namespace {

// An agent's time beyond the clock's range is held at its end, not wrapped.
TEST(SubagentFold, ATimeBeyondTheClockIsHeldAtItsEnd) {
  Subagent s;
  // The largest millisecond count would overflow when converted to a clock with finer ticks, and a
  // wrapped value would land in the past.
  s.LastAtMs = std::numeric_limits<int64_t>::max();
  EXPECT_GT(s.LastEvent(), TimePoint{} + std::chrono::hours(24 * 365 * 100));
  s.LastAtMs = 1500;
  EXPECT_EQ(s.LastEvent(), TimePoint{} + std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace nolt::core
