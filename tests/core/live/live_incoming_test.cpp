/*
 * Checks how the core remembers when an agent's message was first seen. Events go through
 * noteIncomingEvent, which files a time under a key made of the thread's key and the item's id,
 * and returns whether it stored one, the sign that a save is needed. The time is the item's own if
 * it has a usable one, otherwise the clock passed in. The map has a fixed limit, so the later
 * tests fill it directly and then send events to see which entry is dropped. The last test reads
 * the times back as a view would.
 */
#include "core/live/live_incoming.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/core.h"

namespace nolt::core {
namespace {

// A fixed clock, so that a time taken from now can be compared exactly and is newer than the small
// times used as filler.
constexpr int64_t kNow = 1800000000;

// Each test starts with a detached core and an empty state. Tests that loop over cases make a new
// core for each case, because the map would otherwise carry over.
class IncomingTest : public ::testing::Test {
 protected:
  bool note(std::string_view method, const Json& params, int64_t now = kNow) {
    // Exclusive, because noting an event can write to the map.
    std::unique_lock lock(core_->Mu);
    return core_->noteIncomingEvent(key_, method, params, now);
  }
  // The time held for id; -1 when none is.
  int64_t time(const std::string& id) {
    const int64_t* t = core_->state.IncomingMessageTimes.Find(incomingMessageKey(key_, id));
    return t != nullptr ? *t : -1;
  }

