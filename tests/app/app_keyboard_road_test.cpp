// The whole interface, wired as the program wires it, used from the keyboard
// alone against the loopback test peer, in headless frames over a core on a
// fresh data directory: pair from the servers screen, open the 40th dialogue
// of a long list, type and send a message, and allow the command the agent
// then asks for.
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_wire.h"
#include "base/clock.h"
#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "support/peer_app.h"
#include "support/peer_desktop.h"
#include "ui/screens/ui_requests_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_access.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::app {
namespace {

using namespace std::chrono_literals;
using testpeer::AgentReply;

constexpr int kDialogues = 45;
constexpr int kOpened = 40;  // the dialogue the road opens, in the list's order

std::string ThreadID(int i) { return "t" + std::to_string(i); }

class KeyboardRoad : public ui::testing::PeerAppTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(StartPeer());
    auto& agent = peer_.agent();
    // Each dialogue in a project of its own, newest first.
    agent.Handle("thread/list", [](const rpc::Message& m) {
      const Json p = ParseJson(m.Params.bytes()).value_or(Json::object());
      Json data = Json::array();
      for (int i = 1; i <= kDialogues && !BoolAt(p, "archived"); ++i) {
        data.push_back(Json{{"id", ThreadID(i)},
                            {"name", "Диалог " + std::to_string(i)},
                            {"cwd", "/srv/p" + std::to_string(i)},
                            {"updatedAt", 1'700'000'000 - i * 60}});
      }
      return AgentReply::Result(Json{{"data", data}, {"nextCursor", nullptr}});
    });
    const auto thread = [](const rpc::Message& m) {
      const std::string id = StrAt(ParseJson(m.Params.bytes()).value_or(Json::object()), "threadId");
      return AgentReply::Result(Json{{"thread", Json{{"id", id}, {"name", "Диалог"}, {"cwd", "/srv/p"},
                                                     {"status", {{"type", "idle"}}}, {"turns", Json::array()}}},
                                     {"model", "gpt-5-codex"}});
    };
    agent.Handle("thread/resume", thread);
    agent.Handle("thread/read", thread);
    agent.HandleResult("thread/turns/list", {{"data", Json::array()}, {"nextCursor", nullptr}});
    agent.HandleResult("model/list",
                       {{"data", Json::array({Json{{"model", "gpt-5-codex"}, {"displayName", "GPT-5 Codex"},
                                                   {"isDefault", true}}})},
                        {"nextCursor", nullptr}});
    agent.HandleResult("turn/start", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}}}});
    ASSERT_TRUE(OpenCore());
    ui::AppOptions options;
    options.clock = &clock_;
    core::Core* c = core_.get();
    options.link.SetWindowVisible = [c](bool v) { c->SetWindowVisible(v); };
    OpenApp(std::move(options));
    WireInterface(*app_);
    core_->SetWindowVisible(true);
  }

  void Frame(std::vector<ui::KeyEvent> keys = {}, std::vector<ui::TextEvent> text = {}) {
    app_->RunFrame(ui::Size{1120, 740}, 1, {}, std::move(keys), std::move(text));
  }
  void Press(ui::Key key) {
    Frame({ui::KeyEvent{key, true, 0}});
    Frame({ui::KeyEvent{key, false, 0}});
  }
  // Key-down and key-up in one frame, as a fast typist's Enter may arrive,
  // then the frames the program asks for, as the window's loop runs them.
  void Tap(ui::Key key) {
    Frame({ui::KeyEvent{key, true, 0}, ui::KeyEvent{key, false, 0}});
    for (int i = 0; i < 100 && app_->LastRequests().now; ++i) Frame();
  }
  void Type(const std::string& text) { Frame({}, {ui::TextEvent{text}}); }
  bool FramesUntil(const std::function<bool()>& cond) {
    return ui::testing::FramesUntil(cond, [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s);
  }
  // Tab until the control the focus is on passes want; false when it never does.
  bool TabTo(const std::function<bool(const void* focus)>& want) {
    for (int i = 0; i < 600; ++i) {
      if (want(app_->Access().focus())) return true;
      Press(ui::Key::kTab);
    }
    return false;
  }
  bool TabTo(const void* tag) {
    return TabTo([tag](const void* focus) { return focus == tag; });
  }
  // The name of the focused control as assistive technology reads it.
  std::string FocusName() {
    const ui::AccessNode* n = app_->Access().tree().Find(app_->Access().focus());
    return n != nullptr ? n->sem.name : "";
  }
  bool Online() {
    std::shared_lock lock(core_->Mu);
    if (core_->state.Servers.empty()) return false;
    auto it = core_->hosts.find(core_->state.Servers[0].ID);
    return it != core_->hosts.end() && it->second->Status == core::HostOnline && core_->Threads.size() >= kDialogues;
  }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }

  FakeClock clock_;
};

