// The thread store's dense facts and time order against the records they are
// read from, after each kind of writer of the dialogues: list pages, the
// dialogue events, turns, archive and unarchive, a new dialogue, a write not
// yet announced, and a server removed.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <shared_mutex>
#include <utility>

#include "core/core_live_fixture.h"

namespace nolt::core::testing {
namespace {

Json Dialogue(const std::string& id, const std::string& cwd, int64_t updated, const char* status = "idle") {
  return {{"id", id}, {"cwd", cwd}, {"updatedAt", updated}, {"status", {{"type", status}}}};
}

class ThreadStoreTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    agent_.Result("nolt/general/path", {{"path", "/home/u"}});
    agent_.Result("thread/loaded/list", {{"data", Json::array()}});
    agent_.Result("thread/archive", Json::object());
    agent_.Handle("thread/list", [this](const Json& p) {
      std::lock_guard lock(listMu_);
      return AgentAnswer::Ok({{"data", p.contains("archived") ? Json::array() : page_}, {"nextCursor", Json()}});
    });
  }
  void Page(Json page) {
    std::lock_guard lock(listMu_);
    page_ = std::move(page);
  }
  // The facts in the store's order, each against its record, in the order a
  // stable sort of the map by updatedAt (newest first) gives; numbers unique.
  void ExpectFactsOfTheRecords() {
    std::shared_lock lock(core_->Mu);
    const ThreadStore& store = core_->Threads;
    std::vector<std::pair<int64_t, const Thread*>> want;
    for (const auto& [key, t] : store) want.emplace_back(t.Data.UpdatedAt(), &t);
    std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    const std::vector<const ThreadFacts*>& got = store.Ordered();
    ASSERT_EQ(got.size(), want.size());
    std::set<uint64_t> numbers;
    for (size_t i = 0; i < got.size(); ++i) {
      const ThreadFacts& f = *got[i];
      const Thread& t = *want[i].second;
      SCOPED_TRACE(t.Key());
      EXPECT_EQ(f.thread(), &t);
      EXPECT_EQ(f.key(), t.Key());
      // The store's key is the one copy the dialogue's other tables share.
      EXPECT_EQ(f.key().data(), SharedText(t.Key()).view().data());
      EXPECT_EQ(f.updatedAt, t.Data.UpdatedAt());
      EXPECT_EQ(f.looseUpdatedAt, t.Data.LooseUpdatedAt());
      EXPECT_EQ(f.active, t.Data.Active());
      EXPECT_EQ(f.claude, t.Runtime == kClaudeRuntime);
      EXPECT_EQ(store.Projects().at(f.project), ProjectKey(t.ServerID, t.Data.Folder()));
      numbers.insert(f.number);
    }
    EXPECT_EQ(numbers.size(), got.size());
  }
  // The number the store gave a dialogue; 0 when it holds none.
  uint64_t NumberOf(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    for (const ThreadFacts* f : core_->Threads.Ordered()) {
      if (f->key() == Key(id)) return f->number;
    }
    return 0;
  }

  std::mutex listMu_;
  Json page_ = Json::array();
};