  // The length is needed: without it the string would end at the NUL and be just "srv1". Four
  // letters, the NUL and three more make 8.
  const std::string key_ = std::string("srv1\0thr", 8);
  std::unique_ptr<Core> core_ = Core::NewDetached(State{});
};

// The key is the text of a JSON array, so the border between its two parts stays clear whatever
// they contain. The NUL and "<" appear as escapes, and an empty id still gives a valid key.
TEST(IncomingKey, IsAJsonPairWithTheNulEscaped) {
  EXPECT_EQ(incomingMessageKey(std::string("srv1\0thr", 8), "item-1"), R"(["srv1\u0000thr","item-1"])");
  EXPECT_EQ(incomingMessageKey("a<b", ""), R"(["a\u003cb",""])");
}

TEST(IncomingItemTime, ReadsSecondsMillisecondsAndTexts) {
  struct Case {
    Json item;
    int64_t want;
  };
  // createdAt is tried first, and timestamp when that gives nothing above 0. 1700000000123 is
  // taken as milliseconds and loses its last three digits, while 1000000000000 still counts as
  // seconds. Texts are read with their zone, so 13:00:00.5+03:00 is 10:00:00Z with the fraction
  // dropped. An unreadable text or a boolean counts as no time.
  const Case cases[] = {
      {{{"createdAt", 1700000000123}}, 1700000000},
      {{{"createdAt", 1700000000}}, 1700000000},
      {{{"createdAt", 1000000000000}}, 1000000000000},
      {{{"createdAt", "2024-05-01T10:00:00Z"}}, 1714557600},
      {{{"createdAt", "2024-05-01T13:00:00.5+03:00"}}, 1714557600},
      {{{"createdAt", 0}, {"timestamp", 1700000001}}, 1700000001},
      {{{"createdAt", -5}, {"timestamp", "1970-01-01T00:00:01Z"}}, 1},
      {{{"createdAt", "1970-01-01T00:00:00Z"}}, 0},
      {{{"createdAt", "yesterday"}, {"timestamp", 12.7}}, 12},
      {{{"createdAt", true}}, 0},
      {Json::object(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(incomingItemTime(c.item), c.want) << c.item.dump();
}

// The first delta of "m1" fixes its time at kNow; neither a later delta nor the completed item
// with its own createdAt changes it. "m2" is first seen as an item that has a createdAt, so that
// time is stored and not the clock's.
TEST_F(IncomingTest, FirstSightingWinsAndLaterItemsDoNotChangeIt) {
  EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "m1"}, {"delta", "Hel"}}, kNow));
  EXPECT_FALSE(note("item/agentMessage/delta", {{"itemId", "m1"}, {"delta", "lo"}}, kNow + 1));
  EXPECT_FALSE(note("item/completed",
                    {{"item", {{"id", "m1"}, {"type", "agentMessage"}, {"createdAt", 1700000000}}}}, kNow + 5));
  EXPECT_EQ(time("m1"), kNow);
  EXPECT_TRUE(note("item/started", {{"item", {{"id", "m2"}, {"type", "agentMessage"}, {"createdAt", 1700000000}}}}));
  EXPECT_EQ(time("m2"), 1700000000);
}

TEST_F(IncomingTest, ATurnStoresEachNewAnswerOnce) {
  const Json params = {{"turn",
                        {{"id", "t1"},
                         {"items",
                          {{{"id", "a"}, {"type", "agentMessage"}},
                           {{"id", "u"}, {"type", "userMessage"}},
                           {{"id", "b"}, {"type", "agentMessage"}},
                           {{"type", "agentMessage"}},
                           {{"id", ""}, {"type", "agentMessage"}},
                           {{"id", "c"}, {"type", "agentMessage"}}}}}}};
  EXPECT_TRUE(note("turn/completed", params));
  // Of the six items "a", "b" and "c" are stored. The user's message and the two answers with a
  // missing or empty id are passed over.
  EXPECT_EQ(core_->state.IncomingMessageTimes.size(), 3u);
  EXPECT_FALSE(note("turn/completed", params)) << "nothing new, no save asked";
  EXPECT_FALSE(note("item/completed", {{"item", {{"id", "u2"}, {"type", "userMessage"}}}}));
  // The item would qualify, but this method is not one that reports messages.
  EXPECT_FALSE(note("thread/status/changed", {{"item", {{"id", "z"}, {"type", "agentMessage"}}}}));
  EXPECT_FALSE(note("item/agentMessage/delta", {{"delta", "x"}})) << "a delta without an item id";
  EXPECT_EQ(core_->state.IncomingMessageTimes.size(), 3u);
}

// A time held at or below 0 (a document's leftover) is replaced, and the
// eviction order follows the new time; a time above 0 stays.
TEST_F(IncomingTest, HeldTimesAtOrBelowZeroAreReplaced) {
  struct Case {
    const char* name;
    std::optional<int64_t> held;
    bool stored;
    int64_t want;
  };
  const Case cases[] = {
      {"absent", std::nullopt, true, kNow},
      {"zero", 0, true, kNow},
      {"negative", -5, true, kNow},
      {"positive", kNow - 1, false, kNow - 1},
  };
  for (const Case& c : cases) {
    core_ = Core::NewDetached(State{});
    // The map is full, so each store evicts; the filler is older than now.
    for (size_t i = 0; i + 1 < kMaxIncomingTimes; ++i) {
      core_->state.IncomingMessageTimes[incomingMessageKey(key_, "old" + std::to_string(i))] =
          static_cast<int64_t>(1000 + i);
    }
    if (c.held) core_->state.IncomingMessageTimes[incomingMessageKey(key_, "m")] = *c.held;
    EXPECT_EQ(note("item/agentMessage/delta", {{"itemId", "m"}}), c.stored) << c.name;
    EXPECT_EQ(time("m"), c.want) << c.name;
    // These two events drop the oldest entries. Had "m" kept its old rank of 0 or -5 after its
    // time was replaced, it would be the first to go.
    EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "n"}})) << c.name;
    EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "p"}})) << c.name;
    EXPECT_EQ(core_->state.IncomingMessageTimes.size(), kMaxIncomingTimes) << c.name;
    EXPECT_EQ(time("m"), c.want) << c.name << ": the replaced time is not the oldest";
  }
}

// The filler times run upwards from 1000, so "old0" is the oldest and "old1", at 1001, is next
// once it has gone.
TEST_F(IncomingTest, TheMapStaysAt4096DroppingTheOldest) {
  for (size_t i = 0; i < kMaxIncomingTimes; ++i) {
    core_->state.IncomingMessageTimes[incomingMessageKey(key_, "old" + std::to_string(i))] =
        static_cast<int64_t>(1000 + i);
  }
  EXPECT_TRUE(note("item/started", {{"item", {{"id", "new"}, {"type", "agentMessage"}}}}));
  EXPECT_EQ(core_->state.IncomingMessageTimes.size(), kMaxIncomingTimes);
  EXPECT_EQ(core_->state.IncomingMessageTimes.Find(incomingMessageKey(key_, "old0")), nullptr);
  EXPECT_EQ(time("new"), kNow);

  // A new entry that ties with the oldest is the one removed.
  EXPECT_TRUE(note("item/started", {{"item", {{"id", "tie"}, {"type", "agentMessage"}, {"createdAt", 1001}}}}));
  // The event returned true although its entry did not stay. By key order "old1" would go before
  // "tie", so on a tie with the oldest the new entry is the one that yields.
  EXPECT_EQ(core_->state.IncomingMessageTimes.size(), kMaxIncomingTimes);
  EXPECT_EQ(core_->state.IncomingMessageTimes.Find(incomingMessageKey(key_, "tie")), nullptr);
  EXPECT_NE(core_->state.IncomingMessageTimes.Find(incomingMessageKey(key_, "old1")), nullptr);
}

