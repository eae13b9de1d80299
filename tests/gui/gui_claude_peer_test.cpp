// A Claude dialogue end to end in the real window on an X display, against
// the loopback test peer: the demo's dialogue is opened, a Russian message
// typed on the keyboard is sent with Enter exactly once and its answer
// shown, the command menu opens on "/", a tool request's card is answered
// with a click, and the dialogue is switched to Codex and back through the
// model menu's switch card. Input goes through the X server (xdotool);
// screenshots land where NOLT_SHOTS names a prefix, in both themes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_claude.h"
#include "peer/peer_testpeer.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/claude/claude_chat.h"
#include "ui/content/content_markdown.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testpeer::AgentReply;

constexpr const char* kTyped = "Привет! Проверь платёжный модуль";

std::string Sh(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
    pclose(f);
  }
  return out;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class GuiClaudePeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (Sh("command -v xdotool").empty()) GTEST_SKIP() << "no xdotool";
    DataDirTest::SetUp();
    started_ = true;
    ASSERT_TRUE(peer_.Start());
    server_ = peer_.AddServer();
    testpeer::TrustRelayInThisProcess(peer_.relay());
    auto& agent = peer_.agent();
    agent.Handle("thread/list", [](const rpc::Message&) {
      return AgentReply::Result(Json{{"data", Json::array()}, {"nextCursor", nullptr}});
    });
    auto thread = [](const rpc::Message& m) {
      const std::string id = StrAt(ParseJson(m.Params.bytes()).value_or(Json::object()), "threadId");
      return AgentReply::Result(Json{{"thread", Json{{"id", id}, {"name", "Продолжение в Codex"},
                                                     {"cwd", "/srv/shop-backend"}, {"status", {{"type", "idle"}}},
                                                     {"turns", Json::array()}}}});
    };
    agent.Handle("thread/read", thread);
    agent.Handle("thread/resume", thread);
    agent.HandleResult("thread/turns/list", {{"data", Json::array()}, {"nextCursor", nullptr}});
    agent.HandleResult("model/list", {{"data", Json::array({Json{{"model", "gpt-5-codex"}, {"displayName", "GPT-5 Codex"},
                                                                 {"isDefault", true}}})},
                                      {"nextCursor", nullptr}});
    demo_ = testpeer::InstallClaudeDemo(agent);
    auto opened = core::Core::Open([this] { if (app_) app_->Invalidate(); }, nullptr,
                                   core::OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    AppOptions o;
    o.pixelsPerDp = 1;
    core::Core* c = core_.get();
    o.link.SetWindowVisible = [c](bool v) { c->SetWindowVisible(v); };
    o.link.View = [c](const std::string& key) { c->View(key); };
    app_ = App::New(*core_, EmbeddedAssets(), std::move(o));
    WireScreenCore(*app_);
    WireMarkdown(*app_);
    WireChatList(*app_);
    WireConversation(*app_);
    WireSidebar(*app_);
    ui_ = std::thread([this] { app_->Run(); });
    app_->Show();
  }
  void TearDown() override {
    if (!started_) return;
    if (app_) {
      app_->Quit();
      ui_.join();
    }
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  size_t Count(std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == method;
    return n;
  }
  // Waits until the window rests (at most 3 s).
  void Settle() {
    uint64_t last = app_->FramesDrawn();
    for (int still = 0, i = 0; still < 4 && i < 30; ++i) {
      std::this_thread::sleep_for(100ms);
      const uint64_t now = app_->FramesDrawn();
      still = now == last ? still + 1 : 0;
      last = now;
    }
  }
  void Shot(const std::string& name) {
    const char* prefix = std::getenv("NOLT_SHOTS");
    if (prefix == nullptr) return;
    Settle();
    Sh("import -window root " + std::string(prefix) + name + ".png");
  }
  std::string Window() { return Trimmed(Sh("xdotool search --name '^Nolt' | head -1")); }
  Point Origin() {
    int x = 0, y = 0;
    const std::string geo = Sh("xdotool getwindowgeometry --shell " + Window());
    if (size_t at = geo.find("X="); at != std::string::npos) std::sscanf(geo.c_str() + at, "X=%d", &x);
    if (size_t at = geo.find("Y="); at != std::string::npos) std::sscanf(geo.c_str() + at, "Y=%d", &y);
    return Point{float(x), float(y)};
  }
  // Clicks the centre of the tag's area in the resting window; false when
  // the last frame had none. The areas are read while no frame runs.
  bool ClickTag(const void* tag) {
    Settle();
    std::optional<Rect> rect;
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag && !(a.flags & kAreaDisabled)) rect = a.rect;
    }
    if (!rect) return false;
    const Point o = Origin();
    const int x = int(o.x + (rect->x0 + rect->x1) / 2), y = int(o.y + (rect->y0 + rect->y1) / 2);
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    return true;
  }
  // Clicks until cond holds (a click before the frame that shows the
  // control, or one the loaded window missed, is made again).
  bool ClickUntil(const std::function<const void*()>& tag, const std::function<bool()>& cond) {
    return Eventually([&] {
      if (cond()) return true;
      const void* t = tag();
      if (t != nullptr) ClickTag(t);
      return Eventually(cond, 2s);
    }, 60s);
  }
  std::string Draft(const std::string& key) {
    std::shared_lock lock(core_->Mu);
    return core_->ClaudeDraftLocked(key);
  }
  // Types text a character at a time into the focused Claude composer, each
  // once the last is in the draft; a Russian layout in a second group gives
  // xdotool real keys for Cyrillic. A lost key is pressed again.
  void Type(const std::string& key, std::string_view text) {
    struct Layout {
      std::string before = Trimmed(Sh("setxkbmap -query 2>/dev/null | sed -n 's/^layout: *//p'"));
      Layout() {
        if (!before.empty() && before.find("ru") == std::string::npos) Sh("setxkbmap -layout '" + before + ",ru'");
      }
      ~Layout() {
        if (!before.empty()) Sh("setxkbmap -layout '" + before + "'");
      }
    } layout;
    std::string typed = Draft(key);
    for (size_t at = 0; at < text.size();) {
      size_t end = at + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      const std::string ch(text.substr(at, end - at));
      bool in = false;
      for (int attempt = 0; attempt < 5 && !in && Draft(key) == typed; ++attempt) {
        Sh("xdotool type '" + ch + "'");
        in = Eventually([&] { return Draft(key) == typed + ch; }, 3s);
      }
      ASSERT_TRUE(in) << "typed «" << typed << "», then «" << ch << "»; the draft holds «" << Draft(key) << "»";
      typed += ch;
      at = end;
    }
  }
  Editor* ClaudeEditorOf(const std::string& key) {
    auto it = app_->claude.editors.find(key);
    return it == app_->claude.editors.end() ? nullptr : it->second.get();
  }
  const void* ModelRow(const std::string& title) {
    ModelMenuState& m = modelMenuState(*app_);
    for (size_t i = 0; i < m.rows.size() && i + 1 < m.modelBtns.size(); ++i) {
      if (StrAt(m.rows[i], "displayName") == title) return &m.modelBtns[i + 1];
    }
    return nullptr;
  }
  // Opens the model menu, picks the row and waits for the switch card.
  void AskSwitch(const std::string& title) {
    ASSERT_TRUE(ClickUntil([&] { return &chatState(*app_).modelBtn; }, [&] { return app_->modelOpen; }));
    ASSERT_TRUE(ClickUntil([&] { return ModelRow(title); }, [&] { return app_->modelHandoff != nullptr; }));
  }
  // Confirms the switch card and waits for the dialogue of the other runtime.
  std::string Confirm(bool to_claude) {
    const std::string source = app_->selected;
    auto h = app_->modelHandoff;
    EXPECT_TRUE(ClickUntil([&] { return h ? &h->confirm : nullptr; }, [&] { return h->busy || app_->selected != source; }));
    EXPECT_TRUE(Eventually([&] { return app_->selected != source && core::IsClaudeKey(app_->selected) == to_claude; },
                           60s))
        << h->failure;
    return app_->selected;
  }

  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::shared_ptr<testpeer::ClaudeDemo> demo_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::thread ui_;
  bool started_ = false;
};

