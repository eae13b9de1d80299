// The whole desktop, wired as the program wires it, against agents that answer
// less than the test peer: Codex's methods only (the rest refused with -32600
// "unknown variant"), or an older agent's "nolt/..." methods (the rest refused
// with -32601). After pairing, opening a dialogue and a minute of fake time,
// no refused method is asked again on the connection, the dialogue shows no
// error line, and each feature shows its own "update the agent" text.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <filesystem>
#include <set>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_periodic.h"
#include "base/text/strings.h"
#include "app/app_wire.h"
#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo.h"
#include "peer/peer_dialect.h"
#include "core/executor/executor.h"
#include "core/reminders/reminders.h"
#include "core/workspace/workspace.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_form.h"
#include "ui/workspace/workspace_panel.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_rows.h"
#include "ui/content/content_documents.h"
#include "ui/sidebar/sidebar_model.h"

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
  // Refused requests by method (the Claude connection's among them): the
  // keepalive's refusal is its answer, the fixture's own sync call is no
  // program's.
  std::map<std::string, int> Refused() {
    std::map<std::string, int> out;
    for (const rpc::Message& m : agent().Received()) {
      if (m.ID.empty() || m.Method == rpc::kPingMethod || m.Method == "test/after-ping") continue;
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
    std::string besides = {};  // a text that must not show beside it
  } features[] = {
      {"reminders screen", true, std::string(ui::kScreenReminders), "", std::string(core::kReminderUnsupported)},
      {"executors screen", false, std::string(ui::kScreenExecutors), "", std::string(core::kExecUpdateAgent),
       "Данные требуют обновления"},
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
    if (!f.besides.empty()) {
      EXPECT_EQ(Drawn(*app_, f.besides), 0u) << f.place;
    }
    EXPECT_EQ(Drawn(*app_, "Invalid request"), 0u) << f.place;
    if (!f.workspace.empty()) ui::closeWorkspace(*app_);
  }
  // Opening the features asked nothing refused a second time either.
  for (const auto& [method, n] : Refused()) EXPECT_EQ(n, 1) << method << " asked again";
}