TEST_F(IncomingTest, EachEvictionDropsTheOldestEvenAfterTheMapWasEditedDirectly) {
  auto has = [&](const std::string& id) {
    return core_->state.IncomingMessageTimes.Find(incomingMessageKey(key_, id)) != nullptr;
  };
  for (size_t i = 0; i < kMaxIncomingTimes; ++i) {
    core_->state.IncomingMessageTimes[incomingMessageKey(key_, "old" + std::to_string(i))] =
        static_cast<int64_t>(1000 + i);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "n" + std::to_string(i)}}));
  EXPECT_FALSE(has("old0") || has("old1") || has("old2"));
  EXPECT_TRUE(has("old3"));
  // The same number of entries, but one of them replaced behind the core's back.
  core_->state.IncomingMessageTimes.erase(incomingMessageKey(key_, "old3"));
  // One entry out and one in leaves the size as it was, so a remembered order cannot be judged by
  // the size alone. With the time 5 this entry is now the oldest and has to go next.
  core_->state.IncomingMessageTimes[incomingMessageKey(key_, "older")] = 5;
  EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "n3"}}));
  EXPECT_FALSE(has("older"));
  EXPECT_TRUE(has("old4"));
  // After "older" the order goes on where it was: "old4", at 1004, is the oldest left.
  EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "n4"}}));
  EXPECT_FALSE(has("old4"));
  EXPECT_EQ(core_->state.IncomingMessageTimes.size(), kMaxIncomingTimes);
}

// Among the oldest of equal times the first key goes, whether the order was
// kept or had to be found again after an edit behind the core's back.
TEST_F(IncomingTest, TiesAmongTheOldestGoInKeyOrder) {
  const struct {
    const char* name;
    const char* added;  // put in directly in place of "old1", at the same time
    const char* gone;
  } cases[] = {{"kept order", nullptr, "old1"}, {"after an edit", "a-older", "a-older"}};
  for (const auto& c : cases) {
    core_ = Core::NewDetached(State{});
    auto& times = core_->state.IncomingMessageTimes;
    // All times are equal, so the key alone decides. Keys compare as text: "old0", "old1",
    // "old10", and so on.
    for (size_t i = 0; i < kMaxIncomingTimes; ++i) times[incomingMessageKey(key_, "old" + std::to_string(i))] = 1000;
    EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "first"}})) << c.name;
    EXPECT_EQ(times.Find(incomingMessageKey(key_, "old0")), nullptr) << c.name;
    if (c.added) {
      // "a-older" sorts before every "old" key, so it goes next, though it was added last.
      times.erase(incomingMessageKey(key_, "old1"));
      times[incomingMessageKey(key_, c.added)] = 1000;
    }
    EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "second"}})) << c.name;
    EXPECT_EQ(times.Find(incomingMessageKey(key_, c.gone)), nullptr) << c.name;
    // "old10" would be next in line after "old1", so its presence shows that just one entry was
    // dropped.
    for (const char* kept : {"old10", "first", "second"}) {
      EXPECT_NE(times.Find(incomingMessageKey(key_, kept)), nullptr) << c.name << ": " << kept;
    }
    EXPECT_EQ(times.size(), kMaxIncomingTimes) << c.name;
  }
}

TEST_F(IncomingTest, ViewTimeFallsBackToTheItemsOwn) {
  core_->state.IncomingMessageTimes[incomingMessageKey(key_, "seen")] = 42;
  core_->state.IncomingMessageTimes[incomingMessageKey(key_, "zero")] = 0;
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->IncomingMessageTime(key_, {{"id", "seen"}, {"createdAt", 7}}), 42);
  // A held 0 counts as no time, so the item's createdAt is used.
  EXPECT_EQ(core_->IncomingMessageTime(key_, {{"id", "zero"}, {"createdAt", 7}}), 7);
  EXPECT_EQ(core_->IncomingMessageTime(key_, {{"id", "loaded"}}), 0);
  // An id that is not a string finds no entry, and the item's timestamp is used.
  EXPECT_EQ(core_->IncomingMessageTime(key_, {{"id", 3}, {"timestamp", 9}}), 9);
}

}  // namespace
}  // namespace nolt::core