TEST_F(ThreadStoreTest, FactsFollowEveryWriter) {
  using Step = std::function<void()>;
  auto event = [this](const char* method, Json params) { return [=, this] { ASSERT_TRUE(Event(method, params)); }; };
  auto turn = [](const std::string& thread, const char* id, const char* status) {
    return Json{{"threadId", thread}, {"turn", {{"id", id}, {"status", status}}}};
  };
  struct Case {
    const char* what;
    Step step;
  };
  const Case cases[] = {
      {"a list page", [this] {
         // Ties of time in key order, a number text as the time, no folder.
         Page(Json::array({Dialogue("a", "/srv/one", 50), Dialogue("b", "/srv/two", 50, "active"),
                           Dialogue("c", "/srv/one", 70), Json{{"id", "d"}, {"updatedAt", "60"}}}));
         ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
       }},
      {"the next page moves, renews and drops",
       [this] {
         Page(Json::array({Dialogue("a", "/srv/two", 90), Dialogue("b", "/srv/two", 50), Dialogue("d", "/srv/one", 10)}));
         ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
       }},
      {"a dialogue started", event("thread/started", {{"thread", Dialogue("e", "/srv/three", 95)}})},
      {"its status changes", event("thread/status/changed", {{"threadId", "e"}, {"status", {{"type", "active"}}}})},
      {"renamed", event("thread/name/updated", {{"threadId", "b"}, {"threadName", "Новое имя"}})},
      {"a turn starts", event("turn/started", {{"threadId", "d"}, {"turn", {{"id", "u1"}, {"status", "inProgress"}}}})},
      {"the turn ends", event("turn/completed", turn("d", "u1", "completed"))},
      {"deleted", event("thread/deleted", {{"threadId", "b"}})},
      {"archived by an event", event("thread/archived", {{"threadId", "a"}})},
      {"archived here", [this] { ASSERT_TRUE(core_->Archive(Key("e"))); }},
      {"unarchived here", [this] {
         agent_.Result("thread/unarchive", {{"thread", Dialogue("e", "/srv/four", 120)}});
         ASSERT_TRUE(core_->Unarchive(Key("e")));
       }},
      {"a new dialogue", [this] {
         agent_.Result("thread/start", {{"thread", Dialogue("f", "/srv/one", 100)}});
         ASSERT_TRUE(core_->NewTaskThread(kServer, "/srv/one", "", 0));
       }},
      {"written and not yet announced", [this] {
         std::unique_lock lock(core_->Mu);
         core_->Threads.at(Key("f")).Data.Set("updatedAt", 5);
         Thread& g = core_->Threads[Key("g")];
         g.ServerID = kServer;
         g.Data = Dialogue("g", "/srv/one", 200);
       }},
      {"a page that lists nothing", [this] {
         Page(Json::array());
         ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.step();
    ExpectFactsOfTheRecords();
  }
}

TEST_F(ThreadStoreTest, ARecordKeepsItsNumberUntilItLeaves) {
  AddThread("a", Dialogue("a", "/srv/one", 10));
  AddThread("b", Dialogue("b", "/srv/one", 20));
  const uint64_t a = NumberOf("a");
  ASSERT_NE(a, 0u);
  ASSERT_TRUE(Event("thread/status/changed", {{"threadId", "a"}, {"status", {{"type", "active"}}}}));
  ASSERT_TRUE(Event("turn/started", {{"threadId", "a"}, {"turn", {{"id", "u"}, {"status", "inProgress"}}}}));
  EXPECT_EQ(NumberOf("a"), a);
  // Gone and back: another record, another number; none given twice.
  ASSERT_TRUE(Event("thread/deleted", {{"threadId", "a"}}));
  EXPECT_EQ(NumberOf("a"), 0u);
  ASSERT_TRUE(Event("thread/started", {{"thread", Dialogue("a", "/srv/one", 30)}}));
  EXPECT_NE(NumberOf("a"), a);
  EXPECT_NE(NumberOf("a"), NumberOf("b"));
  ExpectFactsOfTheRecords();
}

TEST_F(ThreadStoreTest, ARemovedServerTakesItsFacts) {
  AddThread("a", Dialogue("a", "/srv/one", 10));
  AddThread("b", Dialogue("b", "/srv/two", 20, "active"));
  {
    std::unique_lock lock(core_->Mu);
    Thread other;
    other.ServerID = "s2";
    other.Data = Dialogue("x", "/srv/one", 15);
    core_->Threads[other.Key()] = std::move(other);
    core_->changed(false);
  }
  core_->Remove(kServer);
  ExpectFactsOfTheRecords();
  std::shared_lock lock(core_->Mu);
  ASSERT_EQ(core_->Threads.Ordered().size(), 1u);
  EXPECT_EQ(core_->Threads.Ordered()[0]->key(), ThreadKey("s2", "x"));
}

TEST_F(ThreadStoreTest, ProjectsNoDialogueNamesAreReclaimed) {
  AddThread("a", Dialogue("a", "/srv/one", 10));
  AddThread("b", Dialogue("b", "/srv/two", 20));
  // A dialogue moving through many folders, and folders whose last
  // dialogue leaves, keep no index behind.
  for (int i = 0; i < 300; ++i) {
    std::unique_lock lock(core_->Mu);
    core_->Threads.at(Key("a")).Data.Set("cwd", "/srv/f" + std::to_string(i));
    core_->changed(false);
  }
  ASSERT_TRUE(Event("thread/started", {{"thread", Dialogue("c", "/srv/three", 30)}}));
  ASSERT_TRUE(Event("thread/deleted", {{"threadId", "c"}}));
  ExpectFactsOfTheRecords();
  std::shared_lock lock(core_->Mu);
  EXPECT_LE(core_->Threads.Projects().size(), 64u);
}

// Every way to write the store, thousands of times over a few thousand keys
// (the table of the facts grows, wraps and empties), against a plain map of
// the updatedAt each key holds: the time order, each record's facts and its
// number for as long as it stays.
TEST(ThreadStoreOperations, AgreeWithAPlainMap) {
  ThreadStore store;
  std::map<std::string, int64_t> want;           // key -> updatedAt
  std::map<std::string, uint64_t> numbers;       // key -> its number while it stays
  std::set<uint64_t> given;
  std::mt19937 rng(7);
  auto record = [](int64_t updated) {
    Thread t;
    t.ServerID = "s";
    t.Data = Json{{"id", "x"}, {"cwd", "/p" + std::to_string(updated % 3)}, {"updatedAt", updated}};
    return t;
  };
  auto check = [&] {
    const std::vector<const ThreadFacts*>& got = store.Ordered();
    std::vector<std::pair<int64_t, std::string>> order;
    for (const auto& [key, updated] : want) order.emplace_back(-updated, key);
    std::sort(order.begin(), order.end());
    ASSERT_EQ(got.size(), order.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const ThreadFacts& f = *got[i];
      const std::string& key = order[i].second;
      ASSERT_EQ(f.key(), key) << i;
      ASSERT_EQ(f.updatedAt, -order[i].first);
      ASSERT_EQ(f.thread(), &std::as_const(store).at(key));
      ASSERT_EQ(store.Projects().at(f.project), ProjectKey("s", "/p" + std::to_string(f.updatedAt % 3)));
      auto [at, fresh] = numbers.try_emplace(key, f.number);
      if (fresh) {
        ASSERT_TRUE(given.insert(f.number).second) << key;
      } else {
        ASSERT_EQ(at->second, f.number) << key;
      }
    }
  };
  // Phases: growing, churning, emptying, growing again.
  const int weights[][4] = {{8, 1, 1, 1}, {3, 3, 2, 2}, {1, 8, 1, 0}, {8, 1, 1, 1}};
  for (const auto& w : weights) {
    std::discrete_distribution<int> op({double(w[0]), double(w[1]), double(w[2]), double(w[3])});
    for (int step = 0; step < 6000; ++step) {
      const std::string key = ThreadKey("s", "t" + std::to_string(rng() % 4000));
      const int64_t updated = int64_t(rng() % 300);
      switch (op(rng)) {
        case 0:  // a write through the reference the store hands out
          if (const auto way = rng() % 3; way == 0) {
            store[key] = record(updated);
          } else if (way == 1) {
            // A node made apart goes in, or comes back with the record held
            // at its key, which is written through the place given.
            ThreadMap made;
            auto r = store.insert(made.extract(made.emplace(SharedText(key), record(updated)).first));
            if (!r.inserted) r.position->second.Data = record(updated).Data;
          } else if (auto it = store.find(key); it != store.end()) {
            it->second.Data = record(updated).Data;
          } else {
            store.emplace(key, record(updated));
          }
          want[key] = updated;
          break;
        case 1:  // erased
          EXPECT_EQ(store.erase(key), want.erase(key));
          numbers.erase(key);
          break;
        case 2:  // extracted, and put back written
          if (auto node = store.extract(key); !node.empty()) {
            node.mapped() = record(updated);
            EXPECT_TRUE(store.insert(std::move(node)).inserted);
            want[key] = updated;
            numbers.erase(key);
          }
          break;
        case 3:
          store.Settle();
          break;
      }
      if (step % 97 == 0) ASSERT_NO_FATAL_FAILURE(check());
    }
    ASSERT_NO_FATAL_FAILURE(check());
  }
  EXPECT_GT(given.size(), 4000u);
}

// Bursts of writes between two announcements in a large store: a few, more
// than a thousand (a long list's pages merged at one take: the noted records
// are read) and more than half the store (every record is read), each read
// back in order with every record's number kept.
TEST(ThreadStoreOperations, BurstsOfWritesAreReadInOrder) {
  ThreadStore store;
  auto record = [](int64_t updated) {
    Thread t;
    t.ServerID = "s";
    t.Data = Json{{"id", "x"}, {"cwd", "/p"}, {"updatedAt", updated}};
    return t;
  };
  constexpr int kRecords = 6000;
  for (int i = 0; i < kRecords; ++i) store.emplace(ThreadKey("s", "t" + std::to_string(i)), record(i));
  store.Settle();
  std::map<std::string, uint64_t> numbers;
  for (const ThreadFacts* f : store.Ordered()) numbers[std::string(f->key())] = f->number;
  int64_t next = kRecords;
  for (const int burst : {3, 1500, 4000}) {
    for (int i = 0; i < burst; ++i) {
      store.find(ThreadKey("s", "t" + std::to_string((i * 7) % kRecords)))->second.Data = record(next++).Data;
    }
    store.Settle();
    const std::vector<const ThreadFacts*>& got = store.Ordered();
    ASSERT_EQ(got.size(), size_t(kRecords)) << burst;
    for (size_t i = 0; i + 1 < got.size(); ++i) ASSERT_GT(got[i]->updatedAt, got[i + 1]->updatedAt) << burst << " at " << i;
    for (const ThreadFacts* f : got) {
      ASSERT_EQ(f->updatedAt, f->thread()->Data.UpdatedAt());
      ASSERT_EQ(f->number, numbers.at(std::string(f->key())));
    }
  }
}

}  // namespace
}  // namespace nolt::core::testing