// "Разрешать в этом диалоге" on an agent without approvals modes answers with
// the session-wide decision the request offers; with them, the mode changes
// and the request is accepted. Either way nothing stays pending.
TEST_P(DialectPeerTest, AllowingTheDialogueAnswersTheApproval) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
  std::shared_ptr<testpeer::AgentSession> session = agent().WaitCodexSession(ctx);
  ASSERT_TRUE(session);
  const Json params = {{"threadId", testpeer::DemoAgent::kLongDialogue},
                       {"turnId", "turn-allow"},
                       {"itemId", "item-allow"},
                       {"command", "make deploy-staging"},
                       {"availableDecisions", Json::array({"accept", "acceptForSession", "decline"})}};
  std::string decision;
  std::thread asked([&] {
    auto reply = session->Request(ctx, "item/commandExecution/requestApproval", params);
    if (reply && reply->Result.bytes().size() > 0) {
      if (auto body = reply->Result.Parse()) decision = StrAt(*body, "decision");
    }
  });
  auto pending = [&]() -> std::optional<core::Request> {
    std::shared_lock lock(core_->Mu);
    for (const auto& [k, r] : core_->Requests) {
      if (r.Method == "item/commandExecution/requestApproval" && StrAt(r.Params, "itemId") == "item-allow") return r;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(Eventually([&] { return pending().has_value(); }, 60000ms));
  const Status allowed = core_->AllowDialogue(*pending());
  EXPECT_TRUE(allowed) << allowed.error().Message();
  asked.join();
  cancel();
  EXPECT_EQ(decision, GetParam() == Dialect::kCodexOnly ? "acceptForSession" : "accept");
  EXPECT_FALSE(pending().has_value());
}

// An agent's own error text never stands alone: each action says in
// Russian what failed, then gives the agent's words.
TEST_P(DialectPeerTest, AgentErrorsFollowARussianLead) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  const std::string said = "stream disconnected before completion";
  std::string turn;  // the last completed one, once the history is in
  ASSERT_TRUE(ui::testing::FramesUntil(
      [&] {
        std::shared_lock lock(core_->Mu);
        auto h = core_->Histories.find(dialogue_);
        if (h == core_->Histories.end()) return false;
        for (const Json& t : h->second.Turns) {
          if (StrAt(t, "status") == "completed") turn = StrAt(t, "id");
        }
        return !turn.empty();
      },
      [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s));
  const struct {
    const char* method;
    std::function<std::string()> act;  // the error the user is shown
    std::string lead;
  } cases[] = {
      {"thread/goal/get",
       [&] {
         core_->LoadTaskGoal(dialogue_, true);
         std::shared_lock lock(core_->Mu);
         return core_->Tasks[dialogue_].Error;
       },
       "Не удалось прочитать цель"},
      {"thread/goal/set",
       [&] {
         Status st = core_->ChangeTaskGoal(dialogue_, "Довести выкат", std::nullopt, "", false, true, {});
         return st ? std::string() : st.error().Message();
       },
       "Не удалось изменить цель"},
      {"thread/fork",
       [&] {
         core::TaskResult r = core_->ForkTask(dialogue_, turn, "Копия", {});
         return r.Err ? r.Err->Message() : std::string();
       },
       "Не удалось создать ответвление диалога"},
      {"review/start",
       [&] {
         core::TaskResult r = core_->ReviewTask(dialogue_, Json{{"type", "uncommittedChanges"}}, {});
         return r.Err ? r.Err->Message() : std::string();
       },
       "Не удалось запустить ревью"},
      {"skills/list",
       [&] {
         auto r = core_->LoadCodexSkills(server_, "/srv/shop", true);
         return r ? std::string() : r.error().Message();
       },
       "Не удалось загрузить каталог навыков"},
      {"fs/readFile",
       [&] {
         auto r = ui::ReadDocument(*core_, server_, "/srv/shop/README.md", "/srv/shop");
         return r ? std::string() : r.error().Message();
       },
       "Не удалось открыть файл"},
      {"turn/start",
       [&] {
         {
           std::lock_guard lock(app_->mu);
           app_->composer.SetText("Проверь выкат");
         }
         Frame();
         app_->RunFrame(ui::Size{1400, 900}, 1, {},
                        {ui::KeyEvent{ui::Key::kReturn, true, 0}, ui::KeyEvent{ui::Key::kReturn, false, 0}}, {});
         const std::string want = "Не удалось подтвердить отправку: " + said;
         (void)ui::testing::FramesUntil([&] { return Drawn(*app_, want) > 0; },
                                        [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s);
         return Drawn(*app_, want) > 0 ? want : std::string();
       },
       "Не удалось подтвердить отправку"},
  };
  for (const auto& c : cases) {
    const testpeer::MethodHandler kept = agent().Handler(c.method);
    agent().Handle(c.method, [&](const rpc::Message&) { return testpeer::AgentReply::Error(-32000, said); });
    EXPECT_EQ(c.act(), c.lead + ": " + said) << c.method;
    if (kept) agent().Handle(c.method, kept);
  }
  // Nowhere does the agent's text stand first.
  for (const std::string& t : ui::testing::Texts(*app_)) EXPECT_FALSE(TrimSpace(t).starts_with(said)) << t;
}

// The open dialogue that the server stops listing (deleted, or archived from
// another device) does not vanish silently: the view says what happened, and
// the dialogue comes back when the server lists it again.
TEST_P(DialectPeerTest, TheOpenDialogueTheServerNoLongerListsSaysSo) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  std::string title;
  {
    std::shared_lock lock(core_->Mu);
    title = core_->Threads.at(dialogue_).Title();
  }
  const testpeer::MethodHandler list = agent().Handler("thread/list");
  agent().Handle("thread/list", [&](const rpc::Message& m) {
    testpeer::AgentReply r = list(m);
    auto body = r.result.Parse();
    if (!body || !body->is_object() || ArrAt(*body, "data") == nullptr) return r;
    Json kept = Json::array();
    for (const Json& t : *ArrAt(*body, "data")) {
      if (StrAt(t, "id") != testpeer::DemoAgent::kLongDialogue) kept.push_back(t);
    }
    (*body)["data"] = std::move(kept);
    return testpeer::AgentReply::Result(*body);
  });
  core_->Refresh(server_);
  // The texts wrap: their first words name what happened and the dialogue.
  const std::string said = std::string(ui::kGoneTitle) + ": «" + title.substr(0, title.find(' '));
  EXPECT_TRUE(ui::testing::FramesUntil(
      [&] { return Drawn(*app_, said) == 1 && Drawn(*app_, "Сервер перестал показывать его в списке") == 1; },
      [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s));
  agent().Handle("thread/list", list);
  core_->Refresh(server_);
  EXPECT_TRUE(ui::testing::FramesUntil(
      [&] {
        std::shared_lock lock(core_->Mu);
        return Drawn(*app_, ui::kGoneTitle) == 0 && app_->selectedThread() != nullptr;
      },
      [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s));
}

// The user's messages of a loaded history show when they were sent.
TEST_P(DialectPeerTest, HistoryShowsTheTimeOfTheUsersMessage) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  Json last;
  ASSERT_TRUE(ui::testing::FramesUntil(
      [&] {
        std::shared_lock lock(core_->Mu);
        auto h = core_->Histories.find(dialogue_);
        if (h == core_->Histories.end() || !h->second.Loaded || h->second.Turns.empty()) return false;
        last = h->second.Turns.back();
        return true;
      },
      [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s));
  const Json* items = ArrAt(last, "items");
  ASSERT_TRUE(items != nullptr && !items->empty());
  const int64_t at = ui::userMessageTime(&(*items)[0], last);
  ASSERT_GT(at, 0);
  EXPECT_NE(at, NumAt(last, "completedAt")) << "the start, not the end";
  const std::string shown = ui::timeLabel(at, fake_.Now());
  EXPECT_TRUE(ui::testing::FramesUntil([&] { return Drawn(*app_, shown) > 0; },
                                       [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s));
}

// The program's own string literals, from every source file under src/.
const std::string& SourceText() {
  static const std::string text = [] {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(NOLT_SOURCE_DIR)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) all += core::testing::ReadFileText(e.path().string());
    }
    return all;
  }();
  return text;
}

// Names that stay as they are in a Russian interface.
constexpr std::string_view kNames[] = {"Codex", "Claude", "Git",  "MCP",     "PDF",    "Nolt",  "GPT",
                                       "API",   "CLI",    "URL",  "JSON",    "SSH",    "Linux", "Windows",
                                       "macOS", "GitHub", "HTTP", "Markdown", "OpenAI", "PowerShell", "ID",
                                       "Relay", "Desktop", "Yandex", "SpeechKit", "TLS"};
// The demo's own data that happens to match a source string: branch and
// remote names, MCP tool names.
constexpr std::string_view kDemoData[] = {"main", "origin", "files", "query", "search"};

// Whether a drawn text is a label in Latin letters only (no Cyrillic) with a
// word of three letters or more that is no name (single glyphs of a drawn
// Markdown run and units are not labels).
bool LatinLabel(std::string_view t) {
  bool letters = false;
  for (unsigned char c : t) {
    if (c >= 0x80) return false;
    letters = letters || std::isalpha(c);
  }
  if (!letters) return false;
  std::string word;
  bool other = false;
  auto flush = [&] {
    if (word.size() >= 3 && std::find(std::begin(kNames), std::end(kNames), word) == std::end(kNames)) other = true;
    word.clear();
  };
  for (char c : t) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return other;
}

// Every screen and every section of the dialogue's tools, as drawn against
// the agent: no text the program itself wrote is a Latin-only label.
TEST_P(DialectPeerTest, NoLatinOnlyLabelOnAnyScreen) {
  ASSERT_NO_FATAL_FAILURE(OpenDialect());
  Live(5);
  std::set<std::string> found;
  auto scan = [&](const std::string& where) {
    for (const std::string& t : ui::testing::Texts(*app_)) {
      const std::string_view trimmed = TrimSpace(t);
      if (!LatinLabel(trimmed) || std::find(std::begin(kDemoData), std::end(kDemoData), trimmed) != std::end(kDemoData)) {
        continue;
      }
      if (SourceText().find("\"" + std::string(trimmed) + "\"") != std::string::npos) {
        found.insert(where + ": " + std::string(trimmed));
      }
    }
  };
  for (std::string_view screen : {ui::kScreenChats, ui::kScreenRespond, ui::kScreenServers, ui::kScreenLimits,
                                  ui::kScreenSettings, ui::kScreenArchive, ui::kScreenExecutors,
                                  ui::kScreenReminders}) {
    {
      std::lock_guard lock(app_->mu);
      app_->screen = std::string(screen);
    }
    Frame();
    Frame();
    scan(std::string(screen));
  }
  {
    std::lock_guard lock(app_->mu);
    app_->screen = std::string(ui::kScreenChats);
  }
  for (std::string_view kind : ui::kWorkspaceKinds) {
    {
      std::shared_lock lock(core_->Mu);
      ui::openWorkspace(*app_, std::string(kind), dialogue_);
    }
    (void)ui::testing::FramesUntil([&] { return app_->workspace.form && !app_->workspace.form->busy; },
                                   [this](std::vector<ui::PointerEvent>) { Frame(); }, 60s);
    Frame();
    scan(std::string(kind));
    ui::closeWorkspace(*app_);
  }
  for (const std::string& f : found) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Agents, DialectPeerTest, ::testing::Values(Dialect::kCodexOnly, Dialect::kOlderAgent),
                         [](const auto& info) { return info.param == Dialect::kCodexOnly ? "CodexOnly" : "OlderAgent"; });

}  // namespace
}  // namespace nolt::dialect
