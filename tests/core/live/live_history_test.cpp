// History loading against a scripted agent: the timeline read, each fallback
// for older agents by its error text, the retries while a record is empty,
// the stops of the item walk, and live events merged across a load.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/live/live_history.h"
#include "core/live/live_turns.h"
#include "core/core_live_fixture.h"

namespace nolt::core::testing {
namespace {

// Builds one record of an item page: a turn id beside an item. The item's text defaults to its id,
// and the fields of extra are written last, so they replace the defaults: Entry("u0", "m1", user)
// gives a userMessage that still has the text "m1".
Json Entry(const std::string& turn, const std::string& id, Json extra = Json::object()) {
  Json item = {{"id", id}, {"type", "agentMessage"}, {"text", id}};
  for (auto& [k, v] : extra.items()) item[k] = v;
  return {{"turnId", turn}, {"item", item}};
}

// Base of the load tests: one idle dialogue "t" and a resume reply that carries its model but no
// turns. A test scripts the two list calls itself, and may script thread/resume again to replace
// this reply.
class LiveHistory : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    AddThread("t", {{"status", {{"type", "idle"}}}, {"name", "Диалог"}});
    agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "idle"}}}}}, {"model", "gpt-x"}});
  }
  // Items pages newest first; cursor "p<n>" fetches page n.
  void Pages(std::vector<std::vector<Json>> pages) {
    // The handler keeps its own copy of the pages, since it runs after Pages has returned.
    agent_.Handle("thread/items/list", [pages](const Json& p) {
      const std::string cursor = StrAt(p, "cursor");
      // No cursor means the first page, and "p1" loses its letter and gives index 1. The index is
      // not checked, so a cursor has to be one that this handler gave out.
      const size_t n = cursor.empty() ? 0 : std::stoul(cursor.substr(1));
      Json data = Json::array();
      for (const Json& e : pages[n]) data.push_back(e);
      // With two pages the first reply carries "p1" and the second an empty cursor, which ends the
      // walk.
      const std::string next = n + 1 < pages.size() ? "p" + std::to_string(n + 1) : "";
      return AgentAnswer::Ok({{"data", data}, {"nextCursor", next}});
    });
  }
  // The method of each frame the agent received, in the order of the frames, repeated calls
  // included.
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    for (const Json& f : agent_.Frames()) out.push_back(StrAt(f, "method"));
    return out;
  }
};

// The agent lists turns and items newest first, while the history is held oldest first. The test
// follows both lists through that reversal, with two turns that have no items and one item whose
// turn the turn list does not name.
TEST_F(LiveHistory, TimelineGivesTurnsOldestFirstWithTheirItems) {
  agent_.Result("thread/turns/list",
                {{"data", Json::array({{{"id", "u2"}, {"status", "completed"}},
                                        {{"id", "u1"}, {"status", "completed"}},
                                        {{"id", "empty"}, {"status", "completed"}},
                                        {{"id", "failed"}, {"status", "failed"}}})}});
  Pages({{Entry("u2", "b", {{"startedAtMs", 9}}), Entry("u1", "a")}, {Entry("gone", "z")}});
  core_->LoadHistory(Key("t"), false);
  const History h = HistoryOf("t");
  EXPECT_TRUE(h.Loaded);
  EXPECT_EQ(h.Error, "");
  EXPECT_EQ(h.Model, "gpt-x");
  // The second page came with an empty cursor, so nothing older is left on the server.
  EXPECT_FALSE(h.HasOlder);
  // Four turns are listed; "empty" goes because it completed without items, and "gone" is added
  // from its item, which makes four again. "failed" has no items either but stays, as its status
  // is worth showing.
  ASSERT_EQ(h.Turns.size(), 4u);
  EXPECT_EQ(h.Turns[0]["id"], "failed");
  EXPECT_EQ(h.Turns[1]["id"], "u1");
  // Position 2 is "u2". The extra field of its item comes through the load unchanged.
  EXPECT_EQ(h.Turns[2]["items"][0]["startedAtMs"], 9);
  EXPECT_EQ(h.Turns[3]["id"], "gone");  // named by an item only
  EXPECT_EQ(h.Turns[3]["status"], "completed");
  EXPECT_TRUE(HostOf().subscribed.contains(Key("t")));
  // Current now: a second look makes no call.
  const size_t frames = agent_.FrameCount();
  core_->LoadHistory(Key("t"), false);
  EXPECT_EQ(agent_.FrameCount(), frames);
}

