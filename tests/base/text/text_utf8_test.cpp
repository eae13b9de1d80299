/*
 * Checks UTF-8 validation, repair, decoding, encoding and cutting against whole, broken and
 * truncated sequences. One rule links the tests: a byte that belongs to no valid sequence stands
 * as a unit of one byte, whether it is replaced, decoded, counted or cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text/utf8.h"

namespace nolt {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, Valid) {
  // U+FFFD itself is valid text, and F4 8F BF BF encodes U+10FFFF, the last code point.
  const char* valid[] = {"", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF",
                         "\x7F"};
  for (const char* s : valid) EXPECT_TRUE(ValidUtf8(s)) << s;
  const char* invalid[] = {
      "\xFF",             // never valid
      "\x80",             // stray continuation
      "\xC0\xAF",         // overlong
      "\xE0\x80\xAF",     // overlong
      "\xED\xA0\x80",     // surrogate
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xC3",             // cut
      "\xE2\x82",         // cut
      "a\xF0\x9F\x98",    // cut
  };
  for (const char* s : invalid) EXPECT_FALSE(ValidUtf8(s)) << s;
}

TEST(Utf8, RepairPerByte) {
  // Repair writes one U+FFFD for each bad byte, so a truncated sequence of three bytes gives three
  // of them.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF" "b", std::string("a") + kFffd + "b"},
      {"\xE2\x82", std::string(kFffd) + kFffd},
      {"\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},
      {"\xF0\x9F\x98", std::string(kFffd) + kFffd + kFffd},
      {"\xF0\x9F\x98\x80\x80", std::string("\xF0\x9F\x98\x80") + kFffd},
  };
  for (const auto& c : cases) EXPECT_EQ(RepairUtf8(c.in), c.out) << c.in;
  // Go's strings.ToValidUTF8 replaces each run once.
  EXPECT_EQ(ToValidUtf8("a\xFF\xFE" "b\xC3", "?"), "a?b?");
  EXPECT_EQ(ToValidUtf8("ok", "?"), "ok");
}

TEST(Utf8, DecodeRune) {
  struct Case {
    std::string in;
    char32_t rune;
    // The size tells the kinds of kRuneError apart: 0 for empty input, 1 for a bad byte, 3 for a
    // real U+FFFD in the text.
    size_t size;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80x", 0x1F600, 4},
      {"\xEF\xBF\xBD", kRuneError, 3},
      {"\xFF", kRuneError, 1},
      {"\xE2\x82", kRuneError, 1},
      {"\xC0\x80", kRuneError, 1},
      {"\xED\xBF\xBF", kRuneError, 1},
  };
  for (const auto& c : cases) {
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
  }
  DecodedRune last = DecodeLastRune("a\xE2\x82\xAC");
  EXPECT_EQ(last.rune, 0x20AC);
  EXPECT_EQ(last.size, 3u);
  // The final 82 follows a sequence that is already complete, so it is a bad byte by itself.
  last = DecodeLastRune("\xE2\x82\xAC\x82");
  EXPECT_EQ(last.rune, kRuneError);
  EXPECT_EQ(last.size, 1u);
  EXPECT_EQ(DecodeLastRune("").size, 0u);
}

TEST(Utf8, AppendRuneAndCount) {
  std::string s;
  // These values sit on the edges of the encoded lengths: 0x7F takes one byte, 0x80 two, 0xFFFF
  // three and 0x10000 four.
  AppendRune(s, 0x7F);
  AppendRune(s, 0x80);
  AppendRune(s, 0xFFFF);
  AppendRune(s, 0x10000);
  EXPECT_EQ(s, "\x7F\xC2\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
  s.clear();
  // Surrogates and values above U+10FFFF cannot be encoded, so U+FFFD is appended instead.
  AppendRune(s, 0xD800);
  AppendRune(s, 0x110000);
  EXPECT_EQ(s, std::string(kFffd) + kFffd);
  EXPECT_EQ(RuneCount("a\xFF\xC3\xA9\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(RuneCount(""), 0u);
}

TEST(Utf8, CutNeverSplitsASequence) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  // Indexed by the byte limit. Sequences end at 1, 3, 6 and 10, so a limit of 5 falls back to 3,
  // and 11 gives all 10 bytes.
  const size_t want[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t max = 0; max < std::size(want); ++max) {
    EXPECT_EQ(CutBytes(s, max).size(), want[max]) << "max " << max;
  }
  // An invalid byte is a sequence of its own and may end the cut.
  EXPECT_EQ(CutBytes("a\x80\x80" "b", 2), "a\x80");
  EXPECT_EQ(CutBytes("\xE2\x82x", 2), "\xE2\x82");
  // The emoji lacks its last byte, so its three bytes count singly and two of them fit. The
  // complete one below is kept whole or dropped.
  EXPECT_EQ(CutBytes("ab\xF0\x9F\x98", 4), "ab\xF0\x9F");
  EXPECT_EQ(CutBytes("\xF0\x9F\x98\x80", 3), "");

  EXPECT_EQ(CutRunes(s, 0), "");
  EXPECT_EQ(CutRunes(s, 2), "a\xC3\xA9");
  EXPECT_EQ(CutRunes(s, 4), s);
  EXPECT_EQ(CutRunes(s, 40), s);
  EXPECT_EQ(CutRunes("\xFF\xFF" "a", 2), "\xFF\xFF");
}

}  // namespace
}  // namespace nolt
