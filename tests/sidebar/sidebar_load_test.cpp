// Server load gauges: the rows and texts a sample shows, how a bar fills,
// which replies decode, and the card's poll starting one task per server
// while an answer is slow.
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_executor.h"
#include "peer/peer_demo_executors.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/sidebar/sidebar_load.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using core::ServerLoad;

using nolt::testing::Eventually;

TEST(SidebarLoad, CoresTakeTheRussianPlural) {
  const std::vector<std::pair<int64_t, std::string_view>> cases = {
      {1, "ядро"}, {21, "ядро"}, {101, "ядро"}, {2, "ядра"}, {3, "ядра"},  {4, "ядра"},   {22, "ядра"},
      {5, "ядер"}, {11, "ядер"}, {12, "ядер"},  {13, "ядер"}, {14, "ядер"}, {111, "ядер"}, {112, "ядер"}};
  for (const auto& [n, word] : cases) EXPECT_EQ(coresWord(n), word) << n;
}

TEST(SidebarLoad, NumberTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> v;
    int decimals;
    double divisor;
    const char* want;
  };
  const std::vector<Case> cases = {{1500000, 1, 1e6, "1,5"}, {3.46, 0, 1, "3"}, {0.65, 1, 1, "0,7"},
                                   {std::nullopt, 1, 1, "—"}, {-1, 1, 1, "—"}, {nan, 1, 1, "—"},
                                   {inf, 0, 1, "—"}};
  for (const Case& c : cases) EXPECT_EQ(diskNumber(c.v, c.decimals, c.divisor), c.want);
  EXPECT_EQ(loadGB(17179869184ULL), "16,0");
  EXPECT_EQ(loadGB(1610612736ULL), "1,5");
}

TEST(SidebarLoad, TheRowsASampleShows) {
  struct Case {
    const char* name;
    Json sample;
    std::vector<std::tuple<std::string, std::string, double, bool>> bars;  // label, value, fraction, amber
    std::vector<std::string> disk;
  };
  const std::vector<Case> cases = {
      {"all",
       {{"cpuPercent", 85}, {"cores", 8}, {"memoryTotal", 17179869184LL}, {"memoryUsed", 4294967296LL},
        {"diskName", "sda"}, {"diskPercent", 80}, {"diskReadBytesPerSecond", 1500000},
        {"diskWriteBytesPerSecond", 250000}, {"diskAwaitMs", 3.4}, {"diskQueueDepth", 0.25}, {"other", "x"}},
       {{"Процессор", "85% · 8 ядер", 0.85, true},
        {"Память", "4,0 из 16,0 ГБ", 0.25, false},
        {"Диск", "80% · sda", 0.8, false}},
       {"Чтение 1,5 МБ/с · Запись 0,2 МБ/с", "Задержка 3 мс · Очередь 0,2"}},
      {"over 100 % and no cores", {{"cpuPercent", 130}}, {{"Процессор", "130%", 1, true}}, {}},
      {"no memory in use, no disk name, missing disk values",
       {{"memoryTotal", 8}, {"diskPercent", 5}, {"diskAwaitMs", nullptr}, {"diskQueueDepth", -1}},
       {{"Диск", "5%", 0.05, false}},
       {"Чтение — МБ/с · Запись — МБ/с", "Задержка — мс · Очередь —"}},
      {"memory total 0", {{"memoryTotal", 0}, {"memoryUsed", 5}, {"cores", 1}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = core::DecodeServerLoad(c.sample);
    ASSERT_TRUE(s);
    const LoadGauges rows = LoadGaugeRows(*s);
    ASSERT_EQ(rows.bars.size(), c.bars.size());
    for (size_t i = 0; i < c.bars.size(); ++i) {
      EXPECT_EQ(rows.bars[i].label, std::get<0>(c.bars[i]));
      EXPECT_EQ(rows.bars[i].value, std::get<1>(c.bars[i]));
      EXPECT_DOUBLE_EQ(rows.bars[i].fraction, std::get<2>(c.bars[i]));
      EXPECT_EQ(rows.bars[i].amber, std::get<3>(c.bars[i]));
    }
    EXPECT_EQ(rows.diskLines, c.disk);
  }
}

TEST(SidebarLoad, RepliesThatDoNotDecode) {
  for (const Json& bad : {Json::array(), Json("x"), Json{{"cpuPercent", "12"}}, Json{{"cores", 2.5}},
                          Json{{"memoryTotal", -1}}, Json{{"memoryUsed", 1.5}}, Json{{"diskName", 3}}}) {
    EXPECT_FALSE(core::DecodeServerLoad(bad)) << bad.dump();
  }
  EXPECT_TRUE(core::DecodeServerLoad(Json{{"cpuPercent", nullptr}, {"diskName", nullptr}}));
}

TEST(SidebarLoad, ABarFillsItsShareInItsColour) {
  auto core = core::Core::NewDetached(core::State{});
  auto app = App::New(*core, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
  const Palette& p = app->th.p;
  struct Case {
    double fraction;
    bool amber;
    std::vector<uint32_t> fills;  // colours of the filled rectangles, track first
  };
  const std::vector<Case> cases = {{0.5, false, {p.Card2.U32(), p.Green.U32()}},
                                   {0.85, true, {p.Card2.U32(), p.Amber.U32()}},
                                   {0.0001, false, {p.Card2.U32()}}};
  for (const Case& c : cases) {
    testing::KitHarness kit(p);
    Ctx ctx = kit.Make({600, 100});
    loadBar(*app, ctx, LoadGauge{"Процессор", "50%", c.fraction, c.amber});
    std::vector<uint32_t> fills;
    for (const Op& op : kit.OpsOf(OpKind::kFillRect)) fills.push_back(op.color);
    EXPECT_EQ(fills, c.fills) << c.fraction;
  }
}

class SidebarLoadPeerTest : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    peer_.agent().HandleResult("thread/list", {{"data", Json::array()}, {"nextCursor", nullptr}});
    // A method the connection's first reads find unknown stays refused on it.
    ScriptAgent();
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    // The connection's first list read (an empty page, which prunes what the
    // server does not list) lands before a test stores dialogues of its own.
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->hosts.at(id_)->SyncedAt != TimePoint{};
    }));
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
    app_->hooks.mainWithDocument = [this](Ctx& c) { return serversPane(*app_, c); };
    app_->screen = std::string(kScreenServers);
    core_->SetWindowVisible(true);
  }
  void TearDown() override {
    released_.set_value();
    if (app_) waitSidebarTasks(*app_);
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  virtual void ScriptAgent() {}
  void Frame() { app_->RunFrame(Size{1400, 900}, 1, {}, {}); }
  size_t LoadCalls() {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == "nolt/system/load";
    return n;
  }

  // Thirty dialogues of the server, «Диалог 0» to «Диалог 29», the last the newest.
  void StoreDialogues() {
    std::unique_lock lock(core_->Mu);
    for (int i = 0; i < 30; ++i) {
      core::Thread t;
      t.ServerID = id_;
      t.Data = {{"id", "t" + std::to_string(i)}, {"name", "Диалог " + std::to_string(i)}, {"updatedAt", 1000 + i}};
      core_->Threads[t.Key()] = std::move(t);
    }
    core_->changed(false);
  }
  // The sidebar's list model holds what a model made anew from the core
  // holds: its rows, and each group's counts and status colours.
  void ExpectListAsMadeAnew() {
    auto keys = [&] {
      std::vector<std::string> out;
      const SidebarListCache& c = *sideOf(*app_).listCache;
      for (const sidebarListEntry& e : c.entries) out.push_back(entryKey(e));
      for (const projectGroup& g : c.groups.groups) {
        const auto counts = c.counts.find(&g);
        if (counts == c.counts.end()) continue;
        const groupActivity& n = counts->second.n;
        std::string told = g.Key() + ": " + std::to_string(n.waiting) + " " + std::to_string(n.running) + " " +
                           std::to_string(n.unread);
        for (const Color& color : counts->second.colors) told += " " + std::to_string(color.U32());
        out.push_back(std::move(told));
      }
      return out;
    };
    const std::vector<std::string> kept = keys();
    {
      std::shared_lock lock(core_->Mu);
      sideOf(*app_).listCache->valid = false;
      (void)sidebarListModel(*app_);
    }
    EXPECT_EQ(kept, keys());
  }

  testpeer::TestPeer peer_;
  std::promise<void> released_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string id_;
};