// One way in which an older agent refuses the newer calls, with the calls the load has to make to
// get the dialogue all the same.
struct FallbackCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits or underscores.
  const char* name;
  // "excludeTurns" is not a method: it marks the case where thread/resume fails just when that
  // parameter is present.
  const char* failing;  // method that fails, with params marking the variant
  const char* text;     // its error text
  int64_t code;
  std::vector<std::string> want;  // methods called, in order
};

class LiveHistoryFallback : public LiveHistory, public ::testing::WithParamInterface<FallbackCase> {};

// Every case has to end with the turn "old". That turn exists only in the legacy reply and both
// list calls answer with empty data, so finding it proves that the load took the fallback.
TEST_P(LiveHistoryFallback, ReadsTheWholeDialogue) {
  const FallbackCase& c = GetParam();
  // The reply of an agent that sends the whole dialogue at once, with the turns inside the thread.
  // It serves both a resume without excludeTurns and thread/read.
  const Json legacy = {{"thread", {{"id", "t"}, {"turns", Json::array({{{"id", "old"}, {"status", "completed"},
                                                                         {"items", Json::array({{{"id", "i"}}})}}})}}}};
  const std::string failing = c.failing;
  // Copies the case, so the handlers that copy this lambda do not depend on the reference c.
  auto fail = [c] { return AgentAnswer::Err(c.code, c.text); };
  agent_.Handle("thread/resume", [=](const Json& p) {
    // When thread/resume itself is the failing method, both of its forms fail and thread/read is
    // the way left. When excludeTurns fails, the plain form still succeeds and brings the turns.
    if (failing == "thread/resume" || (failing == "excludeTurns" && p.contains("excludeTurns"))) return fail();
    // With excludeTurns the reply has no turns, which sends the load on to the two list calls.
    return p.contains("excludeTurns") ? AgentAnswer::Ok({{"thread", {{"id", "t"}}}}) : AgentAnswer::Ok(legacy);
  });
  agent_.Handle("thread/read", [=](const Json&) { return AgentAnswer::Ok(legacy); });
  agent_.Handle("thread/turns/list", [=](const Json&) {
    return failing == "thread/turns/list" ? fail() : AgentAnswer::Ok({{"data", Json::array()}});
  });
  agent_.Handle("thread/items/list", [=](const Json&) {
    return failing == "thread/items/list" ? fail() : AgentAnswer::Ok({{"data", Json::array()}});
  });
  {
    std::unique_lock lock(core_->Mu);
    // Set beforehand so that the check for false below shows the load clearing it, not just a
    // default left alone.
    core_->Histories[Key("t")].HasOlder = true;
  }
  core_->LoadHistory(Key("t"), false);
  const History h = HistoryOf("t");
  EXPECT_EQ(h.Error, "");
  ASSERT_EQ(h.Turns.size(), 1u);
  EXPECT_EQ(h.Turns[0]["id"], "old");
  EXPECT_FALSE(h.HasOlder);
  std::vector<std::string> methods = Methods();
  // Both lists are sorted before they are compared, so the test checks which methods were called
  // and how often, but not in what order. Two expected resumes still need two real ones.
  std::sort(methods.begin(), methods.end());
  std::vector<std::string> want = c.want;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(methods, want);
  if (failing == "thread/resume") {
    const auto reads = agent_.Calls("thread/read");
    ASSERT_EQ(reads.size(), 1u);
    // The last fallback has to ask for the turns in the same call, because no list call follows
    // it.
    EXPECT_EQ(reads[0], (Json{{"threadId", "t"}, {"includeTurns", true}}));
  }
}

