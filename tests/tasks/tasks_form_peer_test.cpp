// The goal form against the loopback demo agent, in headless frames of a real
// App over a paired core: the form reads the goal, the refill keeps what the
// user typed, and a save sends the objective with the grouped budget
// ("thread/goal/set") and closes the form; a pause from the form closes it too.
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

class GoalFormPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    const auto server = peer_.AddServer();
    testpeer::TrustRelayInThisProcess(peer_.relay());
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    core_->SetWindowVisible(true);
    core_->Start();
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
    auto paired = core_->Pair(ctx, peer_.InvitationLink(server), "Демо", [](std::string_view) {});
    cancel();
    ASSERT_TRUE(paired) << paired.error().Message();
    key_ = core::ThreadKey(paired->ID, testpeer::DemoAgent::kLongDialogue);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->Threads.contains(key_);
    }));
    AppOptions options;
    options.clock = &clock_;
    options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
    WireConversation(*app_);
    app_->openThread(key_);
    Frame();
  }
  void TearDown() override {
    if (app_) app_->WaitTasks();
    demo_.Stop();
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), {}, {}); }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, FrameFn(), 60s); }
  bool Click(const void* tag) { return testing::ClickTag(*app_, tag, FrameFn()); }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  void Open() {
    std::shared_lock lock(core_->Mu);
    openTaskForm(*app_, "goal", core_->Threads.at(key_));
  }
  std::vector<Json> Sent(std::string_view method) {
    std::vector<Json> out;
    for (const rpc::Message& m : peer_.agent().Received()) {
      if (m.Method == method) out.push_back(ParseJson(m.Params.bytes()).value_or(Json::object()));
    }
    return out;
  }
  Json Goal() {
    std::shared_lock lock(core_->Mu);
    auto it = core_->Tasks.find(key_);
    return it == core_->Tasks.end() ? Json() : it->second.Goal;
  }

  FakeClock clock_;
  testpeer::TestPeer peer_;
  testpeer::DemoAgent demo_{peer_.agent(), testpeer::DemoOptions{.approval_delay = 1h}};
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string key_;
};

TEST_F(GoalFormPeer, SaveSendsTheObjectiveAndBudgetAndClosesTheForm) {
  Open();
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  // The form's own read fills the editors from the server's goal.
  ASSERT_TRUE(FramesUntil([&] { return f->goalFilled; }));
  EXPECT_EQ(f->objective.Text(), "Перевести оплату на новый API банка без простоя");
  EXPECT_EQ(f->budget.Text(), "200 000");
  ASSERT_TRUE(FramesUntil([&] { return Shows("Сохранить цель") && !Shows("Загружаем цель с сервера…"); }));
  f->objective.SetText("Выкатить новый API банка");
  f->budget.SetText("1 500 000");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !app_->tasks.form; }));
  const std::vector<Json> sets = Sent("thread/goal/set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(StrAt(sets[0], "objective"), "Выкатить новый API банка");
  EXPECT_EQ(sets[0].value("tokenBudget", Json()), Json(1500000));
  EXPECT_FALSE(sets[0].contains("status"));
  ASSERT_TRUE(Eventually([&] { return StrAt(Goal(), "objective") == "Выкатить новый API банка"; }));

  // A pause from the form sends only the status and closes it as well.
  Open();
  f = app_->tasks.form;
  ASSERT_TRUE(FramesUntil([&] { return f->goalReadDone && Shows("Пауза"); }));
  Frame();
  ASSERT_TRUE(Click(&f->pause));
  ASSERT_TRUE(FramesUntil([&] { return !app_->tasks.form; }));
  const std::vector<Json> after = Sent("thread/goal/set");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(StrAt(after[1], "status"), "paused");
  EXPECT_FALSE(after[1].contains("objective"));
  ASSERT_TRUE(Eventually([&] { return StrAt(Goal(), "status") == "paused"; }));
}

}  // namespace
}  // namespace nolt::ui
