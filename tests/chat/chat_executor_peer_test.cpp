// Executor cards against the loopback demo agent, in headless frames of a
// real App over a paired core: opening the card of a SYSTEM PowerShell job
// that a rule ran loads its output over the link, and its revoke icon
// revokes the SYSTEM rule after the confirmation.
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

class ExecutorCardPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairWithPeer(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    // The connection's refresh lists the dialogues; viewing one pages in
    // its executor history.
    const std::string dialogue = core::ThreadKey(id_, testpeer::DemoAgent::kLongDialogue);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->Threads.contains(dialogue) && core_->PendingExecutorApprovals().size() == 2;
    }));
    core_->View(dialogue);
    key_ = core::ExecutorApprovalKey(id_, "demo-sps");
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->ExecutorApprovals.contains(key_);
    }));
    AppOptions options;
    options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
    // The main area shows this one card as the dialogue would.
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      auto it = core_->ExecutorApprovals.find(key_);
      return it == core_->ExecutorApprovals.end() ? Dims{} : executorApprovalCard(*app_, c, it->second, false);
    };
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
  bool Click(const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  bool FramesUntil(const std::function<bool()>& cond) {
    return testing::FramesUntil(cond, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); }, 60s);
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  bool ShowsPart(std::string_view s) const {
    for (const std::string& t : testing::Texts(*app_)) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  }
  std::shared_ptr<execApprovalButtons> Buttons() {
    std::lock_guard lock(app_->mu);
    return app_->execApprovalBtns.at(key_);
  }

  testpeer::TestPeer peer_;
  testpeer::DemoAgent demo_{peer_.agent(), testpeer::DemoOptions{.approval_delay = 1h}};
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string id_, key_;
};

TEST_F(ExecutorCardPeer, OpenedSystemCardLoadsItsOutputAndRevokesItsRule) {
  const auto b = Buttons();
  ASSERT_TRUE(Click(&b->outcome));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Код завершения: 0") && ShowsPart("Stopped  Spooler"); }));
  ASSERT_TRUE(Click(&b->revoke));
  ASSERT_TRUE(Shows("Отозвать"));
  ASSERT_TRUE(Click(&b->revokeYes));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Разрешение SYSTEM отозвано"); }));
  EXPECT_FALSE(Click(&b->revoke)) << "the icon goes once the rule is revoked";
  size_t updates = 0;
  for (const rpc::Message& m : peer_.agent().Received()) {
    updates += m.Method == "nolt/executors/system-powershell/rules/update";
  }
  EXPECT_EQ(updates, 1u);
}

}  // namespace
}  // namespace nolt::ui