// In the first two cases resume succeeds without turns, one list call fails, and a second resume
// fetches everything; the other list call is expected too, whichever of them fails. In the last
// two cases the first resume already fails, so no list call is made. Only the last one needs
// thread/read, since there the second resume fails as well.
INSTANTIATE_TEST_SUITE_P(
    Live, LiveHistoryFallback,
    ::testing::Values(
        FallbackCase{"TurnsListMethodNotFound", "thread/turns/list", "Method not found", -32601,
                     {"thread/resume", "thread/turns/list", "thread/items/list", "thread/resume"}},
        FallbackCase{"ItemsListUnknownVariant", "thread/items/list",
                     "Invalid request: unknown variant `thread/items/list`", -32600,
                     {"thread/resume", "thread/turns/list", "thread/items/list", "thread/resume"}},
        FallbackCase{"ExcludeTurnsUnsupported", "excludeTurns", "excludeTurns is not supported", -32602,
                     {"thread/resume", "thread/resume"}},
        FallbackCase{"ResumeNotImplemented", "thread/resume", "thread/resume not implemented", -32000,
                     {"thread/resume", "thread/resume", "thread/read"}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// The first four resumes report an empty record and the fifth succeeds, so a load that gave up any
// earlier would not end as loaded.
TEST_F(LiveHistory, EmptyRolloutIsCalledAgainUpToFiveTimes) {
  std::atomic<int> calls{0};
  agent_.Handle("thread/resume", [&](const Json&) {
    // The counter goes up before the comparison: calls 1 to 4 get the error and call 5 gets the
    // thread.
    if (++calls < 5) {
      return AgentAnswer::Err(-32000, "failed to read session metadata: rollout at /x/r.jsonl is empty");
    }
    return AgentAnswer::Ok({{"thread", {{"id", "t"}}}});
  });
  agent_.Result("thread/turns/list", {{"data", Json::array()}});
  agent_.Result("thread/items/list", {{"data", Json::array()}});
  core_->LoadHistory(Key("t"), false);
  EXPECT_EQ(calls.load(), 5);
  EXPECT_TRUE(HistoryOf("t").Loaded);
}

// The first page gives the cursor "c1", and the request for "c1" gets "c1" again. A walk that
// trusted the cursor would go on forever, so it has to stop after the second page.
TEST_F(LiveHistory, RepeatedItemCursorEndsTheWalkWithOlderItemsLeft) {
  agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "u"}, {"status", "completed"}}})}});
  std::atomic<int> pages{0};
  agent_.Handle("thread/items/list", [&](const Json& p) {
    pages++;
    const std::string cursor = StrAt(p, "cursor");
    // The page number goes into the item's id, giving "i1" and "i2". With equal ids the two pages
    // could not be told apart in the count below.
    return AgentAnswer::Ok({{"data", Json::array({Entry("u", "i" + std::to_string(pages.load()))})},
                            {"nextCursor", cursor.empty() ? "c1" : cursor}});
  });
  core_->LoadHistory(Key("t"), false);
  EXPECT_EQ(pages.load(), 2);
  const History h = HistoryOf("t");
  // The walk was cut short while the server still offered a cursor, so the history has to say that
  // older items remain.
  EXPECT_TRUE(h.HasOlder);
  EXPECT_EQ(h.Turns.at(0)["items"].size(), 2u);
}

