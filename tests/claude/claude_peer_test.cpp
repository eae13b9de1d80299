// Claude dialogues in headless frames of a real App over a core paired with
// the loopback test peer: a message typed in the Claude composer is sent once
// and its answer shown, a tool request is answered on its card, the dialogue
// is switched to Codex and back through the model menu's card, and a create
// whose outcome is open blocks only its own server until it settles, and the
// new-task pane with a Claude model creates a dialogue and sends its text;
// opening the model menu reloads the Claude catalogs and tells their error,
// and an open receipt is told in Russian with its retry button. An open
// Claude dialogue names the window's title.
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_claude.h"
#include "peer/peer_testpeer.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/claude/claude_chat.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"
#include "support/eventually.h"
#include "support/peer_app.h"
#include "support/peer_desktop.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using core::testing::LastParams;
using testpeer::AgentReply;

const Json kCodexModels = {
    {"data", Json::array({Json{{"model", "gpt-5-codex"}, {"displayName", "GPT-5 Codex"}, {"isDefault", true},
                               {"defaultReasoningEffort", "medium"}}})},
    {"nextCursor", nullptr}};

class ClaudePeer : public testing::PeerAppTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(StartPeer());
    servers_ = {server_, peer_.AddServer()};
    auto& agent = peer_.agent();
    agent.Handle("thread/list", [](const rpc::Message&) {
      return AgentReply::Result(Json{{"data", Json::array()}, {"nextCursor", nullptr}});
    });
    // Any Codex thread a switch makes reads back as an idle thread.
    auto thread = [](const rpc::Message& m) {
      const std::string id = StrAt(ParseJson(m.Params.bytes()).value_or(Json::object()), "threadId");
      return AgentReply::Result(Json{{"thread", Json{{"id", id}, {"name", "Продолжение"}, {"cwd", "/srv/shop-backend"},
                                                     {"status", {{"type", "idle"}}}, {"turns", Json::array()}}}});
    };
    agent.Handle("thread/read", thread);
    agent.Handle("thread/resume", thread);
    agent.HandleResult("thread/turns/list", {{"data", Json::array()}, {"nextCursor", nullptr}});
    agent.HandleResult("model/list", kCodexModels);
    demo_ = testpeer::InstallClaudeDemo(agent);
    ASSERT_TRUE(OpenCore());
    AppOptions options;
    options.clock = &clock_;
    options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
    WireConversation(*app_);
  }
  // Pairs the n-th server and waits for both of its connections.
  std::string Pair(size_t n) {
    const std::string id = core::testing::PairWithPeer(*core_, peer_, servers_[n], "Стенд " + std::to_string(n));
    if (id.empty()) return "";
    EXPECT_TRUE(Eventually([&] {
      if (!core_->client(id)) return false;
      std::shared_lock lock(core_->Mu);
      auto c = core_->Claude.find(id);
      return c != core_->Claude.end() && c->second->Status == "connected" &&
             !c->second->Models.empty() && !c->second->Projects.empty();
    }, 60s));
    EXPECT_TRUE(core_->LoadModels(id));
    return id;
  }
  std::optional<core::ClaudeSession> Session(const std::string& key) {
    std::shared_lock lock(core_->Mu);
    return core_->ClaudeSessionLocked(key);
  }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  size_t Calls(std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == method;
    return n;
  }
  Editor& ClaudeEditor(const std::string& key) {
    std::shared_lock lock(core_->Mu);
    return claudeEditor(*app_, key);
  }
  // Opens a Claude dialogue and waits until its transcript is drawn.
  void Open(const std::string& key, std::string_view shown) {
    app_->openThread(key);
    ASSERT_TRUE(FramesUntil([&] { return ShowsPart(shown); })) << key;
  }
  // Types the text into the open Claude dialogue and presses Enter twice:
  // the second press comes while the first send runs.
  void Send(const std::string& key, const std::string& text) {
    app_->focusNext = &ClaudeEditor(key);
    Frame();
    Frame({}, {}, {TextEvent{text}});
    ASSERT_EQ(ClaudeEditor(key).Text(), text);
    Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}});
    Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}});
  }
  // Chooses the model row whose display name is title in the open dialogue's menu.
  // The menu refreshes both catalogs as it opens: a press that comes as one
  // changes is refused with kModelsChanged, and is made again, as the error
  // asks a user to.
  bool ChooseModel(const std::string& title) {
    ModelMenuState& m = modelMenuState(*app_);
    if (!app_->modelOpen && !Click(&chatState(*app_).modelBtn)) return false;
    for (int press = 0; press < 10; ++press) {
      if (!FramesUntil([&] { return m.drawn && ShowsPart(title); })) return false;
      size_t row = 0;
      for (size_t i = 0; i < m.rows.size() && row == 0; ++i) {
        if (StrAt(m.rows[i], "displayName") == title) row = i + 1;
      }
      if (row == 0) return false;
      {
        std::lock_guard lock(app_->mu);
        app_->sendErr.clear();
      }
      if (!Click(&m.modelBtns[row])) return false;
      std::lock_guard lock(app_->mu);
      if (app_->sendErr != kModelsChanged) return true;
    }
    return false;
  }
  // Confirms the open switch card and waits until the dialogue opened is of the runtime.
  std::string Switch(bool to_claude) {
    EXPECT_TRUE(FramesUntil([&] { return app_->modelHandoff && ShowsPart("Переключиться на "); }));
    if (!app_->modelHandoff) return "";
    const std::string source = app_->selected;
    EXPECT_TRUE(Click(&app_->modelHandoff->confirm));
    EXPECT_TRUE(FramesUntil([&] {
      return app_->selected != source && core::IsClaudeKey(app_->selected) == to_claude &&
             ShowsPart("Модель переключена.");
    })) << app_->selected << " " << (app_->modelHandoff ? app_->modelHandoff->failure : "");
    return app_->selected;
  }

  FakeClock clock_;
  std::vector<testpeer::PeerServer> servers_;
  std::shared_ptr<testpeer::ClaudeDemo> demo_;
};

