// The task form in headless frames over a detached core: the budget's
// grouping and hint, the gate's reasons, the goal form's frame, and a worker
// of a closed form that never waits for the slot.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "support/eventually.h"
#include "tasks/tasks_fixture.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using nolt::testing::Eventually;

constexpr std::string_view kEmptyBudget = "Пусто — без ограничения. Это лимит токенов цели, а не денежный лимит.";
constexpr std::string_view kBadBudget = "Введите положительное целое число токенов";

TEST(TaskFormTexts, BudgetGroupsDigitsByThree) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {5, "5"}, {1000, "1 000"}, {1500000, "1 500 000"}, {1234567, "1 234 567"}, {-100, "-100"}, {-1000, "-1 000"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(taskBudgetInput(n), want) << n;
}

TEST(TaskFormTexts, BudgetHint) {
  for (const char* bad : {"0", "-5", "12a"}) {
    EXPECT_EQ(taskBudgetHint(bad), std::make_pair(std::string(kBadBudget), true)) << bad;
  }
  EXPECT_EQ(taskBudgetHint(""), std::make_pair(std::string(kEmptyBudget), false));
  // The grouped text reads back as the number.
  auto [hint, invalid] = taskBudgetHint("1 000 000");
  EXPECT_FALSE(invalid);
  EXPECT_EQ(hint, "≈ 1 млн. " + std::string(kEmptyBudget));
  EXPECT_EQ(taskBudgetHint("1500").first, "≈ 1,5 тыс. " + std::string(kEmptyBudget));
  EXPECT_EQ(taskBudgetHint("999").first, "≈ 999. " + std::string(kEmptyBudget));
}

TEST(TaskFormTexts, GateReasonsInOrder) {
  struct Case {
    GoalFormGate gate;
    std::string_view save, action;
  };
  const GoalFormGate ok{.online = true, .ready = true};
  auto with = [&](auto change) {
    GoalFormGate g = ok;
    change(g);
    return g;
  };
  const Case cases[] = {
      {{}, "Сохранить можно после подключения к серверу", "Доступно после подключения к серверу"},
      {with([](auto& g) { g.archived = g.busy = true; }), "Диалог в архиве — верните его, чтобы изменить цель",
       "Диалог в архиве — верните его, чтобы изменить цель"},
      {with([](auto& g) { g.busy = g.loading = true; }), "Дождитесь ответа сервера", "Дождитесь ответа сервера"},
      {with([](auto& g) { g.ready = false; }), "Загружаем цель с сервера…", "Загружаем цель с сервера…"},
      {with([](auto& g) { g.error = "x"; g.unsupported = true; }), "Цель не прочитана — нажмите «Обновить»",
       "Цель не прочитана — нажмите «Обновить»"},
      {with([](auto& g) { g.unsupported = g.stale = true; }), "Сервер не поддерживает цели задач", ""},
      {with([](auto& g) { g.stale = true; }), "Подключение изменилось — нажмите «Обновить»", ""},
      {ok, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gate.reason(true), c.save);
    EXPECT_EQ(c.gate.reason(false), c.action);
  }
}

class TaskFormFrame : public testing::TaskDialogueFixture {
 protected:
  void SetUp() override {
    OpenDialogue("/srv/app/", "", [this] {
      std::unique_lock lock(core_->Mu);
      core_->Tasks[key_].Goal = Json{{"objective", "Перевести сборку на CMake"}, {"status", "active"},
                                     {"tokenBudget", 1500000}, {"tokensUsed", 1000}};
    });
  }
  void Open() {
    std::shared_lock lock(core_->Mu);
    openTaskForm(*app_, "goal", core_->Threads.at(key_));
  }
};

