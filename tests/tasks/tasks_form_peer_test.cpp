// The task form against the loopback demo agent, in headless frames of a real
// App over a paired core: the goal form reads the goal, the refill keeps what
// the user typed, and a save sends the objective with the grouped budget
// ("thread/goal/set") and closes the form; a pause from the form closes it
// too. A review and a fork started from their forms create and open their
// dialogues; a refused review or fork leaves none in the list; skills chosen in
// their form go with the dialogue's next message.
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/macros/macros_ui.h"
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
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    const std::string id = core::testing::PairWithPeer(*core_, peer_, server);
    ASSERT_FALSE(id.empty());
    key_ = core::ThreadKey(id, testpeer::DemoAgent::kLongDialogue);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->Threads.contains(key_);
    }));
    AppOptions options;
    options.clock = &clock_;
    options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
    WireConversation(*app_);
    WireMacros(*app_);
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
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), std::move(keys), {});
  }
  void Type(const std::string& text) { app_->RunFrame(Size{1120, 740}, 1, {}, {}, {TextEvent{text}}); }
  void Enter() {
    Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}});
    Frame();
  }
  std::string Selected() {
    std::lock_guard lock(app_->mu);
    return app_->selected;
  }
  bool HistoryHas(const std::string& key, std::string_view text) {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(key);
    return h != core_->Histories.end() && h->second.Loaded && WriteJson(Json(h->second.Turns)).find(text) != std::string::npos;
  }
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
  // Loads the dialogue's history and waits until the fork pill under its last
  // answer shows; that answer's turn, empty when the pill never shows.
  std::string ForkPillTurn() {
    app_->Go([this] { core_->LoadHistory(key_, true); });
    std::string turn;
    const bool shown = FramesUntil([&] {
      std::shared_lock lock(core_->Mu);
      auto h = core_->Histories.find(key_);
      if (h == core_->Histories.end() || !h->second.Loaded || h->second.Turns.empty()) return false;
      turn = StrAt(h->second.Turns.back(), "id");
      return Shows("Продолжить отсюда");
    });
    return shown ? turn : "";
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

TEST_F(GoalFormPeer, ReviewFromTheSlashMenuOpensTheReviewDialogue) {
  ASSERT_TRUE(FramesUntil([&] { return Shows("Ревью"); }));
  Type("/review");
  Enter();
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  EXPECT_EQ(f->kind, "review");
  ASSERT_TRUE(f->slashScope);
  Frame();
  for (const char* text : {"Ревью", "Отдельный диалог только для чтения · выберите цель проверки.",
                           "Незакоммиченные изменения", "Сравнить с веткой", "Конкретный коммит",
                           "Ревью · Перенос оплаты на новый API банка", "Запустить ревью"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  // A bad base branch is refused beside the form's controls; nothing is sent.
  ASSERT_TRUE(Click(&f->options[1]));
  EXPECT_TRUE(Shows("Базовая ветка"));
  f->branch.SetText("-x");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  EXPECT_TRUE(Shows("введите название базовой ветки"));
  EXPECT_FALSE(f->busy);
  EXPECT_TRUE(Sent("thread/start").empty());

  f->branch.SetText(" develop ");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !app_->tasks.form; }));
  const std::vector<Json> starts = Sent("thread/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(StrAt(starts[0], "sandbox"), "read-only");
  EXPECT_EQ(StrAt(starts[0], "cwd"), "/srv/shop-backend");
  const std::vector<Json> reviews = Sent("review/start");
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].value("target", Json()), (Json{{"type", "baseBranch"}, {"branch", "develop"}}));
  // The review dialogue is selected and shows the review's answer.
  ASSERT_TRUE(FramesUntil([&] { return Selected() != key_ && HistoryHas(Selected(), "Ревью: замечаний нет"); }));
  EXPECT_TRUE(FramesUntil([&] { return Shows("Ревью: замечаний нет. Изменения выглядят аккуратно."); }));
}