TEST_F(KeyboardRoad, PairOpenTheFortiethDialogueSendAndAllowFromTheKeyboard) {
  Frame();
  Frame();
  ui::SidebarState& side = ui::sideOf(*app_);
  // To the servers screen, and the pairing card opens on its name field.
  ASSERT_TRUE(TabTo(&side.serversBtn));
  Press(ui::Key::kReturn);
  ASSERT_TRUE(FramesUntil([&] { return app_->screen == ui::kScreenServers; }));
  ASSERT_TRUE(TabTo(&app_->addServerBtn));
  Press(ui::Key::kReturn);
  ASSERT_TRUE(FramesUntil([&] { return app_->pairName.Focused(); }));
  Type("Стенд");
  ASSERT_TRUE(TabTo(&app_->pairLink)) << FocusName();
  ASSERT_TRUE(FramesUntil([&] { return app_->pairLink.Focused(); }));
  Type(peer_.InvitationLink(server_));
  ASSERT_TRUE(TabTo(&app_->pairGo));
  Press(ui::Key::kReturn);
  ASSERT_TRUE(FramesUntil([&] { return Online(); }));

  // The 40th dialogue of the list: Tab brings its row into view, Enter opens it.
  const std::string id = core_->state.Servers[0].ID;
  const std::string key = core::ThreadKey(id, ThreadID(kOpened));
  ASSERT_TRUE(TabTo(&side.threadBtns[key])) << FocusName();
  Frame();  // the row scrolls into view
  Press(ui::Key::kReturn);
  ASSERT_TRUE(FramesUntil([&] { return app_->selected == key; })) << FocusName();

  // The composer holds the keyboard: type and send with Enter.
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  const std::string text = "Проверь журнал ошибок";
  ASSERT_TRUE(FramesUntil([&] { return ui::Editor::Current() != nullptr; }));
  Type(text);
  Press(ui::Key::kReturn);
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  const Json sent = ParseJson(start->Params.bytes()).value_or(Json::object());
  EXPECT_EQ(StrAt(sent, "threadId"), ThreadID(kOpened));
  EXPECT_NE(sent.dump().find(text), std::string::npos);

  // The agent asks to run a command; Tab reaches «Разрешить один раз» on its card, Enter allows.
  Result<rpc::Message> reply = Fail(Error::New("not answered"));
  std::jthread asker([&] {
    reply = session->Request(Patience(), "item/commandExecution/requestApproval",
                             Json{{"threadId", ThreadID(kOpened)}, {"turnId", "turn-1"}, {"itemId", "i1"},
                                  {"command", "make test"}, {"reason", "Запустить тесты"}});
  });
  ASSERT_TRUE(FramesUntil([&] { return ui::testing::Shows(*app_, "make test"); }));
  ASSERT_TRUE(TabTo([&](const void*) { return FocusName() == ui::kAcceptButton; }));
  Press(ui::Key::kReturn);
  asker.join();
  ASSERT_TRUE(reply) << reply.error().Message();
  const Json answer = reply->Result.Parse().value_or(Json::object());
  EXPECT_EQ(StrAt(answer, "decision"), "accept");
}

// Enter pressed and released within one frame acts once: on a focused
// dialogue row it opens the dialogue, in the composer it sends.
TEST_F(KeyboardRoad, EnterDownAndUpInOneFrameOpensARowAndSends) {
  const std::string id = core::testing::PairWithPeer(*core_, peer_, server_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(FramesUntil([&] { return Online(); }));
  ui::SidebarState& side = ui::sideOf(*app_);
  const std::string key = core::ThreadKey(id, ThreadID(2));
  ASSERT_TRUE(TabTo(&side.threadBtns[key])) << FocusName();
  Tap(ui::Key::kReturn);
  EXPECT_EQ(app_->selected, key) << FocusName();

  ASSERT_TRUE(peer_.agent().WaitCodexSession(Patience()));
  ASSERT_TRUE(FramesUntil([&] { return ui::Editor::Current() != nullptr; }));
  Type("Один кадр");
  Tap(ui::Key::kReturn);
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  EXPECT_NE(start->Params.Parse().value_or(Json()).dump().find("Один кадр"), std::string::npos);
  ASSERT_TRUE(FramesUntil([&] { return app_->composer.Text().empty(); }));
  EXPECT_EQ(core::testing::Requests(peer_.agent(), "turn/start"), 1u);
}

}  // namespace
}  // namespace nolt::app
