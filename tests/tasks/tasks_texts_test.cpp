// The texts of goals and plans: the token plurals, the budget's word and
// percentage, the abbreviated counts, the work time, the plan's progress and
// the pill's label, the reasons and the default-model card's options.
#include <gtest/gtest.h>

#include "core/tasks/tasks.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/tasks/tasks_ui.h"

namespace nolt::ui {
namespace {

// The noun follows Russian number agreement on the count itself: 21 ends in 1 and takes "токен",
// 22 takes "токена", but 11, 12 and 112 end in 11 or 12 and take "токенов". From a thousand on the
// number is shortened, and the noun beside it is "токенов".
TEST(TaskTexts, UsageWithoutBudgetTakesThePluralOfTheUsedCount) {
  struct Case {
    Json goal;
    std::string used, suffix;
  };
  const Case cases[] = {
      {Json{{"tokensUsed", 0}}, "0", "токенов"},
      {Json{{"tokensUsed", 1}}, "1", "токен"},
      {Json{{"tokensUsed", 3}}, "3", "токена"},
      {Json{{"tokensUsed", 11}}, "11", "токенов"},
      {Json{{"tokensUsed", 12}}, "12", "токенов"},
      {Json{{"tokensUsed", 21}}, "21", "токен"},
      {Json{{"tokensUsed", 22}}, "22", "токена"},
      {Json{{"tokensUsed", 112}}, "112", "токенов"},
      {Json{{"tokensUsed", 1500}}, "1,5 тыс.", "токенов"},
      {Json{{"tokensUsed", 2500000}}, "2,5 млн", "токенов"},
      // A budget that does not count: null, zero, negative.
      {Json{{"tokensUsed", 21}, {"tokenBudget", nullptr}}, "21", "токен"},
      {Json{{"tokensUsed", 2}, {"tokenBudget", 0}}, "2", "токена"},
      {Json{{"tokensUsed", 5}, {"tokenBudget", -10}}, "5", "токенов"},
  };
  // A null, zero or negative budget gives the same answer as a missing one: no percentage and a
  // fraction of -1. The -1 keeps "no budget" apart from a budget with nothing spent, whose
  // fraction is 0 in the next test.
  for (const Case& c : cases) {
    const GoalUsage u = goalUsage(c.goal);
    EXPECT_EQ(u.used, c.used) << c.goal.dump();
    EXPECT_EQ(u.suffix, c.suffix) << c.goal.dump();
    EXPECT_EQ(u.percent, "") << c.goal.dump();
    EXPECT_EQ(u.fraction, -1) << c.goal.dump();
  }
}

// Here the noun agrees with the budget, not with the used count, and stands in the genitive after
// "из": 21 gives "токена", 11 gives "токенов". A shortened budget takes "токенов" whatever its
// last digit, so 1001 reads "1 тыс. токенов". The share is not capped: 1500 of 1000 is 150 %.
TEST(TaskTexts, UsageWithBudgetNamesTheBudgetAndItsShare) {
  struct Case {
    int64_t used, budget;
    std::string suffix, percent;
    double fraction;
  };
  const Case cases[] = {
      {1, 200, "из 200 токенов", "1 %", 0.005},  // half a per cent rounds up
      {0, 21, "из 21 токена", "0 %", 0},
      {5, 11, "из 11 токенов", "45 %", 5.0 / 11},
      {1500, 1000, "из 1 тыс. токенов", "150 %", 1.5},
      {500, 1001, "из 1 тыс. токенов", "50 %", 500.0 / 1001},
  };
  for (const Case& c : cases) {
    const GoalUsage u = goalUsage(Json{{"tokensUsed", c.used}, {"tokenBudget", c.budget}});
    EXPECT_EQ(u.suffix, c.suffix) << c.used << "/" << c.budget;
    EXPECT_EQ(u.percent, c.percent) << c.used << "/" << c.budget;
    // The fraction stays unrounded while the text rounds: 500 of 1001 is 0.4995, shown as "50 %".
    EXPECT_DOUBLE_EQ(u.fraction, c.fraction) << c.used << "/" << c.budget;
  }
}

TEST(TaskTexts, AbbreviatedNumbers) {
  // One decimal at most, rounded, with a zero decimal dropped. 1050 is 1.05 thousand and becomes
  // "1,1". 999949 still rounds to 999,9 thousand, while 999950 would round to 1000 thousand and so
  // moves up to "1 млн".
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1 тыс."}, {1050, "1,1 тыс."}, {999949, "999,9 тыс."},
      {999950, "1 млн"}, {12345678, "12,3 млн"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(workspaceNumber(n), text) << n;
}

TEST(TaskTexts, WorkTime) {
  // The input is in seconds and is cut down to whole minutes, so 119 is still one minute. Less
  // than a minute, or a negative time, gives an empty text. A zero part is left out: 3600 has no
  // minutes, 59 minutes have no hours.
  const std::pair<int64_t, std::string> cases[] = {
      {-120, ""}, {0, ""}, {59, ""}, {60, "1 мин работы"}, {119, "1 мин работы"}, {3599, "59 мин работы"},
      {3600, "1 ч работы"}, {3660, "1 ч 1 мин работы"}, {7199, "1 ч 59 мин работы"}, {7200, "2 ч работы"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(goalWorkTime(s), text) << s;
}

TEST(TaskTexts, PlanProgressAndPillLabel) {
  // Five entries, of which the string and the 7 are not steps, leave three to count. One is done,
  // because the status is matched exactly and "Completed" with a capital does not count.
  const Json plan = Json{{"plan", Json::array({Json{{"step", "a"}, {"status", "completed"}}, "не шаг",
                                               Json{{"step", "b"}, {"status", "inProgress"}},
                                               Json{{"step", "c"}, {"status", "Completed"}}, 7})}};
  EXPECT_EQ(planProgress(&plan), std::make_pair(1, 3));
  EXPECT_EQ(planProgress(nullptr), std::make_pair(0, 0));
  // A plan that is not an array counts as no steps instead of failing.
  const Json no_list = Json{{"plan", "x"}};
  EXPECT_EQ(planProgress(&no_list), std::make_pair(0, 0));

  // The label joins the parts that exist and falls back to the general name when there is neither
  // a plan nor a goal. A state without a goal gives the same label as the plan alone.
  core::CodexTaskState with_goal;
  with_goal.Goal = Json{{"objective", "o"}, {"status", "blocked"}};
  core::CodexTaskState without;
  EXPECT_EQ(planGoalLabel(nullptr, nullptr), "План и цель");
  EXPECT_EQ(planGoalLabel(&without, &plan), "План 1/3");
  EXPECT_EQ(planGoalLabel(&with_goal, nullptr), "Цель");
  EXPECT_EQ(planGoalLabel(&with_goal, &plan), "План 1/3 · Цель");
  EXPECT_EQ(planGoalDescription(&with_goal, nullptr), "Цель: нужен ответ");
  EXPECT_EQ(planGoalDescription(&without, &plan), "План 1/3");

  EXPECT_EQ(planStepStatus("completed"), "готово");
  EXPECT_EQ(planStepStatus("inProgress"), "сейчас");
  // A status that is not recognised, here because of its capital, reads as waiting.
  EXPECT_EQ(planStepStatus("Completed"), "ожидает");
}

TEST(TaskTexts, StatusColoursReasonsAndLowerFirst) {
  const Palette& p = kDarkPalette;
  // An unknown status, one that is not a string, and a null pointer in the check below the loop
  // all end in the muted colour.
  const std::pair<Json, Color> colours[] = {
      {"active", p.Green},       {"paused", p.Amber},        {"blocked", p.Amber}, {"complete", p.Link},
      {"usageLimited", p.Red},   {"budgetLimited", p.Red},   {"other", p.Muted},   {3, p.Muted},
  };
  for (const auto& [status, colour] : colours) EXPECT_EQ(goalStatusColor(p, &status), colour) << status.dump();
  EXPECT_EQ(goalStatusColor(p, nullptr), p.Muted);

  // The reasons have an order: a lost connection hides the archive, and the archive hides the
  // pending goal. The first call has all three against it and names the connection. The action's
  // words appear in the archive's reason alone; an empty string means nothing blocks.
  EXPECT_EQ(taskBlockReason(false, true, true, "запустить ревью"), "Нет связи с сервером");
  EXPECT_EQ(taskBlockReason(true, true, true, "запустить ревью"), "Диалог в архиве — верните его, чтобы запустить ревью");
  EXPECT_EQ(taskBlockReason(true, false, true, "x"), "Дождитесь ответа сервера по цели");
  EXPECT_EQ(taskBlockReason(true, false, false, "x"), "");

  EXPECT_EQ(lowerFirst(""), "");
  // A Cyrillic letter takes two bytes in UTF-8, so the first character has to be lowered, not the
  // first byte. Later capitals stay, as the "В" in the next line shows.
  EXPECT_EQ(lowerFirst("Нет связи"), "нет связи");
  EXPECT_EQ(lowerFirst("Диалог В архиве"), "диалог В архиве");
  EXPECT_EQ(lowerFirst("x"), "x");
}

TEST(TaskTexts, DefaultCardLabelsAndModelOrder) {
  // An empty id means the default, and an id outside the known levels gets a general label rather
  // than its raw name.
  const std::pair<std::string, std::string> efforts[] = {
      {"", "По умолчанию"}, {"none", "Без рассуждений"}, {"minimal", "Минимальный"}, {"low", "Низкий"},
      {"medium", "Средний"}, {"high", "Высокий"}, {"xhigh", "Очень высокий"}, {"max", "Максимальный"},
      {"ultra", "Ультра"}, {"turbo", "Другой уровень"},
  };
  for (const auto& [id, text] : efforts) EXPECT_EQ(taskEffortLabel(id), text) << id;
  // Labels compared in lower case, then by id; the server's own choice first.
  const auto options = taskModelOptions({{"b-id", "gpt"}, {"a-id", "GPT"}, {"c", "Alpha"}, {"d", "beta"}});
  std::vector<std::string> ids;
  for (const TaskModelOption& o : options) ids.push_back(o.id);
  // Four models go in and five options come out, the first with an empty id. "GPT" and "gpt" are
  // equal in lower case, so a-id precedes b-id although it was given second.
  EXPECT_EQ(ids, (std::vector<std::string>{"", "c", "d", "a-id", "b-id"}));
  EXPECT_EQ(options.front().label, "Из настроек сервера");
}

}  // namespace
}  // namespace nolt::ui
