// Refreshes against a scripted agent: paged lists merged and pruned, the
// repeated cursor, the general folder, subscriptions with at most four calls
// in flight, and the archive pass with its spacing and moves.
#include <algorithm>
#include <atomic>
#include <set>
#include <shared_mutex>
#include <thread>

#include "core/core_live_fixture.h"

namespace nolt::core::testing {
namespace {

Json Dialogue(const std::string& id, Json extra = Json::object()) {
  Json d = {{"id", id}, {"cwd", "/srv/" + id}, {"updatedAt", 1}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

class LiveRefresh : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    agent_.Result("nolt/general/path", {{"path", "/home/u"}});
    agent_.Result("thread/loaded/list", {{"data", Json::array()}});
    Archive({});
  }
  // The live list in pages; each page names the next by "p<n>".
  void List(std::vector<std::vector<Json>> pages, bool repeat_last = false) {
    agent_.Handle("thread/list", [this, pages, repeat_last](const Json& p) {
      if (p.contains("archived")) return archive_(p);
      const std::string cursor = StrAt(p, "cursor");
      const size_t n = cursor.empty() ? 0 : std::stoul(cursor.substr(1));
      Json data = Json::array();
      for (const Json& d : pages[n]) data.push_back(d);
      std::string next = n + 1 < pages.size() ? "p" + std::to_string(n + 1) : "";
      if (repeat_last && n + 1 == pages.size()) next = "p" + std::to_string(n);
      return AgentAnswer::Ok({{"data", data}, {"nextCursor", next.empty() ? Json() : Json(next)}});
    });
  }
  void Archive(std::vector<Json> records) {
    archive_ = [records](const Json&) {
      Json data = Json::array();
      for (const Json& r : records) data.push_back(r);
      return AgentAnswer::Ok({{"data", data}, {"nextCursor", Json()}});
    };
  }
  int ArchiveReads() {
    int n = 0;
    for (const Json& p : agent_.Calls("thread/list")) n += p.contains("archived");
    return n;
  }
  std::function<AgentAnswer(const Json&)> archive_;
};

TEST_F(LiveRefresh, PagesAreMergedAndDeletedDialoguesPruned) {
  AddThread("deleted");
  AddThread("mine-new");
  AddThread("kept", {{"preview", "Превью"}});
  AddThread("named", {{"name", "Имя"}});
  {
    std::unique_lock lock(core_->Mu);
    core_->localNew[Key("mine-new")] = clock_.Now();
  }
  List({{Dialogue("kept", {{"name", ""}, {"preview", ""}}), Dialogue("named", {{"name", " "}}), Dialogue("a")},
        {Dialogue("b"), {{"id", ""}}}});
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  Settle();
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(core_->Threads.contains(Key("deleted")));
  EXPECT_TRUE(core_->Threads.contains(Key("mine-new")));  // made here moments ago
  EXPECT_TRUE(core_->Threads.contains(Key("a")));
  EXPECT_TRUE(core_->Threads.contains(Key("b")));
  EXPECT_EQ(core_->Threads.at(Key("named")).Data["name"], "Имя");
  EXPECT_EQ(core_->Threads.at(Key("kept")).Data["preview"], "Превью");
  const Server& s = core_->state.Servers[0];
  EXPECT_EQ(s.GeneralPath, "/home/u");
  EXPECT_EQ(s.Projects, (std::vector<std::string>{"/srv/kept", "/srv/named", "/srv/a", "/srv/b"}));
  EXPECT_NE(core_->hosts.at(kServer)->SyncedAt, TimePoint{});
  // The first page waited for the general folder.
  const auto frames = agent_.Frames();
  EXPECT_EQ(StrAt(frames.at(0), "method"), "nolt/general/path");
}

// A page notes the dialogues it brought or changed, the pruning those it
// removed: nothing when the list has no news; the pruning's change, the
// last of the read, is the one drawn at once.
TEST_F(LiveRefresh, AListNotesTheDialoguesItChangedAlone) {
  List({{Dialogue("a"), Dialogue("b")}});
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  Settle();
  struct Case {
    const char* what;
    std::vector<Json> page;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"no news", {Dialogue("a"), Dialogue("b")}, {}},
      {"one changed, one new",
       {Dialogue("a"), Dialogue("b", {{"updatedAt", 7}}), Dialogue("c", {{"cwd", "/srv/a"}})},
       {Key("b"), Key("c")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddThread("gone", {{"cwd", "/srv/a"}});
    const uint64_t rev0 = core_->Rev;
    List({c.page});
    ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
    std::vector<std::vector<std::string>> notes;
    {
      std::shared_lock lock(core_->Mu);
      ASSERT_FALSE(core_->changeNotes.empty());
      ASSERT_LE(core_->changeNotes.front().rev, rev0 + 1);
      for (const auto& note : core_->changeNotes) {
        if (note.rev <= rev0 || note.rev > rev0 + 2) continue;
        EXPECT_TRUE(note.dialogues) << note.rev;
        notes.emplace_back(note.keys.begin(), note.keys.end());
      }
    }
    EXPECT_EQ(notes, (std::vector<std::vector<std::string>>{c.listed, {Key("gone")}}));
    // The pruning's change ends the read: it is drawn at once, the page's is not.
    EXPECT_EQ(core_->PromptRev.load(), rev0 + 2);
    Settle();
  }
}

// While a frame holds Mu the list reads on, and the pages that came
// meanwhile are merged together once it is free, with one change.
TEST_F(LiveRefresh, PagesReadWhileMuIsHeldAreMergedTogether) {
  agent_.Handle("nolt/general/path", [](const Json&) { return AgentAnswer::Err(-32000, "занято"); });
  constexpr int kPages = 35;
  // The reads stop ahead of a merge that waits for Mu once the replies and
  // the parsed pages are 16 ahead each (the reader's channels) and each stage
  // holds one more: a call this far on means the merge's first batch and the
  // parsed pages waiting behind it reach past page kFirst.
  constexpr int kAhead = 2 * 16 + 3;
  constexpr int kFirst = 17;
  std::vector<std::vector<Json>> pages;
  for (int n = 0; n < kPages; ++n) {
    pages.push_back({Dialogue("p" + std::to_string(n))});  // one a page: the notes of the first stay
  }
  List(pages);
  std::shared_lock frame(core_->Mu);
  Status result = Ok();
  std::thread refresh([&] { result = LiveTestPeer::Refresh(*core_, kServer, false); });
  const bool read_on = Eventually([&] { return agent_.Calls("thread/list").size() >= size_t(kAhead); }, 20s);
  frame.unlock();
  refresh.join();
  ASSERT_TRUE(read_on);
  ASSERT_TRUE(result);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Threads.size(), size_t(kPages));
  // The first pages were all read while the lock was held: the merge took
  // them in at most two batches (those it held when it began to wait, and
  // those parsed meanwhile).
  std::set<size_t> batches;
  for (int n = 0; n < kFirst; ++n) {
    const std::string key = Key("p" + std::to_string(n));
    size_t at = 0;
    while (at < core_->changeNotes.size()) {
      const auto& keys = core_->changeNotes[at].keys;
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) break;
      ++at;
    }
    ASSERT_LT(at, core_->changeNotes.size()) << key;
    batches.insert(at);
  }
  EXPECT_LE(batches.size(), 2u);
}

TEST_F(LiveRefresh, OldLocalDialogueIsPrunedToo) {
  AddThread("mine-old");
  {
    std::unique_lock lock(core_->Mu);
    core_->localNew[Key("mine-old")] = clock_.Now();
  }
  clock_.Advance(std::chrono::seconds(121));
  List({{Dialogue("a")}});
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(core_->Threads.contains(Key("mine-old")));
  EXPECT_FALSE(core_->localNew.contains(Key("mine-old")));
}

TEST_F(LiveRefresh, RepeatedCursorFailsAfterMergingThePagesBefore) {
  AddThread("deleted");
  List({{Dialogue("a")}, {Dialogue("b")}}, /*repeat_last=*/true);
  auto st = LiveTestPeer::Refresh(*core_, kServer, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Сервер повторил курсор списка чатов. Повторите добавление проекта");
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->Threads.contains(Key("b")));
  EXPECT_TRUE(core_->Threads.contains(Key("deleted")));  // no prune
}

// A list without end, of full pages or of empty ones, is read up to 20,000
// dialogues or 1,000 pages and taken with a log line. The server here stops
// at twice either.
TEST_F(LiveRefresh, EndlessListIsReadUpToItsLimit) {
  struct Case {
    int per_page;
    size_t pages_read;
    size_t threads;
  };
  for (const Case& c : {Case{100, 200, 20'000}, Case{0, 1'000, 0}}) {
    SCOPED_TRACE(c.per_page);
    const int last = c.per_page > 0 ? 400 : 2'000;
    agent_.Handle("thread/list", [this, c, last](const Json& p) {
      if (p.contains("archived")) return archive_(p);
      const std::string cursor = StrAt(p, "cursor");
      const int n = cursor.empty() ? 0 : std::stoi(cursor.substr(1));
      Json data = Json::array();
      for (int i = 0; i < c.per_page; ++i) data.push_back({{"id", "d" + std::to_string(n * c.per_page + i)}});
      const Json next = n + 1 < last ? Json("p" + std::to_string(n + 1)) : Json();
      return AgentAnswer::Ok({{"data", data}, {"nextCursor", next}});
    });
    const size_t calls = agent_.Calls("thread/list").size();
    ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
    Settle();
    size_t live_calls = 0;
    const auto all = agent_.Calls("thread/list");
    for (size_t i = calls; i < all.size(); ++i) live_calls += !all[i].contains("archived");
    EXPECT_EQ(live_calls, c.pages_read);
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->Threads.size(), c.threads);
    EXPECT_NE(core_->Log.back().find("список чатов прочитан не до конца"), std::string::npos);
  }
}