TEST_F(SidebarLoadPeerTest, ASlowAnswerStartsNoFurtherTasks) {
  std::shared_future<void> released = released_.get_future().share();
  auto asked = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
  peer_.agent().Handle("nolt/system/load", [released, asked](const rpc::Message&) {
    std::chrono::steady_clock::rep none = 0;
    asked->compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    released.wait_for(30s);
    return testpeer::AgentReply::Result(testpeer::DefaultLoadResult());
  });
  const size_t before = LoadCalls();
  Frame();
  ASSERT_TRUE(testing::Shows(*app_, "Стенд"));
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->hosts.at(id_)->loadBusy;
  }));
  ASSERT_TRUE(Eventually([&] { return LoadCalls() > before; }));
  // The answer is later than the next sample is due.
  {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(id_)->NextLoadAt = TimePoint{};
  }
  // Few frames. The call gives up after 8 s of real time, and then a new one
  // is rightly due: frames that a loaded machine made slower than that are
  // not judged.
  for (int i = 0; i < 3; ++i) Frame();
  const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(asked->load())};
  if (std::chrono::steady_clock::now() - since < 7s) {
    {
      std::lock_guard lock(sideOf(*app_).loadTasks->mu);
      EXPECT_EQ(sideOf(*app_).loadTasks->starts, 1u);
    }
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->hosts.at(id_)->loadBusy);
  }
  released_.set_value();
  released_ = std::promise<void>();
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->hosts.at(id_)->Load != nullptr;
  }));
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Процессор"));
  EXPECT_TRUE(testing::Shows(*app_, "2,0 из 8,0 ГБ"));
}


