#include "ui/kit/kit_text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/unicode.h"

namespace nolt::ui {
namespace {

// Every character 10 px wide; combining marks take no room, as in real faces.
float Fixed10(char32_t r) { return IsMarkRune(r) ? 0.f : 10.f; }

// The shown text of each line of s wrapped at width px.
std::vector<std::string> Wrap(std::string_view s, float width) {
  std::u32string r = ToRunes(s);
  TextLayout l = TextLayout::Build(r, width, 20, Fixed10);
  std::vector<std::string> out;
  for (const WrappedLine& line : l.lines()) {
    out.push_back(FromRunes(std::u32string_view(r).substr(line.start, line.end - line.start)));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(TextLayoutWrap, BreaksAtSpacesAndKeepsThemHanging) {
  // 10 columns per line.
  EXPECT_EQ(Wrap("hello world again", 100), (Lines{"hello ", "world ", "again"}));
  // Spaces past the edge hang at the end of their line and never push a break.
  EXPECT_EQ(Wrap("abcdefghij     k", 100), (Lines{"abcdefghij     ", "k"}));
  EXPECT_EQ(Wrap("", 100), (Lines{""}));
  // No width: no soft wrapping at all.
  EXPECT_EQ(Wrap("hello world again", 0), (Lines{"hello world again"}));
}

TEST(TextLayoutWrap, LongWordsBreakBetweenCharacters) {
  EXPECT_EQ(Wrap("abcdefghijklmnopqrstuvwxy", 100), (Lines{"abcdefghij", "klmnopqrst", "uvwxy"}));
  // A long word after a short one starts on its own line first.
  EXPECT_EQ(Wrap("ab cdefghijklmn", 100), (Lines{"ab ", "cdefghijkl", "mn"}));
  // Narrower than one character: still one character per line.
  EXPECT_EQ(Wrap("abc", 5), (Lines{"a", "b", "c"}));
}

TEST(TextLayoutWrap, CyrillicCountsCharactersNotBytes) {
  // Each Cyrillic letter is two bytes but one 10 px character.
  EXPECT_EQ(Wrap("Привет мир, как дела", 100), (Lines{"Привет ", "мир, как ", "дела"}));
  EXPECT_EQ(Wrap("Достопримечательность", 100), (Lines{"Достоприме", "чательност", "ь"}));
}

TEST(TextLayoutWrap, CombiningMarksStayWithTheirLetter) {
  // "е" + U+0301 is one cluster that takes 10 px: ten of them fit one line.
  std::string word;
  for (int i = 0; i < 11; ++i) word += "е\u0301";
  Lines lines = Wrap(word, 100);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ToRunes(lines[0]).size(), 20u);  // ten letters, ten marks
  EXPECT_EQ(lines[1], "е\u0301");             // never a mark alone at a line start
}

TEST(TextLayoutWrap, LineBreaksIncludingCrLf) {
  EXPECT_EQ(Wrap("one\ntwo", 100), (Lines{"one", "two"}));
  EXPECT_EQ(Wrap("one\r\ntwo\r\n", 100), (Lines{"one", "two", ""}));
  std::u32string r = ToRunes("ab\r\ncd");
  TextLayout l = TextLayout::Build(r, 100, 20, Fixed10);
  ASSERT_EQ(l.lines().size(), 2u);
  EXPECT_EQ(l.lines()[0].end, 2u);   // CR belongs to the break
  EXPECT_EQ(l.lines()[0].next, 4u);  // after LF
  EXPECT_FALSE(l.IsBoundary(3));     // no caret between CR and LF
  EXPECT_EQ(l.lines()[0].width, 20.f);
}

TEST(TextLayoutCaret, PointsAndHitTestingAcrossSoftBreaks) {
  std::u32string r = ToRunes("hello world");
  TextLayout l = TextLayout::Build(r, 100, 20, Fixed10);
  ASSERT_EQ(l.lines().size(), 2u);
  // The position at the soft break shows at the start of the next line.
  EXPECT_EQ(l.CaretPoint(6), (Point{0, 20}));
  EXPECT_EQ(l.CaretPoint(5), (Point{50, 0}));
  EXPECT_EQ(l.CaretPoint(11), (Point{50, 20}));
  EXPECT_EQ(l.HitTest(24, 5), 2u);  // nearest boundary
  EXPECT_EQ(l.HitTest(26, 5), 3u);
  // Far right of a soft line: before its hanging space, not on the next line.
  EXPECT_EQ(l.HitTest(500, 5), 5u);
  EXPECT_EQ(l.HitTest(500, 25), 11u);
  EXPECT_EQ(l.HitTest(-5, -50), 0u);
  EXPECT_EQ(l.HitTest(5, 900), 6u);  // below the text: the last line
}

TEST(TextLayoutCaret, HitTestNeverLandsInsideACluster) {
  std::u32string r = ToRunes("ае\u0301б");
  TextLayout l = TextLayout::Build(r, 0, 20, Fixed10);
  // x 20 is right after the accented letter: position 3, never 2.
  EXPECT_EQ(l.HitTest(20, 0), 3u);
  EXPECT_EQ(l.HitTest(16, 0), 3u);
  EXPECT_EQ(l.HitTest(14, 0), 1u);
}

struct StepCase {
  const char* text;
  size_t pos;
  size_t next_cluster, prev_cluster, next_word, prev_word;
};

TEST(TextSteps, ByCharacterAndByWord) {
  const StepCase cases[] = {
      // Cyrillic: one step is one code point, whatever its bytes.
      {"Привет мир", 2, 3, 1, 6, 0},
      {"Привет мир", 6, 7, 5, 10, 0},
      {"Привет мир", 7, 8, 6, 10, 0},
      // A letter with a combining mark is stepped over as one.
      {"е\u0301ж", 0, 2, 0, 3, 0},
      {"е\u0301ж", 2, 3, 0, 3, 0},
      // CR LF is one step.
      {"a\r\nb", 1, 3, 0, 4, 0},
      {"a\r\nb", 3, 4, 1, 4, 0},
      // Punctuation is a word of its own.
      {"foo, bar", 0, 1, 0, 3, 0},
      {"foo, bar", 3, 4, 2, 4, 0},
      {"foo, bar", 8, 8, 7, 8, 5},
  };
  for (const StepCase& c : cases) {
    std::u32string t = ToRunes(c.text);
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.pos));
    EXPECT_EQ(NextCluster(t, c.pos), c.next_cluster);
    EXPECT_EQ(PrevCluster(t, c.pos), c.prev_cluster);
    EXPECT_EQ(NextWord(t, c.pos), c.next_word);
    EXPECT_EQ(PrevWord(t, c.pos), c.prev_word);
  }
}

TEST(TextSteps, WordSpanForDoubleClicks) {
  std::u32string t = ToRunes("мир, дела");
  EXPECT_EQ(WordSpan(t, 1), (std::pair<size_t, size_t>{0, 3}));
  EXPECT_EQ(WordSpan(t, 3), (std::pair<size_t, size_t>{3, 4}));  // the comma alone
  EXPECT_EQ(WordSpan(t, 6), (std::pair<size_t, size_t>{5, 9}));
  EXPECT_EQ(WordSpan(t, 9), (std::pair<size_t, size_t>{5, 9}));
}

}  // namespace
}  // namespace nolt::ui