TEST_F(LiveRefresh, FailedListIsShownOnTheServer) {
  agent_.Handle("thread/list", [](const Json&) { return AgentAnswer::Err(-32000, "база занята"); });
  auto st = LiveTestPeer::Refresh(*core_, kServer, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Не удалось обновить чаты: база занята");
  EXPECT_EQ(HostOf().Error, "Не удалось обновить чаты: база занята");
}

TEST_F(LiveRefresh, SubscribesLoadedDialoguesWithAtMostFourInFlight) {
  std::vector<Json> listed;
  Json loaded = Json::array();
  for (int i = 0; i < 10; ++i) {
    listed.push_back(Dialogue("d" + std::to_string(i)));
    loaded.push_back("d" + std::to_string(i));
  }
  loaded.push_back("unknown");
  List({listed});
  agent_.Result("thread/loaded/list", {{"data", loaded}});
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::atomic<int> calls{0};
  agent_.Handle("thread/resume", [&](const Json& p) {
    const int now = ++in_flight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(20ms);
    calls++;
    in_flight--;
    return AgentAnswer::Ok({{"thread", {{"id", StrAt(p, "threadId")}, {"status", {{"type", "active"}}}}}});
  });
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  EXPECT_EQ(calls.load(), 10);
  EXPECT_LE(peak.load(), 4);
  EXPECT_GE(peak.load(), 2);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->hosts.at(kServer)->subscribed.size(), 10u);
  EXPECT_EQ(threadStatusType(core_->Threads.at(Key("d3")).Data), "active");
}