// A sample changes the gauges only: the sidebar's list model is not made
// again for it (at rest with many dialogues that was most of the program's
// processor time), and what the list shows stays as a model made anew.
TEST_F(SidebarLoadPeerTest, ASampleLeavesTheListModelAsItWasMade) {
  StoreDialogues();
  Frame();  // the frame starts the first sample
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->hosts.at(id_)->Load != nullptr;
  }));
  // The list shows its dialogues once its model is made.
  ASSERT_TRUE(testing::FramesUntil([&] { return testing::Shows(*app_, "Диалог 29"); },
                                   [&](std::vector<PointerEvent>) { Frame(); }));
  const uint64_t builds = sideOf(*app_).listCache->builds;
  Json sample = testpeer::DefaultLoadResult();
  sample["memoryUsed"] = 4294967296LL;
  peer_.agent().HandleResult("nolt/system/load", sample);
  {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(id_)->NextLoadAt = TimePoint{};
  }
  Frame();  // the frame starts the sample that is due
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    const auto& load = core_->hosts.at(id_)->Load;
    return load != nullptr && NumAt(*load, "memoryUsed") == 4294967296LL;
  }));
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "4,0 из 8,0 ГБ"));
  EXPECT_EQ(sideOf(*app_).listCache->builds, builds);
  ExpectListAsMadeAnew();
}

// A read of the limits changes their record alone: the list model is not
// made again for it, and stays as a model made anew.
TEST_F(SidebarLoadPeerTest, ALimitsReadLeavesTheListModelAsItWasMade) {
  peer_.agent().HandleResult(std::string(core::kMethodProxyQuotasRead), {{"configured", false}});
  peer_.agent().HandleResult(std::string(core::kMethodRateLimitsRead), Json::object());
  StoreDialogues();
  ASSERT_TRUE(testing::FramesUntil([&] { return testing::Shows(*app_, "Диалог 29"); },
                                   [&](std::vector<PointerEvent>) { Frame(); }));
  const uint64_t builds = sideOf(*app_).listCache->builds;
  const uint64_t rev = core_->Rev.load();
  core_->LoadLimits(id_);
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_TRUE(core_->Limits.contains(id_));
    EXPECT_FALSE(core_->Limits.at(id_).Loading);
    EXPECT_GT(core_->Rev.load(), rev);  // the views that show the limits are drawn again
  }
  Frame();
  EXPECT_EQ(sideOf(*app_).listCache->builds, builds);
  ExpectListAsMadeAnew();
}

// A server with a reminder, executor approvals and a desktop session, all
// in dialogue t3 or t4.
class SidebarLoadReadsTest : public SidebarLoadPeerTest {
 protected:
  void ScriptAgent() override {
    testpeer::InstallExecutorsDemo(peer_.agent(), "t3", testpeer::InstallExecutorDemo(peer_.agent(), "t3"));
    Reminders(2, "Проверить выкат");
  }
  void Reminders(int64_t revision, const std::string& text) {
    peer_.agent().HandleResult("nolt/reminders/list",
                               {{"revision", revision},
                                {"reminders", Json::array({{{"id", "r1"},
                                                            {"text", text},
                                                            {"threadId", "t4"},
                                                            {"dueAt", 4102444800LL},
                                                            {"offsetMinutes", 0},
                                                            {"status", "pending"},
                                                            {"revision", revision},
                                                            {"operationId", "op-1"}}})}});
  }
};

// The reads that follow a connection's list (its reminders, its executor
// approvals and its desktop sessions) change what they show and the status of
// the dialogues they belong to: the list model is updated for those dialogues,
// not made again, and stays as a model made anew.
TEST_F(SidebarLoadReadsTest, TheReadsAfterTheListLeaveTheListModelAsItWasMade) {
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->Reminders().size() == 1 && !core_->ExecutorApprovals.empty() && !core_->GUISessions.empty();
  }));
  StoreDialogues();
  ASSERT_TRUE(testing::FramesUntil([&] { return testing::Shows(*app_, "Диалог 29"); },
                                   [&](std::vector<PointerEvent>) { Frame(); }));
  Reminders(3, "Проверить выкат ещё раз");
  struct Read {
    const char* what;
    std::function<void()> read;
  };
  const Read reads[] = {
      {"reminders", [&] { core_->LoadReminders(id_); }},
      {"executor approvals", [&] { core_->LoadExecutorApprovals(id_); }},
      {"desktop sessions", [&] { core_->LoadGUISessions(id_); }},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    const uint64_t builds = sideOf(*app_).listCache->builds;
    const uint64_t rev = core_->Rev.load();
    r.read();
    ASSERT_TRUE(Eventually([&] { return core_->Rev.load() > rev; }));
    Frame();
    EXPECT_EQ(sideOf(*app_).listCache->builds, builds);
    ExpectListAsMadeAnew();  // makes the model again
  }
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_EQ(core_->Reminders().size(), 1u);
    EXPECT_EQ(core_->Reminders().front().Text, "Проверить выкат ещё раз");
  }
  // The dialogue of the waiting approval and session is counted as waiting.
  int waiting = 0;
  for (const auto& [g, n] : sideOf(*app_).listCache->counts) waiting += n.n.waiting;
  EXPECT_EQ(waiting, 1);
}

}  // namespace
}  // namespace nolt::ui