TEST_F(ClaudePeer, MessageSentOnceRequestAnsweredAndSwitchedToCodexAndBack) {
  const std::string id = Pair(0);
  const std::string key = core::ClaudeKey(id, "cs-1");
  ASSERT_TRUE(Eventually([&] { return Session(key).has_value(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(Open(key, "Нашёл 3 ошибки таймаута банка"));
  EXPECT_TRUE(ShowsPart("Разбор логов оплаты"));
  {
    // Assistive technology reads the transcript as the dialogue's list of
    // messages: author, the event's time and the text.
    const AccessTree& tree = app_->Access().tree();
    const AccessNode* list = tree.Find(&app_->claude.transcript);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->sem.role, Role::kList);
    EXPECT_EQ(list->sem.name, "Разбор логов оплаты");
    std::vector<std::pair<std::string, std::string>> messages;
    for (const AccessNode& n : tree.nodes) {
      if (n.parent < 0 || &tree.nodes[size_t(n.parent)] != list) continue;
      EXPECT_EQ(n.sem.role, Role::kListItem);
      EXPECT_FALSE(n.sem.description.empty()) << n.sem.name << ": the demo's events carry their time";
      messages.emplace_back(n.sem.name, n.sem.text);
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Вы", "Найди ошибки оплаты в логах за вчера"},
        {"Claude", "Нашёл 3 ошибки таймаута банка; подробности в отчёте."}};
    EXPECT_EQ(messages, want);
  }
  EXPECT_TRUE(ShowsPart("Ответ завершён"));  // the sidebar's and the header's status
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(app_->windowTitle(), "Nolt — Разбор логов оплаты");  // the drawn title bar's text
  }

  // A Russian message: sent once, answered, and the composer emptied.
  const std::string text = "Проверь, пожалуйста, платёжный модуль";
  ASSERT_NO_FATAL_FAILURE(Send(key, text));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Ответ Claude: " + text); }));
  ASSERT_TRUE(FramesUntil([&] { return ClaudeEditor(key).Text().empty(); }));
  EXPECT_EQ(Calls("nolt/claude/turns/start"), 1u);
  EXPECT_EQ(demo_->EventTexts("cs-1").back(), "Ответ Claude: " + text);
  EXPECT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->ClaudeDraftLocked(key).empty();
  }));

  // The next turn asks to run a command; its card allows it once.
  demo_->AskBeforeNextTurn("Bash", Json{{"command", "make test"}, {"cwd", "/srv/shop-backend"}});
  ASSERT_NO_FATAL_FAILURE(Send(key, "Запусти тесты"));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Разрешить действие «Bash»?") && ShowsPart("Нужен ответ"); }));
  EXPECT_TRUE(ShowsPart("\"command\": \"make test\""));
  std::shared_ptr<claudeRequestForm> form;
  for (auto& [k, f] : app_->claude.requests) {
    if (k.starts_with(key + "/")) form = f;
  }
  ASSERT_TRUE(form);
  // The card reads what it asks before its buttons, which it holds.
  const auto panelOf = [&](const void* tag) -> std::string {
    const AccessTree& tree = app_->Access().tree();
    const AccessNode* n = tree.Find(tag);
    if (n == nullptr || n->parent < 0) return "";
    const AccessNode& p = tree.nodes[size_t(n->parent)];
    if (p.sem.role != Role::kPanel) return "";
    return p.sem.name + " | " + p.sem.description;
  };
  EXPECT_EQ(panelOf(&form->allow), "Разрешить действие «Bash»? | " + prettyClaudeInput(form->request.Input.bytes()));
  EXPECT_EQ(panelOf(&form->deny), panelOf(&form->allow));
  // The queue of requests lists it too; its card leads back to the dialogue.
  app_->screen = Screen(kScreenRespond);
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Claude · Разбор логов оплаты"); }));
  EXPECT_EQ(panelOf(&app_->claude.queueOpen[claudeRequestKey(key, form->request)]),
            "Разрешить действие «Bash»? | Claude · Разбор логов оплаты\n" +
                prettyClaudeInput(form->request.Input.bytes()));
  ASSERT_TRUE(Click(&app_->claude.queueOpen[claudeRequestKey(key, form->request)]));
  ASSERT_TRUE(FramesUntil([&] { return app_->screen == kScreenChats && ShowsPart("Разрешить действие «Bash»?"); }));
  ASSERT_TRUE(FramesUntil([&] { return Click(&form->allow); }));  // enabled once the turn's own action settled
  auto answer = peer_.agent().WaitMessage(Patience(), "nolt/claude/requests/answer");
  ASSERT_TRUE(answer);
  const Json params = ParseJson(answer->Params.bytes()).value();
  EXPECT_EQ(params["allow"], true);
  EXPECT_EQ(params["requestId"], form->request.RequestID);
  EXPECT_EQ(params["inputDigest"], form->request.InputDigest);
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("100% tests passed") && ShowsPart("Ответ Claude: Запусти тесты"); }));
  ASSERT_TRUE(FramesUntil([&] { return app_->claude.requests.empty(); }));  // the answered card's form is gone

  // To Codex through the model menu's card, with the draft moved along.
  ClaudeEditor(key).SetText("черновик для Codex");
  ASSERT_TRUE(ChooseModel("GPT-5 Codex"));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Переключиться на GPT-5 Codex?"); }));
  const std::string codex = Switch(false);
  ASSERT_FALSE(codex.empty());
  EXPECT_EQ(Calls("nolt/dialogues/handoff/switch"), 1u);
  EXPECT_TRUE(ShowsPart("Модель переключена. Черновик сохранён."));
  EXPECT_EQ(core_->Draft(codex).Text, "черновик для Codex");
  EXPECT_TRUE(runtimeHandoffInactive(*app_, key));  // the former segment leaves the sidebar
  // And back to Claude.
  ASSERT_TRUE(ChooseModel("Claude Sonnet"));
  const std::string back = Switch(true);
  ASSERT_FALSE(back.empty());
  EXPECT_NE(back, key);
  EXPECT_EQ(Calls("nolt/dialogues/handoff/switch"), 2u);
  EXPECT_TRUE(runtimeHandoffInactive(*app_, codex));
  // Opening the first segment again leads to the active one.
  app_->openThread(key);
  ASSERT_TRUE(FramesUntil([&] { return app_->selected == back; }));
  const auto [aliases, pending] = core_->RuntimeHandoffState();
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(aliases.at(key).Active.DialogueKey(id), back);
}

