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
#include "core/executor/executor.h"
#include "core/reminders/reminders.h"
#include "core/workspace/workspace.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"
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

// How many drawn texts contain s.
size_t Drawn(const ui::App& app, std::string_view s) {
  size_t n = 0;
  for (const std::string& t : ui::testing::Texts(app)) n += t.find(s) != std::string::npos;
  return n;
}

TEST_P(DialectPeerTest, RefusedMethodsAreAskedOnceAndEachFeatureSaysUpdateTheAgent) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  Live(60);
  for (const auto& [method, n] : Refused()) EXPECT_EQ(n, 1) << method << " asked again";
  // Nothing red in the dialogue for features the user did not touch.
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->Histories[dialogue_].Error, "");
    EXPECT_FALSE(core_->ExecutorHistoryErrors.contains(dialogue_));
  }
  EXPECT_EQ(Drawn(*app_, "Не удалось"), 0u);
  EXPECT_EQ(Drawn(*app_, "Invalid request"), 0u);

  const bool codex = GetParam() == Dialect::kCodexOnly;
  const struct {
    const char* place;
    bool codex_only;  // the older agent serves this feature
    std::string screen;     // a screen, or
    std::string workspace;  // a section of the dialogue's tools
    std::string text;
  } features[] = {
      {"reminders screen", true, std::string(ui::kScreenReminders), "", std::string(core::kReminderUnsupported)},
      {"executors screen", false, std::string(ui::kScreenExecutors), "", std::string(core::kExecUpdateAgent)},
      {"task queue", false, "", "queue", std::string(core::kGatewayUpdateAgent)},
      {"worktrees", false, "", "worktrees", std::string(core::kGatewayUpdateAgent)},
      {"Git", true, "", "git", std::string(core::kGatewayUpdateAgent)},
      {"approvals mode", true, "", "context",
       "Не удалось узнать режим на сервере. Для управления подтверждениями обновите агент Nolt."},
  };
  for (const auto& f : features) {
    if (f.codex_only && !codex) continue;
    if (!f.screen.empty()) {
      std::lock_guard lock(app_->mu);
      app_->screen = f.screen;
    } else {
      {
        std::lock_guard lock(app_->mu);
        app_->screen = std::string(ui::kScreenChats);
      }
      std::shared_lock lock(core_->Mu);
      ui::openWorkspace(*app_, f.workspace, dialogue_);
    }
    const bool shown = ui::testing::FramesUntil([&] { return Drawn(*app_, f.text) > 0; },
                                                [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s);
    EXPECT_TRUE(shown) << f.place;
    EXPECT_LE(Drawn(*app_, f.text), 1u) << f.place << ": shown more than once";
    EXPECT_EQ(Drawn(*app_, "Invalid request"), 0u) << f.place;
    if (!f.workspace.empty()) ui::closeWorkspace(*app_);
  }
  // Opening the features asked nothing refused a second time either.
  for (const auto& [method, n] : Refused()) EXPECT_EQ(n, 1) << method << " asked again";
}

INSTANTIATE_TEST_SUITE_P(Agents, DialectPeerTest, ::testing::Values(Dialect::kCodexOnly, Dialect::kOlderAgent),
                         [](const auto& info) { return info.param == Dialect::kCodexOnly ? "CodexOnly" : "OlderAgent"; });

}  // namespace
}  // namespace nolt::dialect
