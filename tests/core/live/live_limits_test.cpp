// Limits on what the agent's events may make the program hold: a dialogue's
// live model (with its note and the load that replaces it), the dialogues
// named only by events, and the requests waiting for the user.
#include <algorithm>
#include <shared_mutex>

#include "core/core_live_fixture.h"
#include "core/live/live_history.h"
#include "core/live/live_turns.h"
#include "support/deep_json.h"
#include "support/small_stack.h"

namespace nolt::core::testing {
namespace {

class LiveLimits : public LiveTest {
 protected:
  // A notification whose params are given as JSON text (large members are
  // copied, not written out).
  bool RawEvent(const std::string& method, std::string params) {
    rpc::Message m;
    m.Method = method;
    m.Params = RawJson::FromValid(std::move(params));
    return LiveTestPeer::Event(*core_, kServer, 1, client_, m);
  }
  size_t LogLines(std::string_view part) {
    std::shared_lock lock(core_->Mu);
    return static_cast<size_t>(std::count_if(core_->Log.begin(), core_->Log.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

// Items whose members are far beyond the streamed text: 34 tool calls of
// 8 MiB arguments. The dialogue keeps what fits 256 MiB, ends with one note,
// takes nothing more from any event, and the next load puts the server's
// turns in place of the live ones.
TEST_F(LiveLimits, LiveModelStopsAtItsLimitWithOneNoteAndTheNextLoadReplacesIt) {
  AddThread("t", {{"status", {{"type", "idle"}}}});
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "idle"}}}}}});
  agent_.Result("thread/turns/list", {{"data", Json::array({{{"id", "u0"}, {"status", "completed"}}})}});
  const Json server_item = {{"id", "s"}, {"type", "agentMessage"}, {"text", "с сервера"}};
  agent_.Result("thread/items/list",
                {{"data", Json::array({{{"turnId", "u0"}, {"item", server_item}}})}, {"nextCursor", Json()}});
  core_->LoadHistory(Key("t"), false);
  ASSERT_TRUE(HistoryOf("t").Loaded);

  const std::string big(size_t{8} << 20, 'x');
  for (int i = 0; i < 34; ++i) {
    ASSERT_TRUE(RawEvent("item/completed", R"({"threadId":"t","turnId":"u","item":{"id":"c)" + std::to_string(i) +
                                               R"(","type":"dynamicToolCall","arguments":")" + big + R"("}})"));
  }
  const auto shape = [&] {
    std::shared_lock lock(core_->Mu);
    const History& h = core_->Histories.at(Key("t"));
    std::vector<size_t> sizes;
    for (const Json& turn : h.Turns) sizes.push_back(turn["items"].size());
    return sizes;
  };
  {
    std::shared_lock lock(core_->Mu);
    const History& h = core_->Histories.at(Key("t"));
    ASSERT_EQ(h.Turns.size(), 2u);
    const Json& items = h.Turns[1]["items"];
    EXPECT_TRUE(h.liveFull);
    EXPECT_LT(items.size(), 34u);
    int64_t held = 0;
    for (const Json& turn : h.Turns) held += heldBytes(turn);
    EXPECT_LE(held, kMaxDialogueLive + (int64_t{1} << 20));
    EXPECT_EQ(StrAt(items.back(), "text"), kLiveFullNote);
    const auto notes =
        std::count_if(items.begin(), items.end(), [](const Json& i) { return StrAt(i, "text") == kLiveFullNote; });
    EXPECT_EQ(notes, 1);
  }
  const std::vector<size_t> full = shape();
  // Every way an event adds to the dialogue, once it is full.
  const Json item = {{"id", "n"}, {"type", "agentMessage"}};
  const Json after[][2] = {
      {"item/started", {{"threadId", "t"}, {"turnId", "u"}, {"item", item}}},
      {"item/started", {{"threadId", "t"}, {"turnId", "v"}, {"item", item}}},
      {"item/agentMessage/delta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "d"}, {"delta", "x"}}},
      {"item/commandExecution/outputDelta", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "c0"}, {"delta", "x"}}},
      {"error", {{"threadId", "t"}, {"turnId", "w"}, {"willRetry", true}, {"error", {{"message", "сбой"}}}}},
      {"turn/diff/updated", {{"threadId", "t"}, {"turnId", "x"}, {"diff", "d"}}},
  };
  for (const auto& [method, params] : after) ASSERT_TRUE(Event(Str(method), params)) << method;
  EXPECT_EQ(shape(), full);
  {
    std::shared_lock lock(core_->Mu);
    const History& h = core_->Histories.at(Key("t"));
    EXPECT_FALSE(h.Turns[1]["items"][0].contains("aggregatedOutput"));
    for (const char* turn : {"v", "w", "x"}) EXPECT_FALSE(h.turnRevisions.contains(turn)) << turn;
  }

  // The next load (as opening the dialogue asks for) reads the server again
  // although the history was current, and its turns replace the live ones.
  const size_t resumes = agent_.Calls("thread/resume").size();
  core_->LoadHistory(Key("t"), false);
  EXPECT_EQ(agent_.Calls("thread/resume").size(), resumes + 1);
  std::shared_lock lock(core_->Mu);
  const History& h = core_->Histories.at(Key("t"));
  ASSERT_EQ(h.Turns.size(), 1u);
  EXPECT_EQ(h.Turns[0]["items"][0]["text"], "с сервера");
  EXPECT_FALSE(h.liveFull);
  EXPECT_EQ(h.liveBytes, 0);
}