// Checks the limit on the number of items. Each page brings new ids and a new cursor, so neither a
// repeated cursor nor a last page can end the walk first.
TEST_F(LiveHistory, ItemWalkStopsAt400Items) {
  agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "u"}, {"status", "completed"}}})}});
  std::atomic<int> pages{0};
  agent_.Handle("thread/items/list", [&](const Json&) {
    const int n = ++pages;
    Json data = Json::array();
    for (int i = 0; i < kTimelineItemPage; ++i) data.push_back(Entry("u", std::to_string(n) + "-" + std::to_string(i)));
    return AgentAnswer::Ok({{"data", data}, {"nextCursor", "c" + std::to_string(n)}});
  });
  core_->LoadHistory(Key("t"), false);
  // After 33 pages there are 33 * 12 = 396 items, still below 400, so one more page is fetched.
  EXPECT_EQ(pages.load(), 34);  // 34 * 12 = 408 >= 400
  const History h = HistoryOf("t");
  // The page that crosses the limit is kept whole: 408 items, not cut back to 400.
  EXPECT_EQ(h.Turns.at(0)["items"].size(), 408u);
  EXPECT_TRUE(h.HasOlder);
}

// Checks the limit on size. The walk ends with 48 items, far below the 400 of the other limit, so
// the size alone can have stopped it.
TEST_F(LiveHistory, ItemWalkStopsAt48MiB) {
  agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "u"}, {"status", "completed"}}})}});
  std::atomic<int> pages{0};
  // 1 << 20 is 1048576 bytes, so a page of twelve such texts is about 12 MiB. Three pages hold
  // about 36 MiB and the fourth reaches the limit.
  const std::string mib(1 << 20, 'x');
  agent_.Handle("thread/items/list", [&](const Json&) {
    const int n = ++pages;
    Json data = Json::array();
    for (int i = 0; i < kTimelineItemPage; ++i) {
      data.push_back(Entry("u", std::to_string(n) + "-" + std::to_string(i), {{"text", mib}}));
    }
    return AgentAnswer::Ok({{"data", data}, {"nextCursor", "c" + std::to_string(n)}});
  });
  core_->LoadHistory(Key("t"), false);
  EXPECT_EQ(pages.load(), 4);  // 4 * 12 MiB passes 48 MiB
  EXPECT_EQ(HistoryOf("t").Turns.at(0)["items"].size(), 48u);
}

// A resume refused because the thread is archived is not shown as a failure. The dialogue moves
// from Threads to Archived, and the same load then reads it without resuming it.
TEST_F(LiveHistory, ArchivedOnTheServerMovesTheDialogueAndReadsItAsArchived) {
  agent_.Handle("thread/resume", [](const Json&) { return AgentAnswer::Err(-32000, "thread t is archived"); });
  agent_.Result("thread/read", {{"thread", {{"id", "t"}, {"turns", Json::array()}}}});
  agent_.Result("thread/turns/list", {{"data", Json::array()}});
  agent_.Result("thread/items/list", {{"data", Json::array()}});
  core_->LoadHistory(Key("t"), false);
  // The maps are looked at after Settle, not right after the load.
  Settle();
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->Threads.contains(Key("t")));
    EXPECT_TRUE(core_->Archived.contains(Key("t")));
  }
  const auto reads = agent_.Calls("thread/read");
  ASSERT_FALSE(reads.empty());
  // The archived read leaves the turns out, as they come from the list calls. The fallback for
  // older agents sends true here instead.
  EXPECT_EQ(reads[0], (Json{{"threadId", "t"}, {"includeTurns", false}}));
  EXPECT_TRUE(HistoryOf("t").Loaded);
}

// Two errors with the same code, told apart by their text. A missing record means that there is
// nothing to load, which is a finished load without an error; any other text has to reach the user
// as it is.
TEST_F(LiveHistory, MissingHistoryCountsAsLoadedAndOtherFailuresAreShown) {
  agent_.Handle("thread/resume", [](const Json&) { return AgentAnswer::Err(-32000, "no rollout found for thread"); });
  core_->LoadHistory(Key("t"), false);
  EXPECT_TRUE(HistoryOf("t").Loaded);
  EXPECT_EQ(HistoryOf("t").Error, "");
  agent_.Handle("thread/resume", [](const Json&) { return AgentAnswer::Err(-32000, "диск полон"); });
  // The load above already counted as done, so this one has to be forced with true; otherwise it
  // could return without calling the agent, as a second look at a current history does.
  core_->LoadHistory(Key("t"), true);
  EXPECT_EQ(HistoryOf("t").Error, "диск полон");
  EXPECT_EQ(HistoryOf("t").loadedGeneration, 0);
}

