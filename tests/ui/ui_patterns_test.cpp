/*
 * Runs the shared text patterns of the interface over samples on both sides of each rule, then
 * checks two shared objects used outside text matching. Where a pattern captures, the tests pin
 * the group numbers, so adding or reordering a group breaks them even if the same strings still
 * match. The pattern tests keep no state; the last test fills a channel obtained by reference and
 * has to empty it again.
 */
#include <gtest/gtest.h>

#include "ui/ui_patterns.h"

namespace nolt::ui {
namespace {

TEST(UiPatterns, NumbersDatesAndShortNumbers) {
  const TextPatterns& p = Patterns();
  for (const char* s : {"4.1", "10", "1.2.3"}) EXPECT_TRUE(p.version.Match(s)) << s;
  for (const char* s : {"4.", "beta", ".4", "4..1"}) EXPECT_FALSE(p.version.Match(s)) << s;
  EXPECT_TRUE(p.dateStamp.Match("20250408"));
  EXPECT_FALSE(p.dateStamp.Match("2025-04-08"));
  // Nine digits fail although the first eight would do, so the pattern covers the whole string.
  EXPECT_FALSE(p.dateStamp.Match("202504081"));
  EXPECT_TRUE(p.shortNumber.Match("7"));
  EXPECT_TRUE(p.shortNumber.Match("12"));
  EXPECT_FALSE(p.shortNumber.Match("123"));
}

TEST(UiPatterns, MarkdownImagesTakeTheAddress) {
  const Regex& re = Patterns().markdownImage;
  // Group 1 is the bare address in each form: angle brackets and the title stay outside it, and
  // text around the image is allowed.
  for (const char* s : {"![x](a.png)", "![x](<a.png> \"t\")", "see ![](a.png) here"}) {
    const auto m = re.FindSubmatch(s);
    ASSERT_TRUE(m) << s;
    EXPECT_EQ((*m)[1], "a.png") << s;
  }
  EXPECT_FALSE(re.Match("![x](a b.png)"));
}

TEST(UiPatterns, ListMarkersOfMarkdownLines) {
  const Regex& re = Patterns().listMarker;
  auto task = re.FindSubmatch("  - [x] done");
  ASSERT_TRUE(task);
  EXPECT_EQ((*task)[1], "  ");
  EXPECT_EQ((*task)[3], "-");
  EXPECT_EQ((*task)[4], " ");
  EXPECT_EQ((*task)[5], "[x] ");
  auto ordered = re.FindSubmatch("12) item");
  ASSERT_TRUE(ordered);
  EXPECT_EQ((*ordered)[6], "12");
  EXPECT_EQ((*ordered)[7], ")");
  auto quote = re.FindSubmatch("> > quoted");
  ASSERT_TRUE(quote);
  EXPECT_EQ((*quote)[2], "> > ");
  EXPECT_FALSE(re.Match("plain text"));
  // CommonMark allows at most nine digits in an ordered list marker.
  EXPECT_FALSE(re.Match("1234567890. ten digits"));
}

TEST(UiPatterns, TableDelimiterLinesNeedTwoHyphensPerCell) {
  const Regex& re = Patterns().tableDelimiter;
  // Outer pipes and alignment colons are optional, while "|--|" is the shortest cell that passes.
  for (const char* s : {"| --- | :---: |", "---|---", "|--|", " :-- | --: "}) EXPECT_TRUE(re.Match(s)) << s;
  // One bad cell, as in the last sample, refuses the whole line.
  for (const char* s : {"| - |", "text", "| --- | x |"}) EXPECT_FALSE(re.Match(s)) << s;
}

TEST(UiPatterns, InlineCodeAndVoiceFileNames) {
  const auto code = Patterns().inlineCode.FindSubmatch("run `make test` now");
  ASSERT_TRUE(code);
  EXPECT_EQ((*code)[1], "make test");
  const Regex& voice = Patterns().voiceFileName;
  const auto m = voice.FindSubmatch("Голосовое 1:05.wav");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "1:05");
  EXPECT_TRUE(voice.Match("Голосовое 12:30.m4a"));
  // Minutes may have one digit, seconds need two.
  EXPECT_FALSE(voice.Match("Голосовое 1:5.wav"));
  EXPECT_FALSE(voice.Match("Голосовое 1:05.mp3"));
}

TEST(UiPatterns, FourLogoSlotsAndOneClipboardTag) {
  Chan<int>& slots = PluginLogoSlots();
  for (size_t i = 0; i < kPluginLogoSlots; ++i) EXPECT_TRUE(slots.TrySend(0));
  EXPECT_FALSE(slots.TrySend(0));  // a fifth download waits for a later frame
  EXPECT_TRUE(slots.TryRecv());
  EXPECT_TRUE(slots.TrySend(0));
  // Takes back the slots sent above, so the channel is left empty for its next user.
  while (slots.TryRecv()) {
  }
  EXPECT_EQ(PairingClipboardTag(), PairingClipboardTag());
  EXPECT_NE(PairingClipboardTag(), nullptr);
}

}  // namespace
}  // namespace nolt::ui
