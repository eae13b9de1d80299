// The thread store's dense facts and time order against the records they are
// read from, after each kind of writer of the dialogues: list pages, the
// dialogue events, turns, archive and unarchive, a new dialogue, a write not
// yet announced, and a server removed.
#include <algorithm>
#include <set>
#include <shared_mutex>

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
      EXPECT_EQ(f.thread, &t);
      EXPECT_EQ(*f.key, t.Key());
      // The store's key is the one copy the dialogue's other tables share.
      EXPECT_EQ(f.key, &SharedText(t.Key()).str());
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
      if (*f->key == Key(id)) return f->number;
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
  EXPECT_EQ(*core_->Threads.Ordered()[0]->key, ThreadKey("s2", "x"));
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

}  // namespace
}  // namespace nolt::core::testing
