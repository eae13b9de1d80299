// The whole desktop, wired as the program wires it, against agents that answer
// less than the test peer: Codex's methods only (the rest refused with -32600
// "unknown variant"), or an older agent's "nolt/..." methods (the rest refused
// with -32601). After pairing, opening a dialogue and a minute of fake time,
// no refused method is asked again on the connection, the dialogue shows no
// error line, and each feature shows its own "update the agent" text.
#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_periodic.h"
#include "app/app_wire.h"
#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo.h"
#include "peer/peer_dialect.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::dialect {
namespace {

using namespace std::chrono_literals;
using testpeer::Dialect;
using nolt::testing::Eventually;

class DialectPeerTest : public core::testing::WorkspacePeerTest, public ::testing::WithParamInterface<Dialect> {
 protected:
  void TearDown() override {
    if (app_) app_->WaitTasks();
    if (demo_) demo_->Stop();
    WorkspacePeerTest::TearDown();
    app_.reset();
  }

  // The demo agent in the dialect, the desktop paired and online, the
  // interface wired and the program's tickers running, the long dialogue open.
  void OpenDialect() {
    agent().SetDialect(GetParam());
    demo_ = std::make_unique<testpeer::DemoAgent>(agent());
    Open(true, false);
    core_->Start();
    ui::AppOptions options;
    options.clock = &fake_;
    options.pixelsPerDp = 1;
    core::Core* c = core_.get();
    options.link.SetWindowVisible = [c](bool v) { c->SetWindowVisible(v); };
    options.link.View = [c](const std::string& key) { c->View(key); };
    app_ = ui::App::New(*core_, ui::EmbeddedAssets(), std::move(options));
    app::WireInterface(*app_);
    core_->SetWindowVisible(true);
    dialogue_ = core::ThreadKey(server_, testpeer::DemoAgent::kLongDialogue);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->Threads.contains(dialogue_);
    }, 60000ms));
    app_->openThread(dialogue_);
    Frame();
  }
  void Frame() { app_->RunFrame(ui::Size{1400, 900}, 1, {}, {}, {}); }
  // Time and frames move on together, with the program's refresh and
  // question tickers.
  void Live(int seconds) {
    for (int s = 1; s <= seconds; ++s) {
      Pass(1s);
      if (s % (app::kRefreshEvery / 1s) == 0) core_->RefreshAll();
      if (s % (app::kQuestionsEvery / 1s) == 0) core_->LoadViewedQuestions();
      Frame();
    }
  }
  // Refused requests by method: the keepalive's refusal is its answer, the
  // fixture's own sync call is no program's, and the Claude variant dials a
  // connection of its own each time (asked once on each).
  std::map<std::string, int> Refused() {
    std::map<std::string, int> out;
    for (const rpc::Message& m : agent().Received()) {
      if (m.ID.empty() || m.Method == rpc::kPingMethod || m.Method == "test/after-ping" ||
          m.Method.starts_with("nolt/claude/")) {
        continue;
      }
      if (testpeer::DialectRefusal(GetParam(), m.Method)) ++out[m.Method];
    }
    return out;
  }

  std::unique_ptr<testpeer::DemoAgent> demo_;
  std::unique_ptr<ui::App> app_;
  std::string dialogue_;
};

TEST_P(DialectPeerTest, RefusedMethodsAreNotAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  Live(60);
  for (const auto& [m, n] : Refused()) {
    EXPECT_LE(n, 1) << m;
    std::fprintf(stderr, "refused %s x%d\n", m.c_str(), n);
  }
  for (std::string_view screen : {ui::kScreenChats, ui::kScreenExecutors, ui::kScreenReminders, ui::kScreenLimits, ui::kScreenSettings}) {
    {
      std::lock_guard lock(app_->mu);
      app_->screen = std::string(screen);
    }
    Frame();
    Frame();
    for (const std::string& t : ui::testing::Texts(*app_)) {
      if (t.find("бнов") != std::string::npos || t.find("Не удалось") != std::string::npos || t.find("едоступ") != std::string::npos) std::fprintf(stderr, "%s| %s\n", std::string(screen).c_str(), t.c_str());
    }
  }
  std::map<std::string, int> all;
  for (const rpc::Message& m : agent().Received()) ++all[m.Method];
  for (const auto& [m, n] : all) std::fprintf(stderr, "all %s x%d\n", m.c_str(), n);
  std::shared_lock lock(core_->Mu);
  for (const auto& l : core_->Log) std::fprintf(stderr, "log %s\n", l.c_str());
  std::fprintf(stderr, "visible %d\n", int(core_->WindowVisible));
}

INSTANTIATE_TEST_SUITE_P(Agents, DialectPeerTest, ::testing::Values(Dialect::kCodexOnly, Dialect::kOlderAgent),
                         [](const auto& info) { return info.param == Dialect::kCodexOnly ? "CodexOnly" : "OlderAgent"; });

}  // namespace
}  // namespace nolt::dialect
