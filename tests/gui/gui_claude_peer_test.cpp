// Claude dialogues end to end in the real window on an X display, against
// the loopback test peer. One journey opens the demo's dialogue, the other
// creates a dialogue from the new-task pane with a Claude model and one of
// the runtime's projects; in both a Russian message typed on the keyboard is
// sent with Enter exactly once and its answer shown, a tool request's card
// is answered with a click, and the dialogue is switched to Codex and back
// through the model menu's switch card (the first also opens the command
// menu on "/"). Input goes through the X server (xdotool); the window's
// state is read on its own thread between frames. Screenshots land where
// NOLT_SHOTS names a prefix, in both themes.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>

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
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"
#include "gui/gui_peer_fixture.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testing::Sh;
using testing::Trimmed;
using testpeer::AgentReply;

constexpr const char* kTyped = "Привет! Проверь платёжный модуль";
constexpr const char* kTask = "Собери отчёт по оплатам";

class GuiClaudePeer : public testing::GuiPeerTest {
 protected:
  void ScriptAgent() override {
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
  }
  // Pairs the peer's server and waits for its Claude runtime with its catalogs.
  std::string Pair() {
    const std::string id = core::testing::PairWithPeer(*core_, peer_, server_);
    if (id.empty()) return "";
    EXPECT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      auto c = core_->Claude.find(id);
      return core_->ClaudeSessionLocked(core::ClaudeKey(id, "cs-1")).has_value() && c != core_->Claude.end() &&
             c->second->Status == "connected" && !c->second->Models.empty() && !c->second->Projects.empty();
    }, 60s));
    EXPECT_TRUE(core_->LoadModels(id));
    return id;
  }

  // [SECTION] The window's state, read on its thread

  // Runs fn on the UI thread, through post (between frames) or the Claude
  // queue (at the start of the next frame, which it asks for), and returns
  // its result; none when the window did not get to it in time.
  template <class F>
  std::optional<std::invoke_result_t<F&>> OnUI(F fn, bool in_frame = false) {
    using R = std::invoke_result_t<F&>;
    struct Call {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false, dropped = false;
      std::optional<R> out;
      F fn;
      explicit Call(F f) : fn(std::move(f)) {}
    };
    auto call = std::make_shared<Call>(std::move(fn));
    auto run = [call] {
      std::lock_guard lock(call->mu);
      if (call->dropped) return;  // the waiter gave up and its captures are gone
      call->out.emplace(call->fn());
      call->done = true;
      call->cv.notify_all();
    };
    if (in_frame) {
      queueClaudeUI(*app_, run);
    } else {
      app_->RunBetweenFrames(run);
    }
    std::unique_lock lock(call->mu);
    if (!call->cv.wait_for(lock, 60s, [&] { return call->done; })) {
      call->dropped = true;
      return std::nullopt;
    }
    return std::move(call->out);
  }
  bool UI(const std::function<bool()>& cond) { return OnUI(cond).value_or(false); }
  std::string Selected() { return OnUI([this] { return app_->selected; }).value_or(""); }
  // Whether the last frame drew a text holding s.
  bool Shows(const std::string& s) {
    return UI([&] {
      for (const std::string& t : testing::Texts(*app_)) {
        if (t.find(s) != std::string::npos) return true;
      }
      return false;
    });
  }
  // Waits until a frame begun after the state the test waited for has been
  // presented and asked for no other at once (its glyphs are baked).
  void Drawn() {
    ASSERT_TRUE(OnUI([] { return true; }, true));
    ASSERT_TRUE(Eventually([&] { return UI([&] { return !app_->LastRequests().now; }); }, 30s));
  }
  void Shot(const std::string& name) {
    const char* prefix = std::getenv("NOLT_SHOTS");
    if (prefix == nullptr) return;
    ASSERT_NO_FATAL_FAILURE(Drawn());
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
  // Clicks the centre of the tag's area in the last frame; false when it had
  // none taking input. tag runs on the UI thread.
  bool ClickTag(const std::function<const void*()>& tag) {
    const std::optional<Rect> rect = OnUI([&]() -> std::optional<Rect> {
      const void* t = tag();
      std::optional<Rect> r;
      for (const Area& a : app_->FrameInput().areas()) {
        if (t != nullptr && a.tag == t && !(a.flags & kAreaDisabled)) r = a.rect;
      }
      return r;
    }).value_or(std::nullopt);
    if (!rect) return false;
    const Point o = Origin();
    const int x = int(o.x + (rect->x0 + rect->x1) / 2), y = int(o.y + (rect->y0 + rect->y1) / 2);
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    return true;
  }
  // Clicks until cond holds on the UI thread (a click before the frame that
  // shows the control, or one the loaded window missed, is made again).
  bool ClickUntil(const std::function<const void*()>& tag, const std::function<bool()>& ui_cond) {
    auto cond = [&] { return UI(ui_cond); };
    return Eventually([&] {
      if (cond()) return true;
      ClickTag(tag);
      return Eventually(cond, 2s);
    }, 60s);
  }
  std::string Draft(const std::string& key) {
    std::shared_lock lock(core_->Mu);
    return core_->ClaudeDraftLocked(key);
  }
  // Types text a character at a time into the focused editor whose text
  // text_of reads, each once the last is in; a Russian layout in a second
  // group gives xdotool real keys for Cyrillic. A lost key is pressed again.
  void Type(const std::function<std::string()>& text_of, std::string_view text) {
    struct Layout {
      std::string before = Trimmed(Sh("setxkbmap -query 2>/dev/null | sed -n 's/^layout: *//p'"));
      Layout() {
        if (!before.empty() && before.find("ru") == std::string::npos) Sh("setxkbmap -layout '" + before + ",ru'");
      }
      ~Layout() {
        if (!before.empty()) Sh("setxkbmap -layout '" + before + "'");
      }
    } layout;
    std::string typed = text_of();
    for (size_t at = 0; at < text.size();) {
      size_t end = at + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      const std::string ch(text.substr(at, end - at));
      bool in = false;
      for (int attempt = 0; attempt < 5 && !in && text_of() == typed; ++attempt) {
        Sh("xdotool type '" + ch + "'");
        in = Eventually([&] { return text_of() == typed + ch; }, 3s);
      }
      ASSERT_TRUE(in) << "typed «" << typed << "», then «" << ch << "»; the editor holds «" << text_of() << "»";
      typed += ch;
      at = end;
    }
  }
  void TypeClaude(const std::string& key, std::string_view text) {
    Type([&] { return Draft(key); }, text);
  }
  // UI thread: the dialogue's Claude composer, or null.
  Editor* ClaudeEditorOf(const std::string& key) {
    auto it = app_->claude.editors.find(key);
    return it == app_->claude.editors.end() ? nullptr : it->second.get();
  }
  void FocusClaude(const std::string& key) {
    ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(ClaudeEditorOf(key)); },
                           [&] { return ClaudeEditorOf(key) && ClaudeEditorOf(key)->Focused(); }));
  }
  // No action of the dialogue runs or waits for its outcome, nor a create,
  // and no result of one is still queued for the frame.
  bool RunnerIdle(const std::string& key) {
    std::lock_guard lock(app_->mu);
    const ClaudeState& st = app_->claude;
    auto busy = st.busy.find(key);
    return (busy == st.busy.end() || !busy->second) && !st.actions.contains(key) && st.creates.empty() &&
           st.results.empty();
  }
  // Enter was pressed twice at once: the first sends, the second must not.
  // Once the answer is in and the draft emptied, a key typed after both
  // shows they were taken; with the runner idle, the peer holds every turn
  // the presses started.
  void ExpectSentOnce(const std::string& key, const std::string& text) {
    const auto [server, session] = core::SplitClaudeKey(key);
    const std::string answer = "Ответ Claude: " + text;
    ASSERT_TRUE(Eventually([&] {
      const auto texts = demo_->EventTexts(session);
      return !texts.empty() && texts.back() == answer;
    }, 30s));
    ASSERT_TRUE(Eventually([&] { return Draft(key).empty(); }, 30s));  // the sent draft is emptied
    ASSERT_NO_FATAL_FAILURE(TypeClaude(key, "ж"));
    Sh("xdotool key BackSpace");
    ASSERT_TRUE(Eventually([&] { return Draft(key).empty(); }));
    ASSERT_TRUE(Eventually([&] { return RunnerIdle(key); }, 30s));
    EXPECT_EQ(Count("nolt/claude/turns/start"), 1u);
    ASSERT_TRUE(Eventually([&] { return Shows(answer); }, 30s));  // the window draws the answer
  }
  // A tool request of the next turn, allowed once on its card.
  void AnswerRequestCard(const std::string& key) {
    const std::string session = core::SplitClaudeKey(key).second;
    demo_->AskBeforeNextTurn("Bash", Json{{"command", "make test"}, {"cwd", "/srv/shop-backend"}});
    ASSERT_NO_FATAL_FAILURE(TypeClaude(key, "Запусти тесты"));
    Sh("xdotool key Return");
    ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "nolt/claude/turns/start"));
    auto form = [&]() -> std::shared_ptr<claudeRequestForm> {
      return OnUI([&]() -> std::shared_ptr<claudeRequestForm> {
        for (auto& [k, f] : app_->claude.requests) {
          if (k.starts_with(key + "/")) return f;
        }
        return nullptr;
      }).value_or(nullptr);
    };
    ASSERT_TRUE(Eventually([&] { return form() != nullptr && Shows("Разрешить действие «Bash»?"); }, 30s));
    Shot(journey_ + "-request-dark");
    const auto f = form();
    ASSERT_TRUE(f);
    ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(&f->allow); },
                           [&] { return Count("nolt/claude/requests/answer") > 0; }));
    for (const rpc::Message& m : peer_.agent().Received()) {
      if (m.Method != "nolt/claude/requests/answer") continue;
      const Json params = ParseJson(m.Params.bytes()).value();
      EXPECT_EQ(params["allow"], true);
      EXPECT_EQ(params["requestId"], f->request.RequestID);
    }
    ASSERT_TRUE(Eventually([&] {
      const auto texts = demo_->EventTexts(session);
      return !texts.empty() && texts.back() == "Ответ Claude: Запусти тесты";
    }, 30s));
  }
  // UI thread: the model menu's row of that title.
  const void* ModelRow(const std::string& title) {
    ModelMenuState& m = modelMenuState(*app_);
    for (size_t i = 0; i < m.rows.size() && i + 1 < m.modelBtns.size(); ++i) {
      if (StrAt(m.rows[i], "displayName") == title) return &m.modelBtns[i + 1];
    }
    return nullptr;
  }
  void OpenModelMenu() {
    ASSERT_TRUE(ClickUntil([&] { return &chatState(*app_).modelBtn; }, [&] { return app_->modelOpen; }));
  }
  // Opens the model menu, picks the row and waits for the switch card.
  void AskSwitch(const std::string& title) {
    ASSERT_NO_FATAL_FAILURE(OpenModelMenu());
    ASSERT_TRUE(ClickUntil([&] { return ModelRow(title); }, [&] { return app_->modelHandoff != nullptr; }));
  }
  // Confirms the switch card and waits for the dialogue of the other runtime.
  std::string Confirm(bool to_claude) {
    const std::string source = Selected();
    auto h = OnUI([&] { return app_->modelHandoff; }).value_or(nullptr);
    EXPECT_TRUE(h);
    if (!h) return "";
    EXPECT_TRUE(ClickUntil([&] { return &h->confirm; }, [&] { return h->busy || app_->selected != source; }));
    EXPECT_TRUE(Eventually([&] {
      const std::string now = Selected();
      return now != source && core::IsClaudeKey(now) == to_claude;
    }, 60s)) << OnUI([&] { return h->failure; }).value_or("");
    return Selected();
  }
  // To Codex through the switch card, and back to Claude.
  std::string SwitchToCodexAndBack() {
    EXPECT_NO_FATAL_FAILURE(AskSwitch("GPT-5 Codex"));
    Shot(journey_ + "-switch-card-dark");
    const std::string codex = Confirm(false);
    EXPECT_FALSE(codex.empty());
    Shot(journey_ + "-switched-codex-dark");
    EXPECT_NO_FATAL_FAILURE(AskSwitch("Claude Sonnet"));
    const std::string back = Confirm(true);
    EXPECT_FALSE(back.empty());
    EXPECT_EQ(Count("nolt/dialogues/handoff/switch"), 2u);
    return back;
  }
  void Light() {
    app_->SwitchTheme("light");
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(app_->mu);
      return IsLight(app_->p);
    }));
  }

  std::shared_ptr<testpeer::ClaudeDemo> demo_;
  std::string journey_ = "claude";  // the screenshots' name prefix
};