// The held turn "run" is not in the server's list, and the item "live" is not in its pages. Both
// have to survive the load: "run" because the dialogue is active, "live" because it arrived while
// the load ran.
TEST_F(LiveHistory, LiveEventsDuringTheLoadAreMergedIn) {
  {
    std::unique_lock lock(core_->Mu);
    core_->Histories[Key("t")].Turns.push_back(
        Json::parse(R"({"id":"run","status":"inProgress","items":[{"id":"r"}]})"));
  }
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "active"}}}}}});
  agent_.Handle("thread/turns/list", [&](const Json&) {
    // Sent from inside the handler, so the event falls after the load has begun and before it has
    // this reply.
    Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "live"}, {"delta", "новое"}});
    return AgentAnswer::Ok({{"data", Json::array({{{"id", "u"}, {"status", "inProgress"}}})}});
  });
  Pages({{Entry("u", "a")}});
  core_->LoadHistory(Key("t"), false);
  const History h = HistoryOf("t");
  ASSERT_EQ(h.Turns.size(), 2u);
  EXPECT_EQ(h.Turns[0]["id"], "u");
  // The server's item "a" comes first and the live one after it.
  ASSERT_EQ(h.Turns[0]["items"].size(), 2u);
  EXPECT_EQ(h.Turns[0]["items"][1]["text"], "новое");
  EXPECT_EQ(h.Turns[1]["id"], "run");  // still running: the dialogue is not idle
}


// After a load the index has to lead each event to its item, wherever that item came from: the
// server's pages, an event during the load, or a turn held from before. A wrong position would
// show as an added item or as text in the wrong one.
TEST_F(LiveHistory, ALoadHandsInItsIndexAndEventsFindTheirItems) {
  {
    std::unique_lock lock(core_->Mu);
    core_->Histories[Key("t")].Turns.push_back(
        Json::parse(R"({"id":"run","status":"inProgress","items":[{"id":"r","type":"agentMessage","text":"бег"}]})"));
  }
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "active"}}}}}});
  agent_.Handle("thread/turns/list", [&](const Json&) {
    // A loaded turn changes while the load runs: it is merged in.
    Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u1"}, {"itemId", "live"}, {"delta", "новое"}});
    return AgentAnswer::Ok({{"data", Json::array({{{"id", "u2"}, {"status", "inProgress"}},
                                                   {{"id", "u1"}, {"status", "completed"}},
                                                   {{"id", "u0"}, {"status", "completed"}}})}});
  });
  // Both user messages carry the client id "c" and the same empty content, so the load folds them
  // into one.
  const Json user = {{"type", "userMessage"}, {"clientId", "c"}, {"content", Json::array()}};
  Json first = Entry("u0", "m1", user), second = Entry("u0", "m2", user);
  // Newest first, hence second before first. In the history "u0" then holds the folded user
  // message followed by "x".
  Pages({{Entry("u2", "b"), Entry("u1", "a"), Entry("u0", "x"), second, first}});
  core_->LoadHistory(Key("t"), false);
  {
    std::shared_lock lock(core_->Mu);
    const History& h = core_->Histories.at(Key("t"));
    ASSERT_EQ(h.Turns.size(), 4u);
    EXPECT_EQ(h.Turns[1]["items"].size(), 2u);  // u1 with the live item
    EXPECT_EQ(h.Turns[0]["items"].size(), 2u);  // u0's user messages folded
    ExpectIndexOfTurns(h);
  }
  struct Case {
    const char* turn;
    const char* item;
    size_t at;  // the turn's position
  } cases[] = {{"u0", "x", 0}, {"u1", "a", 1}, {"u1", "live", 1}, {"u2", "b", 2}, {"run", "r", 3}};
  // Each item gets a completed event that sets its text and then a delta that extends it: "готово"
  // followed by "!" gives "готово!". The number of items in the turn must not change, since both
  // events name an item that is already there.
  for (const Case& c : cases) {
    const size_t before = HistoryOf("t").Turns[c.at]["items"].size();
    Event("item/completed", {{"threadId", "t"}, {"turnId", c.turn},
                             {"item", {{"id", c.item}, {"type", "agentMessage"}, {"text", "готово"}}}});
    Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", c.turn}, {"itemId", c.item}, {"delta", "!"}});
    const History h = HistoryOf("t");
    const Json& items = h.Turns[c.at]["items"];
    ASSERT_EQ(items.size(), before) << c.turn << "/" << c.item;
    // Counts the items with this id, since the size alone would not show a copy that had replaced
    // a neighbour.
    size_t hits = 0;
    for (const Json& item : items) {
      if (StrAt(item, "id") != c.item) continue;
      ++hits;
      EXPECT_EQ(item["text"], "готово!") << c.turn << "/" << c.item;
    }
    EXPECT_EQ(hits, 1u) << c.turn << "/" << c.item;
  }
  // The ten events of the loop must leave the index in step with the turns, just as the load did.
  std::shared_lock lock(core_->Mu);
  ExpectIndexOfTurns(core_->Histories.at(Key("t")));
}