TEST_F(ClaudePeer, AnOpenCreateBlocksOnlyItsServerUntilItSettles) {
  const std::string a = Pair(0), b = Pair(1);
  auto start = [&](const std::string& server, const std::string& text) {
    {
      std::lock_guard lock(app_->mu);
      app_->claude.form = ClaudeNewTaskForm{true, std::string(core::kClaudeRuntime), server, "", "/srv/app", text};
    }
    std::shared_lock lock(core_->Mu);
    return startClaudeCreate(*app_, ClaudeCreateRequest{server, "", "  /srv/app ", text});
  };
  auto busy = [&](const std::string& server) {
    std::lock_guard lock(app_->mu);
    auto it = app_->claude.creates.find(server);
    return it != app_->claude.creates.end() && it->second->busy;
  };
  auto pending = [&](const std::string& server) {
    std::shared_lock lock(core_->Mu);
    return claudeCreatePending(*app_, server);
  };

  // Server a's create was sent and refused: its outcome stays open.
  demo_->FailCreates(true);
  ASSERT_EQ(start(a, "Первая задача"), "");
  ASSERT_TRUE(FramesUntil([&] { return !busy(a); }));
  EXPECT_EQ(app_->newTaskErr, "claude_create_failed");
  EXPECT_TRUE(pending(a));
  EXPECT_EQ(start(a, "Другая задача"),
            "Исход создания сессии неизвестен. Верните исходные модель, проект и черновик и нажмите «Проверить "
            "создание сессии».");
  // Another server creates meanwhile, and the new dialogue opens with the text as its first message.
  demo_->FailCreates(false);
  ASSERT_EQ(start(b, "Задача на втором сервере"), "");
  ASSERT_TRUE(FramesUntil([&] { return core::IsClaudeKey(app_->selected) && ShowsPart("Ответ Claude: Задача на втором сервере"); }))
      << app_->newTaskErr << " " << app_->selected;
  EXPECT_EQ(core::SplitClaudeKey(app_->selected).first, b);
  EXPECT_FALSE(pending(b));
  EXPECT_TRUE(pending(a));
  // The check of server a's create needs the form as it was sent.
  {
    std::lock_guard lock(app_->mu);
    app_->claude.form = ClaudeNewTaskForm{true, std::string(core::kClaudeRuntime), a, "", "/srv/app", "Изменено"};
  }
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(retryClaudeCreate(*app_, a),
              "Восстановите исходные модель «», проект «/srv/app» и черновик для проверки. Другой текст не будет "
              "отправлен в эту сессию.");
  }
  {
    std::lock_guard lock(app_->mu);
    app_->claude.form.text = "Первая задача";
  }
  const size_t creates = Calls("nolt/claude/sessions/create");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(retryClaudeCreate(*app_, a), "");
  }
  // Settled: the same operation went again, the dialogue opened and server a creates freely.
  ASSERT_TRUE(FramesUntil([&] { return !pending(a); }));
  EXPECT_EQ(Calls("nolt/claude/sessions/create"), creates + 1);
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Ответ Claude: Первая задача"); }));
  EXPECT_EQ(core::SplitClaudeKey(app_->selected).first, a);
}