TEST_F(TaskFormFrame, GoalFormShowsTheKnownGoalAtOnceAndWhySavingWaits) {
  // The popover offers the goal form, the strip the review (both disabled offline).
  ASSERT_TRUE(Click(&app_->tasks.toggle));
  Frame();
  EXPECT_TRUE(Shows("Изменить цель…"));
  EXPECT_TRUE(Shows("Ревью"));
  EXPECT_FALSE(Click(&app_->tasks.review));
  Click(&app_->tasks.edit);
  EXPECT_FALSE(app_->tasks.form);
  Open();
  ASSERT_TRUE(app_->tasks.form);
  TaskForm& f = *app_->tasks.form;
  EXPECT_EQ(f.objective.Text(), "Перевести сборку на CMake");
  EXPECT_EQ(f.budget.Text(), "1 500 000");
  EXPECT_EQ(f.cwd, "/srv/app/");
  Frame();
  for (const char* text : {"Цель задачи", "Диалог · app", "Состояние", "В работе", "Пауза", "Снять цель…",
                           "Что нужно сделать", "Бюджет", "необязательно", "токенов", "Сохранить цель", "Отмена",
                           "Нет связи с сервером — показаны сохранённые данные",
                           "Сохранить можно после подключения к серверу"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  EXPECT_TRUE(Shows("≈ 1,5 млн. " + std::string(kEmptyBudget)));
  // A wrong budget turns the hint red; the save stays off, so no change starts.
  f.budget.SetText("12a");
  Frame();
  EXPECT_TRUE(Shows(kBadBudget));
  Click(&f.save);
  EXPECT_FALSE(f.busy);
  // While busy neither cancel nor the close icon closes the form.
  f.busy = true;
  Frame();
  EXPECT_TRUE(Shows("Ждём ответа сервера…"));
  Click(&f.cancel);
  Click(&f.close);
  EXPECT_TRUE(app_->tasks.form);
  f.busy = false;
  Frame();
  ASSERT_TRUE(Click(&f.cancel));
  EXPECT_FALSE(app_->tasks.form);
}

// Each form opens with the keyboard focus in its first field.
TEST_F(TaskFormFrame, FormsOpenWithTheFocusInTheirFirstField) {
  const struct {
    const char* kind;
    Editor TaskForm::*first;
  } cases[] = {{"goal", &TaskForm::objective}, {"fork", &TaskForm::name}, {"skills", &TaskForm::search}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    {
      std::shared_lock lock(core_->Mu);
      openTaskForm(*app_, c.kind, core_->Threads.at(key_));
    }
    Frame();
    Frame();
    ASSERT_TRUE(app_->tasks.form);
    EXPECT_TRUE(((*app_->tasks.form).*c.first).Focused());
  }
  // The review's target without a field leaves the focus alone; one with a
  // field takes it there when chosen.
  {
    std::shared_lock lock(core_->Mu);
    openTaskForm(*app_, "review", core_->Threads.at(key_));
  }
  Frame();
  TaskForm& f = *app_->tasks.form;
  ASSERT_TRUE(Click(&f.options[1]));
  Frame();
  ASSERT_EQ(f.target, "baseBranch");
  EXPECT_TRUE(f.branch.Focused());
}

TEST_F(TaskFormFrame, AWorkerOfAClosedFormNeverWaitsForTheSlot) {
  Open();
  ASSERT_TRUE(app_->tasks.form);
  std::shared_ptr<Chan<TaskResult>> queue = app_->tasks.form->result;
  // The form's own goal read fills the slot; no frame takes it.
  ASSERT_TRUE(Eventually([&] { return queue->size() == 1; }));
  closeTaskForm(*app_);
  std::atomic<bool> done = false;
  std::thread worker([&] {
    TaskResult r;
    r.err = Error::New("поздно");
    EXPECT_FALSE(postTaskResult(*app_, queue, std::move(r)));
    done = true;
  });
  const bool ended = Eventually([&] { return done.load(); });
  if (!ended) queue->Close();  // let the stuck worker go before failing
  worker.join();
  EXPECT_TRUE(ended);
  // A replaced form closes its queue too.
  Open();
  std::shared_ptr<Chan<TaskResult>> first = app_->tasks.form->result;
  Open();
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(app_->tasks.form->result->closed());
}

}  // namespace
}  // namespace nolt::ui