// The same merge on a scale where mistakes of order or position show: 2000 loaded turns, 667 of
// them changed during the load, plus turns that the server does not list.
TEST_F(LiveHistory, ALargeLoadKeepsItsOrderAndMergesEveryTouchedTurn) {
  constexpr int kTurns = 2000;
  {
    std::unique_lock lock(core_->Mu);
    std::vector<Json>& held = core_->Histories[Key("t")].Turns;
    held.push_back(Json::parse(R"({"id":"run","status":"inProgress","items":[{"id":"r"}]})"));
    // Finished and missing from the server's list, so the load has to drop it.
    held.push_back(Json::parse(R"({"id":"old","status":"completed","items":[{"id":"o"}]})"));
  }
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "active"}}}}}});
  agent_.Handle("thread/turns/list", [&](const Json&) {
    // Every third loaded turn, and one the load does not know, change while it runs.
    for (int i = 0; i < kTurns; i += 3) {
      // Touches "u0", "u3" and so on up to "u1998", each with an item that the server's page does
      // not have.
      Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u" + std::to_string(i)},
                                        {"itemId", "live" + std::to_string(i)}, {"delta", "д" + std::to_string(i)}});
    }
    Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "fresh"}, {"itemId", "f"}, {"delta", "свежее"}});
    Json data = Json::array();
    for (int i = kTurns - 1; i >= 0; --i) data.push_back({{"id", "u" + std::to_string(i)}, {"status", "completed"}});
    return AgentAnswer::Ok({{"data", data}});
  });
  std::vector<Json> page;
  // All 2000 items come in one page. That is more than the walk's limit of 400, but a page is kept
  // whole, so every turn gets its item.
  for (int i = kTurns - 1; i >= 0; --i) page.push_back(Entry("u" + std::to_string(i), "a" + std::to_string(i)));
  Pages({page});
  core_->LoadHistory(Key("t"), false);
  const History h = HistoryOf("t");
  // The loaded turns, then "run" and "fresh"; "old" is not among them.
  ASSERT_EQ(h.Turns.size(), size_t(kTurns) + 2);
  for (int i = 0; i < kTurns; ++i) {
    const Json& turn = h.Turns[size_t(i)];
    ASSERT_EQ(turn["id"], "u" + std::to_string(i));
    const Json& items = turn["items"];
    // For example "u3" has "a3" and "live3", while "u4" has just "a4". The ASSERT also guards the
    // reads of items[0] and items[1] below.
    ASSERT_EQ(items.size(), i % 3 == 0 ? 2u : 1u) << i;
    EXPECT_EQ(items[0]["id"], "a" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(items[1]["text"], "д" + std::to_string(i));
    }
  }
  // Held turns the load did not name: the running one and the changed one
  // stay in their order, the finished one is gone.
  EXPECT_EQ(h.Turns[kTurns]["id"], "run");
  EXPECT_EQ(h.Turns[kTurns + 1]["id"], "fresh");
  EXPECT_EQ(h.Turns[kTurns + 1]["items"][0]["text"], "свежее");
}

