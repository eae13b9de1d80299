// The paged dialogue list over the real link to the loopback test peer: the
// pages asked for ahead of their parse and merge while a frame holds the
// model, merged in page order, the read marked under way until it ends, and
// a failure or a repeated cursor part-way keeping the pages before it.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/core.h"
#include "core/core_live_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

// What the agent's list does on one page.
struct PageFault {
  int page = 0;  // 1-based; 0 for none
  bool repeat = false;  // the page names the first page's cursor again; else the call fails
};

class ListPeerTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(testing::StartTrustedPeer(peer_));
    server_ = peer_.AddServer();
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  // The live list: pages of three dialogues "d<page>-<i>", each page naming
  // the next as "p<page>"; the dialogue "moved" is on the third page and on
  // the tenth, named after the page. The second page is answered once hold
  // is ready.
  void List(int pages, PageFault fault = {}, std::shared_future<void> hold = {}) {
    peer_.agent().Handle("thread/list", [pages, fault, hold](const rpc::Message& m) {
      const Json p = m.Params.Parse().value_or(Json::object());
      if (BoolAt(p, "archived")) return testpeer::AgentReply::Result(Json{{"data", Json::array()}});
      const std::string cursor = StrAt(p, "cursor");
      const int n = cursor.empty() ? 1 : std::stoi(cursor.substr(1));
      if (n == 2 && hold.valid()) (void)hold.wait_for(60s);
      if (n == fault.page && !fault.repeat) return testpeer::AgentReply::Error(-32000, "база занята");
      Json data = Json::array();
      for (int i = 0; i < 3; ++i) {
        data.push_back({{"id", "d" + std::to_string(n) + "-" + std::to_string(i)}, {"cwd", "/srv/a"}});
      }
      if (n == 3 || n == 10) data.push_back({{"id", "moved"}, {"name", "page " + std::to_string(n)}});
      Json next = n < pages ? Json("p" + std::to_string(n + 1)) : Json();
      if (n == fault.page) next = "p2";
      return testpeer::AgentReply::Result(Json{{"data", data}, {"nextCursor", next}});
    });
  }
  // Pairs, waits until the first refresh has listed the server whole, then
  // holds a dialogue of the server that no list names.
  void Connect() {
    core_ = testing::OpenDesktop(dir_);
    ASSERT_TRUE(core_);
    id_ = testing::PairAndConnect(*core_, peer_, server_);
    ASSERT_FALSE(id_.empty());
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      auto h = core_->hosts.find(id_);
      return h != core_->hosts.end() && h->second->SyncedAt != TimePoint{};
    }, 60s));
    std::unique_lock lock(core_->Mu);
    Thread stale;
    stale.ServerID = id_;
    stale.Data = Json{{"id", "stale"}};
    core_->Threads[ThreadKey(id_, "stale")] = std::move(stale);
  }
  size_t LiveLists() {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) {
      n += m.Method == "thread/list" && !BoolAt(m.Params.Parse().value_or(Json::object()), "archived");
    }
    return n;
  }
  bool Has(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    return core_->Threads.contains(ThreadKey(id_, id));
  }

  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::unique_ptr<Core> core_;
  std::string id_;
};

// While the model is held from the second page on, the list is asked for
// page after page well past the pages waiting for their parse and merge;
// once the model is free every page is merged in order (the later page's
// record of "moved" stays, though both pages were merged at one take of the
// model) and the dialogue no page names is pruned.
TEST_F(ListPeerTest, PagesAreAskedAheadAndMergedInOrder) {
  constexpr int kPages = 40;
  List(kPages);
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::promise<void> held;
  List(kPages, {}, held.get_future().share());
  const size_t before = LiveLists();
  std::optional<Status> result;
  std::thread refresh([&] { result = LiveTestPeer::Refresh(*core_, id_, false); });
  const bool second = Eventually([&] { return LiveLists() - before >= 2; }, 60s);
  // The first page merged, the read is under way until it is whole.
  EXPECT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->hosts.at(id_)->Listing;
  }));
  std::unique_lock model(core_->Mu);
  held.set_value();
  // At most the first page was merged: the rest wait for the model.
  const bool asked_ahead = Eventually([&] { return LiveLists() - before >= 30; }, 30s);
  const size_t asked = LiveLists() - before;
  model.unlock();
  refresh.join();
  ASSERT_TRUE(second);
  ASSERT_TRUE(asked_ahead) << asked << " pages asked for while the model was held";
  ASSERT_TRUE(result && *result) << result->error().Message();
  EXPECT_TRUE(Has("d1-0"));
  EXPECT_TRUE(Has("d40-2"));
  EXPECT_FALSE(Has("stale"));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Threads.at(ThreadKey(id_, "moved")).Data.Text("name"), "page 10");
  EXPECT_FALSE(core_->hosts.at(id_)->Listing);
}

// A failed page or one that repeats a cursor ends the list: the pages before
// it stay merged, nothing is pruned and no page after it is asked for.
TEST_F(ListPeerTest, AFaultPartWayKeepsThePagesBefore) {
  struct Case {
    const char* what;
    PageFault fault;
    const char* error;
    bool page_merged;  // the page with the fault
  };
  const Case cases[] = {
      {"failed call", {3, false}, "Не удалось обновить чаты: база занята", false},
      {"repeated cursor", {3, true}, "Сервер повторил курсор списка чатов. Повторите добавление проекта", true},
  };
  List(8);
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List(8, c.fault);
    {
      std::unique_lock lock(core_->Mu);
      for (const char* id : {"d2-0", "d3-0", "d4-0"}) core_->Threads.erase(ThreadKey(id_, id));
      core_->hosts.at(id_)->Error.clear();
    }
    const size_t before = LiveLists();
    Status st = LiveTestPeer::Refresh(*core_, id_, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.error);
    EXPECT_EQ(LiveLists() - before, 3u);
    EXPECT_TRUE(Has("d2-0"));
    EXPECT_EQ(Has("d3-0"), c.page_merged);
    EXPECT_FALSE(Has("d4-0"));
    EXPECT_TRUE(Has("stale"));
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->hosts.at(id_)->Error, c.fault.repeat ? "" : c.error);
    EXPECT_FALSE(core_->hosts.at(id_)->Listing) << "the read is over";
  }
}

}  // namespace
}  // namespace nolt::core
