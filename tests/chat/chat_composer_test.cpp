// The composer's pure parts: pasted file lists, effort labels, the status
// line's precedence, the hint, and the context indicator's texts and ring.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/chat/chat_model_labels.h"
#include "ui/ui_theme.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// Feeds fixed inputs to the composer's and context indicator's plain functions and compares the
// returned paths, labels, enum values and colours; no app, frame or real clock takes part. Most
// tests walk a table or a run of single checks placed on both sides of a limit, so a moved
// threshold or a changed rounding rule shows up here first. The texts are compared whole, Russian
// wording and line breaks included, so a change of wording has to be made in both places.
TEST(ChatComposer, PastedFileListsGiveLocalPaths) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"file:///C:/a%20b.txt\nfile://localhost/C:/a%20b.txt", {"C:\\a b.txt"}},
      {"file:///home/u/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf\r\nfile:///tmp/x", {"/home/u/отчёт.pdf", "/tmp/x"}},
      {"https://example.com/a\nfile://server/share/x\n# file:///comment\nfile:relative", {}},
      {"file:///a?q=1\nfile:///b#top\nfile://user@localhost/c\nfile:///bad%zz", {}},
      {"  file:///srv/one  \n\nFILE:///srv/two", {"/srv/one", "/srv/two"}},
  };
  // Both spellings in the first row decode to the same path and give one entry, so duplicates go
  // after decoding. A remote host, user info, a query, a fragment or a broken percent escape drops
  // that line, while blanks around a line and the letter case of the scheme do not matter.
  for (const Case& c : cases) EXPECT_EQ(clipboardPaths(c.text), c.want) << c.text;
}

TEST(ChatComposer, EffortLabelsAndHints) {
  // An empty effort gives an empty label, while an unrecognised one gives a general label instead
  // of the raw value.
  EXPECT_EQ(effortLabel(""), "");
  EXPECT_EQ(effortLabel("xhigh"), "Очень высокий");
  EXPECT_EQ(effortLabel("none"), "Без рассуждений");
  EXPECT_EQ(effortLabel("High"), "Другой уровень");  // letter case counts
  // With the first argument false the offline hint wins, although the second is true.
  EXPECT_EQ(composerHint(false, true), kOfflineHint);
  EXPECT_EQ(composerHint(true, true), kActiveHint);
  EXPECT_EQ(composerHint(true, false), kIdleHint);
}

TEST(ChatComposer, StatusLinePrecedence) {
  const TimePoint t0 = TimePoint(std::chrono::seconds(1000));
  struct Case {
    bool voice;
    const char* progress;
    bool delivery;
    const char* err;
    Duration age;
    ComposerStatus want;
  } cases[] = {
      {true, "Передача файла · 5%", true, "x", 0s, ComposerStatus::kVoice},
      {false, "Передача файла · 5%", true, "x", 0s, ComposerStatus::kProgress},
      {false, "", true, "x", 0s, ComposerStatus::kAttachHint},  // the delivery error shows above
      {false, "", false, "", 0s, ComposerStatus::kAttachHint},
      {false, "", false, "x", 14999ms, ComposerStatus::kSendError},
      {false, "", false, "x", 15s, ComposerStatus::kAttachHint},
  };
  for (const Case& c : cases) {
    // The error's age is added to a fixed start time, which makes the limit exact: at 14999 ms the
    // error still shows, at 15 s it is gone.
    EXPECT_EQ(statusLineKind(c.voice, c.progress, c.delivery, c.err, t0, t0 + c.age), c.want)
        << c.progress << " " << c.err << " " << c.age.count();
  }
}

TEST(ChatContext, IndicatorTexts) {
  // Tokens are taken as Json so that the cases below can also pass a fraction, a string or a
  // negative number.
  auto usage = [](Json tokens, std::optional<double> window, bool stale = false) {
    ContextUsage u;
    u.last = Json{{"inputTokens", std::move(tokens)}};
    u.window = window;
    u.stale = stale;
    return std::optional<ContextUsage>(u);
  };
  // 1500 of 200000 is 0.75%, which rounds to 1%.
  const auto one = contextIndicatorText(usage(1500, 200000));
  EXPECT_EQ(one.label, "Контекст 1%");
  EXPECT_EQ(one.tip,
            "Контекст: 1% окна\nПоследний запрос: 1,5 тыс. из 200 тыс. токенов\n"
            "Нажмите, чтобы открыть «Контекст и режим»");
  // Without a window there is no share to compute: the label falls back to the token count and the
  // fraction stays empty. The stale flag adds its own line to the tip.
  const auto unknown = contextIndicatorText(usage(1500, std::nullopt, true));
  EXPECT_EQ(unknown.label, "Контекст 1,5 тыс.");
  EXPECT_FALSE(unknown.fraction);
  EXPECT_EQ(unknown.tip,
            "Последний запрос: 1,5 тыс. токенов\nРазмер окна неизвестен\nДанные сохранены до переподключения\n"
            "Нажмите, чтобы открыть «Контекст и режим»");
  EXPECT_EQ(contextIndicatorText(usage(25000, 200000)).label, "Контекст 13%");  // 12.5 rounds up
  // Twice the window is held at 100%.
  EXPECT_EQ(contextIndicatorText(usage(400000, 200000)).label, "Контекст 100%");
  // A count must be a whole, non-negative number, or the indicator is hidden. 1500.0 below passes
  // because its value is whole, though it is stored as floating point.
  EXPECT_FALSE(contextIndicatorText(usage(1500.5, 200000)).shown);
  EXPECT_FALSE(contextIndicatorText(usage("1500", 200000)).shown);
  EXPECT_FALSE(contextIndicatorText(usage(-1, 200000)).shown);
  EXPECT_FALSE(contextIndicatorText(std::nullopt).shown);
  EXPECT_TRUE(contextIndicatorText(usage(1500.0, 200000)).shown);
}

TEST(ChatContext, CompactNumbersAndRingColours) {
  EXPECT_EQ(workspaceNumber(999), "999");
  EXPECT_EQ(workspaceNumber(1000), "1 тыс.");
  EXPECT_EQ(workspaceNumber(140000), "140 тыс.");
  // 999949 rounds to 999,9 thousand, but 999950 would round to 1000,0 thousand and so moves on to
  // the next unit.
  EXPECT_EQ(workspaceNumber(999949), "999,9 тыс.");
  EXPECT_EQ(workspaceNumber(999950), "1 млн");
  EXPECT_EQ(workspaceNumber(2500000), "2,5 млн");
  const Palette& p = kDarkPalette;
  EXPECT_EQ(contextRingColor(p, 0.004), p.Accent);
  EXPECT_EQ(contextRingColor(p, 0.7), p.Amber);
  // 0.9 itself is still Amber; Red starts just above it, and 190000 of 200000 is 0.95.
  EXPECT_EQ(contextRingColor(p, 0.9), p.Amber);
  EXPECT_EQ(contextRingColor(p, 0.9001), p.Red);
  EXPECT_EQ(contextRingColor(p, 190000.0 / 200000), p.Red);
}

}  // namespace
}  // namespace nolt::ui