// Events that arrive while reloads run are all kept, once each and in their
// order: those of a turn the server lists too (as it has them) are merged
// into it, those of a turn it does not know stay; the index is that of the
// turns.
TEST_F(LiveHistory, EventsRacingReloadsAreAllKept) {
  // Half of the events go to "run", so the server lists at most 300 + 2 = 302 items, below the
  // walk's limit of 400.
  constexpr int kItems = 600;  // the server's items stay within one walk
  std::mutex mu;
  std::vector<std::string> listed;  // the server's items of "run", oldest first
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "active"}}}}}});
  agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "run"}, {"status", "inProgress"}},
                                                            {{"id", "done"}, {"status", "completed"}}})}});
  agent_.Handle("thread/items/list", [&](const Json&) {
    Json data = Json::array();
    // The sender thread adds to listed while this handler reads it, so both take mu.
    std::lock_guard hold(mu);
    // Walked backwards to answer newest first. "s" follows as the oldest item of "run", and "d"
    // belongs to the older turn.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) data.push_back(Entry("run", *it));
    data.push_back(Entry("run", "s"));
    data.push_back(Entry("done", "d"));
    return AgentAnswer::Ok({{"data", data}, {"nextCursor", ""}});
  });
  // Loaded once before the sender starts, so that "done" and "run" are in place for the first
  // check.
  core_->LoadHistory(Key("t"), true);
  // The items of each turn so far: the first ones, each once, in order.
  const auto expectRun = [&](const std::string& when) {
    std::shared_lock lock(core_->Mu);
    const History& h = core_->Histories.at(Key("t"));
    ASSERT_GE(h.Turns.size(), 2u) << when;
    EXPECT_EQ(h.Turns[0]["id"], "done") << when;
    ASSERT_EQ(h.Turns[1]["id"], "run") << when;
    const Json& run = h.Turns[1]["items"];
    ASSERT_GE(run.size(), 1u) << when;
    EXPECT_EQ(run[0]["id"], "s") << when;
    // "run" gets the odd numbers after "s": position 1 is "i1", position 2 is "i3". A lost,
    // doubled or misplaced item shifts the rest and fails here.
    for (size_t k = 1; k < run.size(); ++k) ASSERT_EQ(run[k]["id"], "i" + std::to_string(2 * k - 1)) << when;
    // "fresh" exists from its first event on. Until then two turns are correct and the check ends
    // here.
    if (h.Turns.size() < 3) return;
    ASSERT_EQ(h.Turns.size(), 3u) << when;
    EXPECT_EQ(h.Turns[2]["id"], "fresh") << when;
    const Json& fresh = h.Turns[2]["items"];
    // "fresh" gets the even numbers: position 0 is "i0", position 1 is "i2".
    for (size_t k = 0; k < fresh.size(); ++k) ASSERT_EQ(fresh[k]["id"], "i" + std::to_string(2 * k)) << when;
    ExpectIndexOfTurns(h);
  };
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < kItems; ++i) {
      const std::string id = "i" + std::to_string(i);
      const bool run = i % 2 != 0;
      if (run) {
        std::lock_guard hold(mu);
        // Listed before its event is sent, and mu is released in between. A reload can therefore
        // bring the item first, and the event that follows must find it and not add it a second
        // time.
        listed.push_back(id);
      }
      Event("item/completed", {{"threadId", "t"}, {"turnId", run ? "run" : "fresh"},
                               {"item", {{"id", id}, {"type", "agentMessage"}, {"text", "пункт"}}}});
    }
    sent = true;
  });
  int reloads = 0;
  // Reloads go on for as long as events are being sent, so they meet at many different points of a
  // load.
  while (!sent) {
    core_->LoadHistory(Key("t"), true);
    expectRun("reload " + std::to_string(++reloads));
  }
  // Joined before the last load, so that load sees the complete list and the counts below are
  // exact.
  sender.join();
  core_->LoadHistory(Key("t"), true);
  Settle();
  expectRun("at the end");
  const History h = HistoryOf("t");
  ASSERT_EQ(h.Turns.size(), 3u);
  // 300 odd items and "s" make 301 here; "fresh" has the 300 even ones.
  EXPECT_EQ(h.Turns[1]["items"].size(), size_t(kItems / 2 + 1));
  EXPECT_EQ(h.Turns[2]["items"].size(), size_t(kItems / 2));
}

