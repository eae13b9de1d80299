// The texts the subagent cards, strip and pane are made of.
#include <gtest/gtest.h>

#include "core/core_model.h"
#include "ui/subagents/subagents_ui.h"

namespace nolt::ui {
namespace {

TEST(SubagentLabels, DurationsInWholeMinutes) {
  // Seconds are cut off, not rounded: 3599 s is 59 min 59 s and reads as 59 minutes. From 3600 s
  // on hours appear, with the minutes kept even at zero; 7260 s is 2 × 3600 + 60.
  const std::pair<int64_t, const char*> cases[] = {
      {59, "<1 мин"}, {60, "1 мин"}, {3599, "59 мин"}, {3600, "1 ч 0 мин"}, {7260, "2 ч 1 мин"}};
  for (const auto& [s, want] : cases) EXPECT_EQ(subagentDuration(s), want) << s;
}

TEST(SubagentLabels, CountWordsFollowTheRussianRule) {
  struct Case {
    int64_t n;
    const char *running, *errored, *action;
  };
  // The last digit picks the form, so 21 goes with 1 and 22 with 2, except that 11, 111 and 112
  // take the form of 5 because their last two digits decide.
  const Case cases[] = {{1, "работает", "ошибка", "действие"},   {2, "работают", "ошибки", "действия"},
                        {5, "работают", "ошибок", "действий"},   {11, "работают", "ошибок", "действий"},
                        {21, "работает", "ошибка", "действие"},  {22, "работают", "ошибки", "действия"},
                        {111, "работают", "ошибок", "действий"}, {112, "работают", "ошибок", "действий"}};
  for (const Case& c : cases) {
    // This verb has one plural, passed twice, so only the two nouns below can tell the form for 2
    // from the form for 5.
    EXPECT_STREQ(subagentPlural(c.n, "работает", "работают", "работают"), c.running) << c.n;
    EXPECT_STREQ(subagentPlural(c.n, "ошибка", "ошибки", "ошибок"), c.errored) << c.n;
    EXPECT_STREQ(subagentPlural(c.n, "действие", "действия", "действий"), c.action) << c.n;
  }
}

TEST(SubagentLabels, FirstLineAndClipping) {
  EXPECT_EQ(firstLine("  ## **Проверить** `deps` и __тесты__\nвторая строка"), "Проверить deps и тесты");
  auto [four, clipped4] = clipLines("1\n2\n3\n4", 4);
  EXPECT_EQ(four, "1\n2\n3\n4");
  EXPECT_FALSE(clipped4);
  // The mark takes a line of its own after the four kept, so clipped text has five lines.
  auto [five, clipped5] = clipLines("1\n2\n3\n4\n5", 4);
  EXPECT_EQ(five, "1\n2\n3\n4\n…");
  EXPECT_TRUE(clipped5);
}

TEST(SubagentLabels, CurrentActionKeepsTheLastNonBlankLine) {
  core::History h;
  // The blank message comes last, so the expected line has to come from the search before it.
  h.Turns = {Json{{"id", "t"},
                  {"items", Json::array({Json{{"type", "reasoning"}, {"summary", Json::array({"**Смотрю lock-файл**"})}},
                                         Json{{"type", "commandExecution"}, {"command", "pytest -q"}},
                                         Json{{"type", "webSearch"}, {"query", "urllib3 CVE"}},
                                         Json{{"type", "agentMessage"}, {"text", "   "}}})}}};
  const auto [line, actions, stages] = subagentNow(&h);
  EXPECT_EQ(line, "Поиск в интернете · urllib3 CVE");
  EXPECT_EQ(actions, 2);
  EXPECT_EQ(stages, 1);
  EXPECT_EQ(std::get<0>(subagentNow(nullptr)), "");
}

}  // namespace
}  // namespace nolt::ui