// A review the agent refuses leaves no empty dialogue in the list: the form
// stays open with its target, its commit and the reason, and the next review
// starts in the same review dialogue, which then shows in the list.
TEST_F(GoalFormPeer, ARefusedReviewKeepsTheFormAndLeavesNoEmptyDialogue) {
  const testpeer::MethodHandler start = peer_.agent().Handler("review/start");
  peer_.agent().Handle("review/start", [](const rpc::Message&) {
    return testpeer::AgentReply::Error(-32601, "method not found");
  });
  ASSERT_TRUE(FramesUntil([&] { return Shows("Ревью"); }));
  ASSERT_TRUE(Click(&app_->tasks.review));
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  EXPECT_FALSE(f->slashScope);
  Frame();
  // A commit hash too short for a commit is refused first.
  ASSERT_TRUE(Click(&f->options[2]));
  f->commit.SetText("abc");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  EXPECT_TRUE(Shows("введите хеш коммита (7–64 символа)"));
  f->commit.SetText("0123abcd");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !f->busy && Shows("этот Codex не поддерживает ревью; обновите Codex на сервере"); }));
  EXPECT_EQ(Sent("review/start").at(0).value("target", Json()), (Json{{"type", "commit"}, {"sha", "0123abcd"}}));
  EXPECT_EQ(app_->tasks.form, f);
  EXPECT_EQ(f->commit.Text(), "0123abcd");
  EXPECT_EQ(f->target, "commit");
  EXPECT_FALSE(Shows("Открыть созданный диалог"));
  auto listed = [&](const std::string& key) {
    std::shared_lock lock(core_->Mu);
    for (const core::Thread* t : core_->SortedThreads("")) {
      if (t->Key() == key) return true;
    }
    return false;
  };
  std::string review;
  {
    std::shared_lock lock(core_->Mu);
    review = core::ThreadKey(std::string(core::SplitKey(key_).first), core_->Tasks.at(key_).ReviewThreadID);
  }
  ASSERT_NE(review, key_);
  EXPECT_FALSE(listed(review)) << "an empty review dialogue in the list";
  // Once the agent takes it, the same dialogue holds the review.
  peer_.agent().Handle("review/start", start);
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return Selected() == review && HistoryHas(review, "Ревью: замечаний нет"); }));
  EXPECT_EQ(Sent("thread/start").size(), 1u);
  EXPECT_EQ(Sent("review/start").size(), 2u);
  EXPECT_TRUE(listed(review));
}

// A fork the agent refuses makes no dialogue and keeps the form, its name
// and the reason after a Russian lead.
TEST_F(GoalFormPeer, ARefusedForkKeepsTheFormAndMakesNoDialogue) {
  peer_.agent().Handle("thread/fork", [](const rpc::Message&) {
    return testpeer::AgentReply::Error(-32000, "rollout is busy");
  });
  const std::string turn = ForkPillTurn();
  ASSERT_FALSE(turn.empty());
  size_t before = 0;
  {
    std::shared_lock lock(core_->Mu);
    before = core_->Threads.size();
  }
  ASSERT_TRUE(Click(&app_->tasks.forks[key_ + "|" + turn]));
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  ASSERT_TRUE(f);
  f->name.SetText("Другой подход");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !f->busy && Shows("Не удалось создать ответвление диалога: rollout is busy"); }));
  EXPECT_EQ(app_->tasks.form, f);
  EXPECT_EQ(f->name.Text(), "Другой подход");
  EXPECT_FALSE(Shows("Открыть созданный диалог"));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Threads.size(), before);
}

// A review whose dialogue the server may have made holds the next review
// until the user, warned of a second dialogue, clears the mark.
TEST_F(GoalFormPeer, AStuckReviewMarkIsClearedFromTheForm) {
  const testpeer::MethodHandler start = peer_.agent().Handler("thread/start");
  peer_.agent().HandleResult("thread/start", Json{{"thread", Json::object()}});
  ASSERT_TRUE(FramesUntil([&] { return Shows("Ревью"); }));
  ASSERT_TRUE(Click(&app_->tasks.review));
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  ASSERT_TRUE(f);
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !f->busy && Shows("сервер не вернул идентификатор диалога ревью"); }));
  ASSERT_TRUE(Shows("Снять отметку"));
  peer_.agent().Handle("thread/start", start);
  ASSERT_TRUE(Click(&f->clearMark));
  ASSERT_TRUE(FramesUntil([&] { return !f->busy && !Shows("Снять отметку"); }));
  EXPECT_FALSE(Shows("сервер не вернул идентификатор диалога ревью"));
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return Sent("review/start").size() == 1; }));
  EXPECT_EQ(Sent("thread/start").size(), 2u);
}