TEST_F(GuiClaudePeer, RussianMessageRequestCardAndSwitchToCodexAndBack) {
  const std::string id = Pair();
  ASSERT_FALSE(id.empty());
  const std::string key = core::ClaudeKey(id, "cs-1");

  // The demo's dialogue, opened as a notification would open it.
  app_->ShowThread(key);
  ASSERT_TRUE(Eventually([&] { return !Window().empty() && Selected() == key; }));
  Sh("xdotool windowfocus --sync " + Window());
  Shot("claude-pane-dark");

  // The composer takes the keyboard with a click; a Russian message, Enter, and Enter again at once.
  ASSERT_NO_FATAL_FAILURE(FocusClaude(key));
  ASSERT_NO_FATAL_FAILURE(TypeClaude(key, kTyped));
  Sh("xdotool key Return key Return");
  ASSERT_NO_FATAL_FAILURE(ExpectSentOnce(key, kTyped));
  Shot("claude-answer-dark");

  // "/" opens the command menu over the composer.
  ASSERT_NO_FATAL_FAILURE(TypeClaude(key, "/"));
  ASSERT_TRUE(Eventually([&] { return Shows("Отправить как текст"); }, 30s));
  Shot("claude-commands-dark");
  Sh("xdotool key BackSpace");
  ASSERT_TRUE(Eventually([&] { return Draft(key).empty(); }));

  ASSERT_NO_FATAL_FAILURE(AnswerRequestCard(key));
  const std::string back = SwitchToCodexAndBack();
  ASSERT_FALSE(back.empty());

  // The light theme: the pane, the command menu and the switch card.
  ASSERT_NO_FATAL_FAILURE(Light());
  ASSERT_EQ(Selected(), back);
  Shot("claude-pane-light");
  ASSERT_NO_FATAL_FAILURE(FocusClaude(back));
  ASSERT_NO_FATAL_FAILURE(TypeClaude(back, "/"));
  Shot("claude-commands-light");
  Sh("xdotool key BackSpace");
  ASSERT_TRUE(Eventually([&] { return Draft(back).empty(); }));
  ASSERT_NO_FATAL_FAILURE(AskSwitch("GPT-5 Codex"));
  Shot("claude-switch-card-light");
}