TEST_F(ClaudePeer, NewTaskPaneWithAClaudeModelCreatesTheDialogueAndSendsItsText) {
  const std::string id = Pair(0);
  const std::string new_key(core::kNewTaskKey);
  {
    std::lock_guard lock(app_->mu);
    app_->newTaskOpen = true;
    app_->newTaskSrv = id;
    app_->screen = Screen(kScreenChats);
  }
  NewTaskState& nt = newTaskState(*app_);
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Как в настройках сервера"); }));
  // The pane's model menu offers the server's Claude models; the chip shows the chosen one.
  ASSERT_TRUE(ChooseModel("Claude Opus"));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Вложения и голос пока недоступны для этой модели."); }));
  EXPECT_EQ(nt.runtime, core::kClaudeRuntime);
  EXPECT_EQ(nt.model, testpeer::ClaudeDemo::kOtherModel);
  // Named from the catalog, which the menu's opening loads again.
  EXPECT_TRUE(FramesUntil([&] {
    std::shared_lock lock(core_->Mu);
    return newTaskModelTitle(*app_) == "Claude Opus";
  }));
  nt.path.SetText(" /srv/app ");
  const std::string text = "Собери, пожалуйста, отчёт по оплатам";
  app_->focusNext = &app_->composer;
  Frame();
  Frame({}, {}, {TextEvent{text}});
  ASSERT_EQ(app_->composer.Text(), text);
  auto enter = [&] { Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}}); };

  // An attached file is held in the draft, never sent: the start is refused.
  {
    std::lock_guard lock(app_->mu);
    chatState(*app_).attach.files[new_key] = {"/tmp/отчёт.pdf"};
  }
  enter();
  ASSERT_TRUE(FramesUntil([&] {
    std::lock_guard lock(app_->mu);
    return app_->newTaskErr ==
           "Вложения и голос недоступны для этой модели. Уберите их или выберите другую модель; файлы сохранены.";
  }));
  EXPECT_TRUE(ShowsPart("Уберите их или выберите другую модель"));
  EXPECT_EQ(Calls("nolt/claude/sessions/create"), 0u);
  EXPECT_EQ(app_->composer.Text(), text);

  // Without it the session is created with the chosen model and project, opened, and answered.
  {
    std::lock_guard lock(app_->mu);
    chatState(*app_).attach.files.erase(new_key);
  }
  // Enter twice: the second press is taken while the create runs, and the
  // create ends before the pane's next frame.
  enter();
  enter();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(app_->mu);
    return !app_->claude.results.empty();
  }, 60s));
  ASSERT_TRUE(FramesUntil([&] { return core::IsClaudeKey(app_->selected) && ShowsPart("Ответ Claude: " + text); }))
      << app_->newTaskErr;
  EXPECT_EQ(core::SplitClaudeKey(app_->selected).first, id);
  EXPECT_FALSE(app_->newTaskOpen);
  ASSERT_EQ(Calls("nolt/claude/sessions/create"), 1u);
  const Json created = LastParams(peer_.agent(), "nolt/claude/sessions/create");
  EXPECT_EQ(StrAt(created, "model"), testpeer::ClaudeDemo::kOtherModel);
  EXPECT_EQ(StrAt(created, "cwd"), "/srv/app");
  EXPECT_EQ(Calls("nolt/claude/turns/start"), 1u);
  // The pane is emptied and its model choice forgotten.
  EXPECT_EQ(nt.runtime, "codex");
  EXPECT_TRUE(nt.model.empty());
  EXPECT_FALSE(nt.modelOverridden);
  {
    std::lock_guard lock(app_->mu);
    const ChatState& st = chatState(*app_);
    if (st.composerKey == new_key) {
      EXPECT_EQ(app_->composer.Text(), "");
    } else if (auto it = st.composers.find(new_key); it != st.composers.end()) {
      EXPECT_EQ(it->second.Text(), "");
    }
  }
  // Opened again, the pane starts nothing by itself: the second Enter went with the create.
  {
    std::lock_guard lock(app_->mu);
    app_->newTaskOpen = true;
  }
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Как в настройках сервера"); }));
  Frame();
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->newTaskErr, "");
  EXPECT_EQ(Calls("thread/start"), 0u);
}