// A turn the server lists that streams through every reload: each load ends
// with the text the deltas brought so far, none lost or doubled, however
// often one lands between the load's plan and its merge.
TEST_F(LiveHistory, ATurnStreamingThroughReloadsKeepsEveryDelta) {
  constexpr int kDeltas = 3000;
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "active"}}}}}});
  agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "run"}, {"status", "inProgress"}}})}});
  std::mutex mu;
  std::string streamed;  // the server's text of "m"
  agent_.Handle("thread/items/list", [&](const Json&) {
    std::lock_guard hold(mu);
    // Newest first, so after the load "s" is at position 0 and "m" at position 1, where expectText
    // looks for it.
    return AgentAnswer::Ok({{"data", Json::array({Entry("run", "m", {{"text", streamed}}), Entry("run", "s")})},
                            {"nextCursor", ""}});
  });
  core_->LoadHistory(Key("t"), true);
  // The text of "run"/"m": the deltas in order, d0;d1;...
  const auto expectText = [&](const std::string& when, int at_least) {
    std::shared_lock lock(core_->Mu);
    const History& h = core_->Histories.at(Key("t"));
    ASSERT_EQ(h.Turns.size(), 1u) << when;
    const Json& items = h.Turns[0]["items"];
    ASSERT_EQ(items.size(), 2u) << when;
    const std::string text = StrAt(items[1], "text");
    std::string want;
    // Builds the expected text until it is as long as the real one and has at least at_least
    // deltas. For "d0;d1;" and 1 it stops at "d0;d1;". A doubled "d0;d0;" differs from that, and a
    // text that lacks deltas already sent comes out shorter than the expected one.
    for (int i = 0; want.size() < text.size() || i < at_least; ++i) want += "d" + std::to_string(i) + ";";
    EXPECT_EQ(text, want) << when;
    ExpectIndexOfTurns(h);
  };
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kDeltas; ++i) {
      // The server's text and the delta's arrival change together: its
      // reply has every delta that came before it.
      const std::string delta = "d" + std::to_string(i) + ";";
      std::lock_guard hold(mu);
      streamed += delta;
      Event("item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "run"}, {"itemId", "m"}, {"delta", delta}});
      // Raised after Event has returned, so the counter covers just those deltas that were handed
      // over.
      sent = i + 1;
    }
  });
  for (int reloads = 1; sent < kDeltas; ++reloads) {
    // Read before the reload: these deltas must be in the text afterwards. Later ones may be there
    // or not, which expectText allows for by following the text's length.
    const int before = sent;
    core_->LoadHistory(Key("t"), true);
    expectText("reload " + std::to_string(reloads), before);
  }
  sender.join();
  core_->LoadHistory(Key("t"), true);
  Settle();
  // With the sender finished and one more load done, the text must hold all 3000 deltas.
  expectText("at the end", kDeltas);
}
}  // namespace
}  // namespace nolt::core::testing