TEST_F(GoalFormPeer, ForkFromTheAnswerPillCreatesTheNamedDialogue) {
  // The pill stands under the last answer of the loaded history.
  const std::string turn = ForkPillTurn();
  ASSERT_FALSE(turn.empty());
  ASSERT_TRUE(Click(&app_->tasks.forks[key_ + "|" + turn]));
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  Frame();
  EXPECT_EQ(f->kind, "fork");
  EXPECT_EQ(f->turn, turn);
  EXPECT_EQ(f->name.Text(), "Перенос оплаты на новый API банка · другой подход");
  Frame();
  for (const char* text : {"Продолжить разговор с выбранного завершённого шага.", "Название нового диалога",
                           "В новый диалог войдёт история по этот шаг включительно.", "Создать диалог"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  f->name.SetText("Оплата: второй заход");
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !app_->tasks.form; }));
  const std::vector<Json> forks = Sent("thread/fork");
  ASSERT_EQ(forks.size(), 1u);
  EXPECT_EQ(StrAt(forks[0], "threadId"), testpeer::DemoAgent::kLongDialogue);
  EXPECT_EQ(StrAt(forks[0], "lastTurnId"), turn);
  ASSERT_TRUE(FramesUntil([&] { return Selected() != key_ && HistoryHas(Selected(), turn); }));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Threads.at(Selected()).Title(), "Оплата: второй заход");
}

TEST_F(GoalFormPeer, ForkFromTheSlashMenuWaitsForAStep) {
  app_->Go([this] { core_->LoadHistory(key_, true); });
  std::string turn;
  ASSERT_TRUE(FramesUntil([&] {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(key_);
    if (h == core_->Histories.end() || !h->second.Loaded || h->second.Turns.size() < 2) return false;
    turn = StrAt(h->second.Turns[0], "id");  // the first step choice, at the top of the form
    return StrAt(h->second.Turns[0], "status") == "completed";
  }));
  Type("/fork");
  Enter();
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  ASSERT_TRUE(f->slashScope);
  EXPECT_TRUE(f->turn.empty());
  Frame();
  EXPECT_TRUE(Shows("Выбранный завершённый шаг"));
  EXPECT_TRUE(Shows("Выберите завершённый шаг — границу нового диалога"));
  EXPECT_FALSE(Click(&f->save));
  ASSERT_TRUE(Click(&f->forkTurns.at(turn)));
  EXPECT_EQ(f->turn, turn);
  Frame();
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !app_->tasks.form; }));
  const std::vector<Json> forks = Sent("thread/fork");
  ASSERT_EQ(forks.size(), 1u);
  EXPECT_EQ(StrAt(forks[0], "lastTurnId"), turn);
}

TEST_F(GoalFormPeer, SkillsChosenInTheFormGoWithTheNextMessage) {
  ASSERT_TRUE(FramesUntil([&] { return Shows("Навыки"); }));
  ASSERT_TRUE(Click(&app_->tasks.skills));
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<TaskForm> f = app_->tasks.form;
  ASSERT_TRUE(FramesUntil([&] { return f->catalog.has_value(); }));
  const std::vector<Json> lists = Sent("skills/list");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].value("cwds", Json()), Json::array({"/srv/shop-backend"}));
  Frame();
  for (const char* text : {"Выбранные навыки прикрепятся к следующему сообщению.", "/srv/shop-backend", "Тесты",
                           "Выпуск", "Выкладка · отключён", "Обновить каталог", "Выбрать · 0"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  // "Обновить каталог" reads the catalog again.
  ASSERT_TRUE(Click(&f->reload));
  ASSERT_TRUE(FramesUntil([&] { return !f->busy && Sent("skills/list").size() == 2; }));
  const std::string tests = "tests" + std::string(1, '\0') + "/srv/shop-backend/.codex/skills/tests/SKILL.md";
  const std::string deploy = "deploy" + std::string(1, '\0') + "/srv/shop-backend/.codex/skills/deploy/SKILL.md";
  // The switched-off skill cannot be ticked.
  Click(&f->choices.at(deploy).click);
  ASSERT_TRUE(Click(&f->choices.at(tests).click));
  Frame();
  EXPECT_TRUE(Shows("Выбрать · 1"));
  ASSERT_TRUE(Click(&f->save));
  ASSERT_TRUE(FramesUntil([&] { return !app_->tasks.form; }));
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_EQ(core_->state.SkillDrafts.at(key_).size(), 1u);
    EXPECT_EQ(StrAt(core_->state.SkillDrafts.at(key_)[0], "name"), "tests");
  }
  ASSERT_TRUE(FramesUntil([&] { return Shows("Навыки · 1"); }));
  // The next message carries the skill.
  app_->openThread(key_);
  Frame();  // the composer takes the focus
  Type("Прогони тесты");
  Enter();
  ASSERT_TRUE(Eventually([&] { return !Sent("turn/start").empty(); }));
  const Json input = Sent("turn/start").back().value("input", Json::array());
  EXPECT_NE(WriteJson(input).find(R"("type":"skill")"), std::string::npos) << WriteJson(input);
  EXPECT_NE(WriteJson(input).find(R"("name":"tests")"), std::string::npos);
}

}  // namespace
}  // namespace nolt::ui