TEST_F(ClaudePeer, OpeningTheModelMenuRefreshesTheClaudeCatalogsAndShowsTheirError) {
  const std::string id = Pair(0);
  {
    std::lock_guard lock(app_->mu);
    app_->newTaskOpen = true;
    app_->newTaskSrv = id;
    app_->screen = Screen(kScreenChats);
  }
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Как в настройках сервера"); }));
  const int projects = demo_->Calls("nolt/claude/projects/list");
  peer_.agent().HandleReply("nolt/claude/models/list", AgentReply::Error(-32000, "сбой"));
  ASSERT_TRUE(Click(&chatState(*app_).modelBtn));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Возможности модели недоступны: сбой"); }));
  EXPECT_GT(demo_->Calls("nolt/claude/projects/list"), projects);
}

TEST_F(ClaudePeer, AnOpenReceiptIsToldInRussianAndKeepsTheRetryButton) {
  const std::string id = Pair(0);
  const std::string key = core::ClaudeKey(id, "cs-1");
  ASSERT_TRUE(Eventually([&] { return Session(key).has_value(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(Open(key, "Нашёл 3 ошибки таймаута банка"));
  const std::string unknown = "Исход неизвестен. Обновите историю; автоматическая повторная отправка отключена.";
  auto error = [&] {
    std::lock_guard lock(app_->mu);
    return app_->claude.errors[key];
  };
  for (const char* status : {"unknown", "dispatching"}) {
    SCOPED_TRACE(status);
    demo_->SetReceiptStatus(status);
    ASSERT_NO_FATAL_FAILURE(Send(key, std::string("Сообщение при статусе ") + status));
    ASSERT_TRUE(FramesUntil([&] { return error() == unknown && ShowsPart("Проверить исход операции"); })) << error();
    EXPECT_FALSE(ShowsPart("claude_outcome_open"));
    // Checked once the agent settles it, the outcome closes.
    demo_->SetReceiptStatus("accepted");
    ASSERT_TRUE(Click(&app_->claude.retry));
    ASSERT_TRUE(FramesUntil([&] { return error().empty() && !ShowsPart("Проверить исход операции"); })) << error();
  }
}

TEST_F(ClaudePeer, AnotherClaudeModelFillsTheNewTaskPaneWhoseChipsAreTheRuntimesProjects) {
  const std::string id = Pair(0);
  const std::string key = core::ClaudeKey(id, "cs-1");
  ASSERT_TRUE(Eventually([&] { return Session(key).has_value(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(Open(key, "Нашёл 3 ошибки таймаута банка"));
  const std::string text = "Продолжим на другой модели";
  ClaudeEditor(key).SetText(text);

  // Another Claude model of the menu asks for a new dialogue; its confirmation opens the pane filled in.
  ASSERT_TRUE(ChooseModel("Claude Opus"));
  ASSERT_TRUE(FramesUntil([&] { return app_->modelHandoff && ShowsPart("Создать новый диалог?"); }));
  ASSERT_TRUE(Click(&app_->modelHandoff->confirm));
  NewTaskState& nt = newTaskState(*app_);
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Вложения и голос пока недоступны для этой модели."); }));
  EXPECT_EQ(nt.runtime, core::kClaudeRuntime);
  EXPECT_EQ(nt.model, testpeer::ClaudeDemo::kOtherModel);
  EXPECT_TRUE(nt.modelOverridden);
  EXPECT_EQ(nt.path.Text(), "/srv/shop-backend");
  EXPECT_EQ(app_->composer.Text(), text);
  EXPECT_TRUE(ShowsPart("Claude Opus"));
  EXPECT_EQ(ClaudeEditor(key).Text(), text);  // the source keeps its draft

  // The project chips are the Claude runtime's; one of them is chosen and the dialogue created there.
  const std::string chip = "new:" + id + '\0';
  ASSERT_TRUE(Click(&nt.projectBtns[chip + "/srv/app"]));
  EXPECT_EQ(nt.path.Text(), "/srv/app");
  app_->focusNext = &app_->composer;
  Frame();
  Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}});
  ASSERT_TRUE(FramesUntil([&] {
    return core::IsClaudeKey(app_->selected) && app_->selected != key && ShowsPart("Ответ Claude: " + text);
  })) << app_->newTaskErr;
  ASSERT_EQ(Calls("nolt/claude/sessions/create"), 1u);
  const Json created = LastParams(peer_.agent(), "nolt/claude/sessions/create");
  EXPECT_EQ(StrAt(created, "model"), testpeer::ClaudeDemo::kOtherModel);
  EXPECT_EQ(StrAt(created, "cwd"), "/srv/app");
}

TEST_F(ClaudePeer, GuardFailsOnReopenFormAndDraftChange) {
  const std::string id = Pair(0);
  const std::string key = core::ClaudeKey(id, "cs-1");
  ASSERT_TRUE(Eventually([&] { return Session(key).has_value(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(Open(key, "Нашёл 3 ошибки таймаута банка"));
  auto guard = [&] {
    std::lock_guard lock(app_->mu);
    return claudeGuard(*app_, key, app_->claude.selection, app_->claude.revisions[key]);
  };
  auto g = guard();
  EXPECT_TRUE(g());
  // The new-task pane over it fails the guard; closing it passes it again.
  {
    std::lock_guard lock(app_->mu);
    app_->claude.form.open = true;
  }
  publishClaudeView(*app_);
  EXPECT_FALSE(g());
  {
    std::lock_guard lock(app_->mu);
    app_->claude.form.open = false;
  }
  publishClaudeView(*app_);
  EXPECT_TRUE(g());
  // Typing changes the draft revision.
  app_->focusNext = &ClaudeEditor(key);
  Frame();
  Frame({}, {}, {TextEvent{"а"}});
  ASSERT_EQ(ClaudeEditor(key).Text(), "а");
  Frame();  // the composer takes the edit's event in the next frame
  EXPECT_FALSE(g());
  g = guard();
  // Opening the same dialogue again invalidates every earlier guard.
  app_->openThread(key);
  publishClaudeView(*app_);
  EXPECT_FALSE(g());
  // Closures queued from several tasks run in the next frame, in order.
  std::vector<int> order;
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) queueClaudeUI(*app_, [&order, i] { order.push_back(i); });
  Frame();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace nolt::ui