TEST_F(LiveRefresh, ArchivePassMovesDialoguesAndKeepsItsSpacing) {
  AddThread("live");
  AddThread("pinned");
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned = {Key("pinned")};
    core_->Unread[Key("live")] = true;
    core_->hosts.at(kServer)->subscribed.insert(Key("live"));
    Request r;
    r.ServerID = kServer;
    r.ID = RawJson::FromValid("1");
    r.Method = std::string(kMethodCommandApproval);
    r.Params = {{"threadId", "live"}};
    core_->Requests[r.Key()] = r;
  }
  List({{Dialogue("live"), Dialogue("pinned"), Dialogue("other")}});
  Archive({Dialogue("live"), Dialogue("pinned"), {{"name", "без id"}}});
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  Settle();
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->Archived.size(), 2u);
    EXPECT_FALSE(core_->Threads.contains(Key("live")));
    EXPECT_FALSE(core_->Threads.contains(Key("pinned")));
    EXPECT_TRUE(core_->Threads.contains(Key("other")));
    EXPECT_TRUE(core_->Requests.empty());
    EXPECT_FALSE(core_->Unread.contains(Key("live")));
    EXPECT_FALSE(core_->hosts.at(kServer)->subscribed.contains(Key("live")));
    EXPECT_TRUE(core_->state.Pinned.empty());
    EXPECT_EQ(core_->state.PendingPins.at(Key("pinned")), false);
  }
  EXPECT_EQ(ArchiveReads(), 1);
  // An ordinary refresh skips the archived ones and does not read the
  // archive again within 120 s; after that it does.
  clock_.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  EXPECT_EQ(ArchiveReads(), 1);
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->Threads.contains(Key("live")));
  }
  clock_.Advance(std::chrono::seconds(90));
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, false));
  EXPECT_EQ(ArchiveReads(), 2);
  // A refresh after adding a project takes listed dialogues out of the archive.
  Archive({});
  ASSERT_TRUE(LiveTestPeer::Refresh(*core_, kServer, true));
  Settle();
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->Threads.contains(Key("live")));
  EXPECT_FALSE(core_->Archived.contains(Key("live")));
}

TEST_F(LiveRefresh, ArchivePassKeepsADialogueSeenLiveDuringThePass) {
  AddThread("busy");
  agent_.Handle("thread/list", [this](const Json&) {
    {
      std::unique_lock lock(core_->Mu);
      core_->Threads.at(Key("busy")).Observed = clock_.Now() + std::chrono::seconds(1);
    }
    return AgentAnswer::Ok({{"data", Json::array({Dialogue("busy")})}, {"nextCursor", ""}});
  });
  ASSERT_TRUE(LiveTestPeer::ArchivePass(*core_, kServer, client_, 1, true));
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->Threads.contains(Key("busy")));
  EXPECT_FALSE(core_->Archived.contains(Key("busy")));
}

TEST_F(LiveRefresh, ArchivePassRefusesARepeatedCursorAndAnOldConnection) {
  agent_.Handle("thread/list", [](const Json&) {
    return AgentAnswer::Ok({{"data", Json::array({Dialogue("x")})}, {"nextCursor", "same"}});
  });
  auto st = LiveTestPeer::ArchivePass(*core_, kServer, client_, 1, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Сервер повторил курсор архива. Повторите добавление проекта");
  st = LiveTestPeer::ArchivePass(*core_, kServer, client_, 2, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Подключение к серверу изменилось");
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->Archived.empty());
}

}  // namespace
}  // namespace nolt::core::testing
