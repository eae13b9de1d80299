// The work timeline: counts, elapsed time, stage texts, folding of a
// turn's rows, and the folded card's clicks and frame requests.
#include <gtest/gtest.h>

#include "content/content_test_app.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_timeline.h"
#include "ui/ui_app.h"
#include "ui/ui_frame_harness.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

TEST(WorkTimeline, Counts) {
  // The noun form follows the last digits, not the size: 21 takes the form of 1 and 104 that of 4,
  // while 11, 12, 14 and 111 take the plural. A zero count is left out, unless both are zero; then
  // the actions are shown as 0.
  const struct {
    int stages, tools;
    std::string want;
  } cases[] = {
      {1, 0, "1 этап"},           {3, 1, "3 этапа · 1 действие"}, {11, 22, "11 этапов · 22 действия"},
      {21, 5, "21 этап · 5 действий"}, {0, 4, "4 действия"},     {0, 1, "1 действие"},
      {2, 0, "2 этапа"},          {0, 0, "0 действий"},           {12, 111, "12 этапов · 111 действий"},
      {104, 14, "104 этапа · 14 действий"},
  };
  for (const auto& c : cases) {
    workSummary s;
    s.stages = c.stages;
    s.tools = c.tools;
    EXPECT_EQ(workCounts(s), c.want) << c.stages << "/" << c.tools;
  }
}

TEST(WorkTimeline, ElapsedLabel) {
  const TimePoint start = TimePoint(std::chrono::seconds(1'700'000'000));
  const struct {
    int64_t started;
    Duration after;
    std::string want;
  } cases[] = {
      {1'700'000'000, 0s, "0 с"},
      {1'700'000'000, 59s, "59 с"},
      {1'700'000'000, 59s + 999ms, "59 с"},
      {1'700'000'000, 60s, "1 мин 00 с"},
      {1'700'000'000, 3599s, "59 мин 59 с"},
      {1'700'000'000, 3600s, "1 ч 00 мин"},
      {1'700'000'000, 90061s, "25 ч 01 мин"},
      {1'700'000'000, -5s, "0 с"},  // a start in the future counts as now
      {0, 10s, ""},
      {-3, 10s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsedLabel(c.started, start + c.after), c.want) << c.after.count();
}

TEST(WorkTimeline, StageTexts) {
  // The thesis is the first line with text, without its leading list or heading marks and without
  // inline emphasis and code marks. A line made up of marks alone gives an empty thesis.
  const std::pair<std::string, std::string> theses[] = {
      {"\n  \n## **Читаю** `код`\nдальше", "Читаю код"},
      {"- * + шаг", "шаг"},
      {"##  ", ""},
      {"---", ""},
      {"", ""},
  };
  for (const auto& [in, want] : theses) EXPECT_EQ(stageThesis(in), want) << in;
  // Details are what follows the thesis line, with blank space trimmed at both ends and inner line
  // breaks kept. Leading blank lines don't count as the thesis, so a lone heading has no details.
  const std::pair<std::string, std::string> details[] = {
      {"Заголовок\n\n  строка 1\nстрока 2  \n", "строка 1\nстрока 2"},
      {"\n\nЗаголовок", ""},
      {"Заголовок\n   ", ""},
      {"", ""},
  };
  for (const auto& [in, want] : details) EXPECT_EQ(stageDetails(in), want) << in;
}

TEST(WorkTimeline, FoldWork) {
  auto g1 = std::make_shared<workSummary>();
  g1->active = true;
  auto g2 = std::make_shared<workSummary>();
  const std::map<std::string, std::shared_ptr<workSummary>> sums = {{"g1", g1}, {"g2", g2}};
  // Two work groups split by an agent row; each case gets fresh rows. A group without an entry in
  // the fold map counts as folded and collapses into one "work" row. With g1 set to false, its
  // stage and tool rows stay and the first carries the summary, while g2 still collapses.
  auto rows = [] {
    std::vector<chatRow> r(6);
    r[0].kind = "user";
    r[1].kind = "stage", r[1].group = "g1", r[1].first = true;
    r[2].kind = "tool", r[2].group = "g1";
    r[3].kind = "agent";
    r[4].kind = "tool", r[4].group = "g2", r[4].first = true;
    r[5].kind = "tool", r[5].group = "g2";
    return r;
  };
  struct Case {
    std::map<std::string, bool> fold;
    std::string want;  // kinds, "*" on a row that carries a summary, "!" on an active one
  };
  const Case cases[] = {
      {{}, "user work*! agent work*"},
      {{{"g1", true}}, "user work*! agent work*"},
      {{{"g1", false}}, "user stage* tool agent work*"},
      {{{"g1", false}, {"g2", false}}, "user stage* tool agent tool* tool"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const chatRow& r : foldWork(rows(), sums, &c.fold)) {
      if (!got.empty()) got += " ";
      got += r.kind + (r.work ? "*" : "") + (r.kind == "work" && r.active ? "!" : "");
    }
    EXPECT_EQ(got, c.want);
  }
}

struct TimelineFrames : ::testing::Test {
  test::ContentApp app;
  test::FrameHarness h;
  // Draws one frame with the folded card or the open group's header, chosen by the row's kind, and
  // returns its size so that a test can aim a click at it.
  Dims frame(const chatRow& row, std::vector<PointerEvent> ev = {}) {
    Dims d;
    h.Frame([&](Ctx& ctx) { d = row.kind == "work" ? workFolded(app.app(), ctx, row) : workHeader(app.app(), ctx, row); },
            std::move(ev));
    return d;
  }
};

TEST_F(TimelineFrames, FoldedCardAnimatesOnlyWhileActiveAndClicksFlipTheFold) {
  h.clock.Set(TimePoint(std::chrono::seconds(1'700'000'000)) + 250ms);
  chatRow row;
  row.kind = "work";
  row.group = "k|t|i1";
  row.work = std::make_shared<workSummary>();
  row.work->active = true;
  row.work->started = 1'700'000'000 - 75;
  row.active = true;
  frame(row);
  ASSERT_TRUE(h.requests.at.has_value());
  EXPECT_EQ(*h.requests.at, h.clock.Now() + 50ms) << "the pulse asks for the next frame";
  // The flag is held both in the summary and on the row, so both are cleared to make the card
  // idle.
  row.work->active = row.active = false;
  const Dims idle = frame(row);
  EXPECT_FALSE(h.requests.at.has_value()) << "an idle card asks for no frame";
  ChatView& v = chatView(app.app());
  // Clicks at half the height measured in the previous frame, so the test doesn't depend on a
  // fixed card height.
  frame(row, test::FrameHarness::Click({5, float(idle.size.h) / 2}));
  // Must come before the lookup below: operator[] inserts false for a missing key, so without this
  // check the test would pass even if the click did nothing.
  ASSERT_EQ(v.workFold.count(row.group), 1u);
  EXPECT_FALSE(v.workFold[row.group]) << "the first click unfolds";
  // The same row now plays the first tool row of the open group. Its group key is unchanged, so
  // the header's click acts on the same fold entry.
  row.kind = "tool";
  row.first = true;
  const Dims head = frame(row);
  frame(row, test::FrameHarness::Click({5, float(head.size.h) / 2}));
  EXPECT_TRUE(v.workFold[row.group]) << "the header folds it again";
}

}  // namespace
}  // namespace nolt::ui