// A load that brings no turns keeps the live ones, and they still count: a
// server answering so cannot make room for more without end.
TEST_F(LiveLimits, LiveTurnsKeptByALoadStillCount) {
  AddThread("t", {{"status", {{"type", "idle"}}}});
  agent_.Result("thread/resume", {{"thread", {{"id", "t"}, {"status", {{"type", "idle"}}}}}});
  agent_.Result("thread/turns/list", {{"data", Json::array()}});
  agent_.Result("thread/items/list", {{"data", Json::array()}, {"nextCursor", Json()}});
  const Json item = {{"id", "a"}, {"type", "agentMessage"}, {"text", std::string(1000, 'z')}};
  ASSERT_TRUE(Event("item/completed", {{"threadId", "t"}, {"turnId", "u"}, {"item", item}}));
  core_->LoadHistory(Key("t"), false);
  std::shared_lock lock(core_->Mu);
  const History& h = core_->Histories.at(Key("t"));
  ASSERT_TRUE(h.Loaded);
  ASSERT_EQ(h.Turns.size(), 1u);
  EXPECT_EQ(h.liveBytes, heldBytes(h.Turns[0]));
}

// A small item takes a few hundred bytes of the limit: the 50,000 items of a
// long turn stay far inside it.
TEST_F(LiveLimits, SmallItemsTakeLittleOfTheLimit) {
  AddThread("t");
  for (int i = 0; i < 2'000; ++i) {
    const Json item = {{"id", "i" + std::to_string(i)}, {"type", "agentMessage"}, {"text", "строка ответа"}};
    ASSERT_TRUE(Event("item/completed", {{"threadId", "t"}, {"turnId", "u"}, {"item", item}}));
  }
  std::shared_lock lock(core_->Mu);
  const History& h = core_->Histories.at(Key("t"));
  EXPECT_FALSE(h.liveFull);
  EXPECT_EQ(h.Turns.at(0)["items"].size(), 2'000u);
  EXPECT_LT(h.liveBytes * 25, kMaxDialogueLive / 10);  // 50,000 such items: under a tenth
}

// 10,000 dialogues named only by events fill what a server may add that way;
// then thread/started, thread/archived and per-dialogue events of new ids are
// passed over with one log line, while listed dialogues go on.
TEST_F(LiveLimits, DialoguesNamedOnlyByEventsAreBounded) {
  AddThread("listed");
  for (int i = 0; i < 10'000; ++i) {
    const Json params = {{"threadId", "e" + std::to_string(i)}, {"status", {{"type", "idle"}}}};
    ASSERT_TRUE(Event("thread/status/changed", params));
  }
  ASSERT_TRUE(Event("thread/started", {{"thread", {{"id", "n1"}, {"cwd", "/srv/n1"}}}}));
  ASSERT_TRUE(Event("thread/archived", {{"threadId", "n2"}}));
  ASSERT_TRUE(Event("item/started", {{"threadId", "n3"}, {"turnId", "u"}, {"item", {{"id", "a"}}}}));
  ASSERT_TRUE(Event("turn/diff/updated", {{"threadId", "n4"}, {"turnId", "u"}, {"diff", "d"}}));
  ASSERT_TRUE(Event("item/started", {{"threadId", "listed"}, {"turnId", "u"}, {"item", {{"id", "a"}}}}));
  EXPECT_EQ(LogLines("новые диалоги из событий пропускаются"), 1u);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Histories.size(), 10'001u);
  EXPECT_FALSE(core_->Threads.contains(Key("n1")));
  EXPECT_FALSE(core_->Archived.contains(Key("n2")));
  for (const char* id : {"n1", "n2", "n3", "n4"}) EXPECT_FALSE(core_->Histories.contains(Key(id))) << id;
  EXPECT_EQ(core_->Histories.at(Key("listed")).Turns.size(), 1u);
  EXPECT_TRUE(core_->state.Servers[0].Projects.empty());
}

// At most 64 requests wait per server and none carries more than 4 MiB: a
// further one, and an oversized repeat, are refused at once with a log line.
TEST_F(LiveLimits, PendingRequestsAreBoundedAndTheRestRefused) {
  const std::string method(kMethodToolUserInput);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(AgentRequest(std::to_string(i), method, {{"threadId", "t"}}));
  ASSERT_TRUE(AgentRequest("100", method, {{"threadId", "t"}}));
  ASSERT_TRUE(AgentRequest("0", method, {{"threadId", "t"}, {"questions", std::string(size_t{5} << 20, 'q')}}));
  ASSERT_TRUE(AgentRequest("7", method, {{"threadId", "t"}, {"questions", "ещё раз"}}));  // a repeat is taken
  ASSERT_TRUE(agent_.WaitFrames(2));
  Settle();
  std::map<std::string, Json> refused;
  for (const Json& f : agent_.Answers()) refused[WriteJson(f["id"])] = f["error"];
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused.contains("100"));
  EXPECT_TRUE(refused.contains("0"));
  EXPECT_EQ(LogLines("запросы агента отклоняются"), 1u);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Requests.size(), 64u);
  for (const auto& [key, r] : core_->Requests) {
    if (r.ID.str() == "0") {
      EXPECT_FALSE(r.Params.contains("questions"));
    }
    if (r.ID.str() == "7") {
      EXPECT_EQ(r.Params["questions"], "ещё раз");
    }
  }
}

// The sizes of values nested far deeper than the parser allows, counted on a
// small stack.
TEST(LiveSizes, DeepValuesAreCountedOnASmallStack) {
  constexpr int64_t kDeep = 100'000;
  const Json arrays = nolt::testing::DeepJson(kDeep, false, "x");
  const Json objects = nolt::testing::DeepJson(kDeep, true, "x");
  constexpr int64_t kValue = sizeof(Json);
  constexpr int64_t kText = sizeof(std::string);
  nolt::testing::OnSmallStack([&] {
    EXPECT_EQ(heldBytes(arrays), (kDeep + 1) * kValue + kText + 1);
    EXPECT_EQ(heldBytes(objects), (kDeep + 1) * kValue + kDeep * (kText + 1) + kText + 1);
    EXPECT_EQ(approxSize(arrays), 1);            // the leaf "x"
    EXPECT_EQ(approxSize(objects), kDeep + 1);  // and each name "k"
  });
}

}  // namespace
}  // namespace nolt::core::testing