TEST_F(GuiClaudePeer, NewTaskPaneCreatesAClaudeDialogueThatIsAnsweredAndSwitched) {
  journey_ = "new-task";
  const std::string id = Pair();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(Eventually([&] { return !Window().empty(); }));
  Sh("xdotool windowfocus --sync " + Window());

  // The sidebar's "+" opens the pane; its model menu offers the Claude models.
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(&app_->side->newTaskBtn); },
                         [&] { return app_->newTaskOpen; }));
  ASSERT_NO_FATAL_FAILURE(OpenModelMenu());
  ASSERT_TRUE(ClickUntil([&] { return ModelRow("Claude Opus"); },
                         [&] { return newTaskState(*app_).runtime == kClaudeRuntimeName; }));
  ASSERT_TRUE(Eventually([&] { return Shows("Вложения и голос пока недоступны для этой модели."); }, 30s));
  // One of the Claude runtime's projects, then the task in Russian.
  const std::string chip = "new:" + id + '\0' + "/srv/app";
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(&newTaskState(*app_).projectBtns[chip]); },
                         [&] { return newTaskState(*app_).path.Text() == "/srv/app"; }));
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(&app_->composer); },
                         [&] { return app_->composer.Focused(); }));
  auto task_text = [&] { return OnUI([&] { return app_->composer.Text(); }).value_or(""); };
  ASSERT_NO_FATAL_FAILURE(Type(task_text, kTask));
  ASSERT_TRUE(Eventually([&] { return Shows("Claude Opus"); }, 30s));
  Shot("new-task-claude-pane-dark");
  Sh("xdotool key Return key Return");

  // One create with the model and folder; the dialogue opens and its first message is answered.
  std::string key;
  ASSERT_TRUE(Eventually([&] {
    key = Selected();
    return core::IsClaudeKey(key) && core::SplitClaudeKey(key).first == id && key != core::ClaudeKey(id, "cs-1");
  }, 60s)) << OnUI([&] { std::lock_guard lock(app_->mu); return app_->newTaskErr; }).value_or("");
  ASSERT_NO_FATAL_FAILURE(FocusClaude(key));
  ASSERT_NO_FATAL_FAILURE(ExpectSentOnce(key, kTask));
  EXPECT_EQ(Count("nolt/claude/sessions/create"), 1u);
  for (const rpc::Message& m : peer_.agent().Received()) {
    if (m.Method != "nolt/claude/sessions/create") continue;
    const Json p = ParseJson(m.Params.bytes()).value();
    EXPECT_EQ(StrAt(p, "model"), testpeer::ClaudeDemo::kOtherModel);
    EXPECT_EQ(StrAt(p, "cwd"), "/srv/app");
  }
  EXPECT_FALSE(UI([&] { return app_->newTaskOpen; }));
  Shot("new-task-created-dark");

  ASSERT_NO_FATAL_FAILURE(AnswerRequestCard(key));
  ASSERT_FALSE(SwitchToCodexAndBack().empty());

  // The pane in its Claude form in the light theme.
  ASSERT_NO_FATAL_FAILURE(Light());
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(&app_->side->newTaskBtn); },
                         [&] { return app_->newTaskOpen; }));
  ASSERT_TRUE(Eventually([&] { return Shows("Как в настройках сервера"); }, 30s));  // the choice was reset
  EXPECT_EQ(OnUI([&] { std::lock_guard lock(app_->mu); return app_->newTaskErr; }).value_or("?"), "");
  ASSERT_NO_FATAL_FAILURE(OpenModelMenu());
  ASSERT_TRUE(ClickUntil([&] { return ModelRow("Claude Sonnet"); },
                         [&] { return newTaskState(*app_).runtime == kClaudeRuntimeName; }));
  const std::string infra = "new:" + id + '\0' + "/srv/infra";
  ASSERT_TRUE(ClickUntil([&] { return static_cast<const void*>(&newTaskState(*app_).projectBtns[infra]); },
                         [&] { return newTaskState(*app_).path.Text() == "/srv/infra" && !app_->modelOpen; }));
  Shot("new-task-claude-pane-light");
}

}  // namespace
}  // namespace nolt::ui