TEST_F(GuiClaudePeer, RussianMessageRequestCardAndSwitchToCodexAndBack) {
  auto paired = core_->Pair(Context::Background(), peer_.InvitationLink(server_), "Стенд", [](std::string_view) {});
  ASSERT_TRUE(paired) << paired.error().Message();
  const std::string id = paired->ID;
  const std::string key = core::ClaudeKey(id, "cs-1");
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto c = core_->Claude.find(id);
    return core_->ClaudeSessionLocked(key).has_value() && c != core_->Claude.end() && c->second->Status == "connected";
  }, 60s));
  ASSERT_TRUE(core_->LoadModels(id));

  // The demo's dialogue, opened as a notification would open it.
  app_->ShowThread(key);
  ASSERT_TRUE(Eventually([&] { return !Window().empty() && app_->selected == key; }));
  Sh("xdotool windowfocus --sync " + Window());
  Shot("claude-pane-dark");

  // The composer takes the keyboard with a click; a Russian message, Enter, and Enter again at once.
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(ClaudeEditorOf(key)); },
                         [&] { return ClaudeEditorOf(key) && ClaudeEditorOf(key)->Focused(); }));
  ASSERT_NO_FATAL_FAILURE(Type(key, kTyped));
  Sh("xdotool key Return key Return");
  const std::string answer = std::string("Ответ Claude: ") + kTyped;
  ASSERT_TRUE(Eventually([&] {
    const auto texts = demo_->EventTexts("cs-1");
    return !texts.empty() && texts.back() == answer;
  }, 30s));
  ASSERT_TRUE(Eventually([&] { return Draft(key).empty(); }, 30s));  // the sent draft is emptied
  std::this_thread::sleep_for(500ms);  // a second send would have reached the agent by now
  EXPECT_EQ(Count("nolt/claude/turns/start"), 1u);
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto s = core_->ClaudeSessionLocked(key);
    return s && !s->Events.empty() && s->Events.back().Data.bytes().find("Ответ Claude") != std::string_view::npos;
  }, 30s));
  Shot("claude-answer-dark");

  // "/" opens the command menu over the composer.
  ASSERT_NO_FATAL_FAILURE(Type(key, "/"));
  Shot("claude-commands-dark");
  Sh("xdotool key BackSpace");
  ASSERT_TRUE(Eventually([&] { return Draft(key).empty(); }));

  // A tool request, allowed once on its card.
  demo_->AskBeforeNextTurn("Bash", Json{{"command", "make test"}, {"cwd", "/srv/shop-backend"}});
  ASSERT_NO_FATAL_FAILURE(Type(key, "Запусти тесты"));
  Sh("xdotool key Return");
  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "nolt/claude/turns/start"));
  auto form = [&]() -> std::shared_ptr<claudeRequestForm> {
    for (auto& [k, f] : app_->claude.requests) {
      if (k.starts_with(key + "/")) return f;
    }
    return nullptr;
  };
  ASSERT_TRUE(Eventually([&] { Settle(); return form() != nullptr; }, 30s));
  Shot("claude-request-dark");
  ASSERT_TRUE(ClickUntil([&] { auto f = form(); return f ? static_cast<const void*>(&f->allow) : nullptr; },
                         [&] { return Count("nolt/claude/requests/answer") > 0; }));
  ASSERT_TRUE(Eventually([&] {
    const auto texts = demo_->EventTexts("cs-1");
    return !texts.empty() && texts.back() == "Ответ Claude: Запусти тесты";
  }, 30s));

  // To Codex through the switch card, and back to Claude.
  ASSERT_NO_FATAL_FAILURE(AskSwitch("GPT-5 Codex"));
  Shot("claude-switch-card-dark");
  const std::string codex = Confirm(false);
  ASSERT_FALSE(codex.empty());
  Shot("claude-switched-codex-dark");
  ASSERT_NO_FATAL_FAILURE(AskSwitch("Claude Sonnet"));
  const std::string back = Confirm(true);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(Count("nolt/dialogues/handoff/switch"), 2u);

  // The light theme: the pane, the command menu and the switch card.
  app_->SwitchTheme("light");
  ASSERT_TRUE(Eventually([&] { return app_->selected == back; }));
  Shot("claude-pane-light");
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(ClaudeEditorOf(back)); },
                         [&] { return ClaudeEditorOf(back) && ClaudeEditorOf(back)->Focused(); }));
  ASSERT_NO_FATAL_FAILURE(Type(back, "/"));
  Shot("claude-commands-light");
  Sh("xdotool key BackSpace");
  ASSERT_TRUE(Eventually([&] { return Draft(back).empty(); }));
  ASSERT_NO_FATAL_FAILURE(AskSwitch("GPT-5 Codex"));
  Shot("claude-switch-card-light");
}

}  // namespace
}  // namespace nolt::ui
