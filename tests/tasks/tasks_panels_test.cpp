// The plan-and-goal strip and popover and the default model card in headless
// frames over a detached core: the pill's text, the popover's goal and plan
// cards, the offline card and hints, and the card's fields and menus.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "tasks/tasks_fixture.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

class TaskStrip : public testing::TaskDialogueFixture {
 protected:
  void SetUp() override { OpenDialogue("/srv/app"); }
  void SetTask(const Json& goal) {
    std::unique_lock lock(core_->Mu);
    core::CodexTaskState& t = core_->Tasks[key_];
    t.Goal = goal;
  }
};

TEST_F(TaskStrip, PopoverWithoutTaskStateAndOffline) {
  EXPECT_TRUE(Shows("План и цель"));
  ASSERT_TRUE(Click(&app_->tasks.toggle));
  Frame();
  EXPECT_TRUE(app_->tasks.pop.open);
  for (const char* text : {"Нет связи с сервером — показаны сохранённые данные", "Цель", "Цель пока не задана",
                           "План", "Codex пока не прислал план"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  // The goal form's button is there; the review waits for the connection.
  EXPECT_TRUE(Shows("Задать цель…"));
  EXPECT_TRUE(Shows("Ревью"));
  EXPECT_TRUE(Shows("Ревью недоступно: нет связи с сервером"));
  ASSERT_TRUE(Click(&app_->tasks.closePop));
  EXPECT_FALSE(app_->tasks.pop.open);
}

// The popover's plan is the running turn's, else the newest one's, after
// each change of the turns and of the plans.
TEST_F(TaskStrip, ThePlanShownFollowsTheTurnsAndThePlans) {
  auto plan = [&](const std::string& turn, const std::string& step) {
    std::unique_lock lock(core_->Mu);
    ASSERT_TRUE(core_->taskEventLocked(
        key_, "turn/plan/updated",
        Json{{"threadId", "t1"}, {"turnId", turn}, {"plan", Json::array({{{"step", step}, {"status", "pending"}}})}}));
  };
  // The turns as a load leaves them: ids and statuses, in order.
  auto turns = [&](const std::vector<std::pair<std::string, std::string>>& list, bool anew = false) {
    std::unique_lock lock(core_->Mu);
    if (anew) core_->Histories[key_] = core::History{};
    core::History& h = core_->Histories[key_];
    h.Loaded = true;
    h.Turns.clear();
    for (const auto& [id, status] : list) h.Turns.push_back(Json{{"id", id}, {"status", status}});
    h.Revision += 1;
  };
  turns({{"t-old", "completed"}});
  Frame();
  ASSERT_TRUE(Click(&app_->tasks.toggle));
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* shown;
  };
  const Case cases[] = {
      {"a finished turn's plan", [&] { plan("t-old", "Первый шаг"); }, "Первый шаг"},
      {"a running turn without a plan", [&] { turns({{"t-old", "completed"}, {"t-new", "inProgress"}}); },
       "Codex пока не прислал план"},
      {"the running turn's plan", [&] { plan("t-new", "Второй шаг"); }, "Второй шаг"},
      {"that plan updated", [&] { plan("t-new", "Третий шаг"); }, "Третий шаг"},
      {"the running turn ended", [&] { turns({{"t-old", "completed"}, {"t-new", "completed"}}); }, "Третий шаг"},
      {"a newer turn without a plan",
       [&] { turns({{"t-old", "completed"}, {"t-new", "completed"}, {"t-3", "completed"}}); }, "Третий шаг"},
      {"that turn's plan", [&] { plan("t-3", "Четвёртый шаг"); }, "Четвёртый шаг"},
      {"another history", [&] { turns({{"t-old", "completed"}}, true); }, "Первый шаг"},
  };
  for (const Case& c : cases) {
    c.change();
    Frame();
    ASSERT_TRUE(app_->tasks.pop.open) << c.name;
    for (const char* text : {"Первый шаг", "Второй шаг", "Третий шаг", "Четвёртый шаг", "Codex пока не прислал план"}) {
      EXPECT_EQ(Shows(text), std::string_view(text) == c.shown) << c.name << ": " << text;
    }
  }
}

TEST_F(TaskStrip, GoalCardShowsUsageWorkTimeAndThePauseReason) {
  SetTask(Json{{"objective", "Перевести сборку на CMake"},
               {"status", "active"},
               {"tokenBudget", 200000},
               {"tokensUsed", 50000},
               {"timeUsedSeconds", 3660}});
  Frame();
  EXPECT_TRUE(Shows("Цель"));
  ASSERT_TRUE(Click(&app_->tasks.toggle));
  Frame();
  for (const char* text : {"В работе", "1 ч 1 мин работы", "Перевести сборку на CMake", "50 тыс.",
                           "из 200 тыс. токенов", "25 %", "Пауза"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  // The offline hint wraps into lines.
  std::string all;
  for (const std::string& t : testing::Texts(*app_)) all += t + " ";
  EXPECT_NE(all.find("Изменить цель и поставить"), std::string::npos) << all;
}

TEST_F(TaskStrip, DefaultModelCard) {
  app_->screen = Screen(kScreenSettings);
  Frame();
  for (const char* text : {"Модель по умолчанию", "Для новых диалогов", "Модель", "Уровень рассуждений", "Из настроек сервера",
                           "Сервер"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
  // Without a default model the effort field takes no clicks.
  EXPECT_FALSE(Click(&app_->taskDefaults.effort));
  ASSERT_TRUE(Click(&app_->taskDefaults.model));
  EXPECT_EQ(app_->taskDefaults.menu, "model");
  EXPECT_TRUE(testing::FramesUntil([&] { return !app_->taskDefaults.load; },
                                   [this](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
  Frame();
  EXPECT_TRUE(Shows("Подключите сервер, чтобы выбрать модель"));
  ASSERT_TRUE(Click(&app_->taskDefaults.model));
  EXPECT_EQ(app_->taskDefaults.menu, "");
}

}  // namespace
}  // namespace nolt::ui
