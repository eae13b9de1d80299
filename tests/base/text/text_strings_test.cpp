/*
 * Checks the string helpers on literal inputs, each test covering one family: trimming, splitting,
 * joining and replacing, case folding, and digest syntax. Non-ASCII text is mostly written as
 * UTF-8 byte escapes, so a test can also hold broken sequences. Split results are compared as
 * string views, and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/strings.h"
#include "base/text/unicode.h"

namespace nolt {
namespace {

using Parts = std::vector<std::string_view>;

TEST(Strings, TrimSpaceUsesUnicodeWhiteSpace) {
  // The left side strips U+00A0, U+3000 and ASCII blanks; the right side strips U+2029, a newline
  // and U+0085. The space inside stays.
  EXPECT_EQ(TrimSpace("\xC2\xA0\xE3\x80\x80 \t\v\f\r hello world\xE2\x80\xA9\n\xC2\x85"), "hello world");
  EXPECT_EQ(TrimSpace("\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F"), "x");
  // Zero width space and BOM are not white space; neither is an invalid byte.
  EXPECT_EQ(TrimSpace("\xE2\x80\x8B x"), "\xE2\x80\x8B x");
  EXPECT_EQ(TrimSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(TrimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \n "), "");
}

TEST(Strings, TrimCutsets) {
  // The cutset is a set of runes, here ! and U+00A1, not a substring, so runs of either one go
  // from both ends.
  EXPECT_EQ(Trim("\xC2\xA1\xC2\xA1\xC2\xA1Hello, Gophers!!!", "!\xC2\xA1"), "Hello, Gophers");
  EXPECT_EQ(TrimLeft("\xC2\xA1\xC2\xA1Hello!!", "!\xC2\xA1"), "Hello!!");
  EXPECT_EQ(TrimRight("\xC2\xA1\xC2\xA1Hello!!", "!\xC2\xA1"), "\xC2\xA1\xC2\xA1Hello");
  EXPECT_EQ(Trim("xx", ""), "xx");
  // A cutset rune never matches one byte of a longer sequence.
  EXPECT_EQ(Trim("\xC3\xA9", "\xC3"), "\xC3\xA9");
  EXPECT_EQ(TrimPrefix("prefix-body", "prefix-"), "body");
  EXPECT_EQ(TrimPrefix("body", "prefix-"), "body");
  EXPECT_EQ(TrimSuffix("a.json", ".json"), "a");
  EXPECT_EQ(TrimSuffix("a.json", ".txt"), "a.json");
}

TEST(Strings, SplitAndFields) {
  EXPECT_EQ(Split("a,b,,c", ","), (Parts{"a", "b", "", "c"}));
  // Empty input with a real separator still gives one empty part; with an empty separator it gives
  // none.
  EXPECT_EQ(Split("", ","), (Parts{""}));
  EXPECT_EQ(Split("a--b", "--"), (Parts{"a", "b"}));
  // The literal is broken before b because a hex escape would otherwise swallow it as another
  // digit.
  EXPECT_EQ(Split("a\xE2\x82\xAC" "b", ""), (Parts{"a", "\xE2\x82\xAC", "b"}));
  EXPECT_EQ(Split("", ""), Parts{});
  // The limit counts parts, so the last one keeps its separators: 2 gives a and b,c.
  EXPECT_EQ(SplitN("a,b,c", ",", 2), (Parts{"a", "b,c"}));
  EXPECT_EQ(SplitN("a,b,c", ",", 0), Parts{});
  EXPECT_EQ(SplitN("abc", "", 2), (Parts{"a", "bc"}));
  EXPECT_EQ(Fields("  foo bar\xC2\xA0" "baz\xE3\x80\x80 \n"), (Parts{"foo", "bar", "baz"}));
  EXPECT_EQ(Fields(" \t "), Parts{});
  auto cut = Cut("key=value=x", "=");
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.before, "key");
  EXPECT_EQ(cut.after, "value=x");
  EXPECT_FALSE(Cut("key", "=").found);
}

TEST(Strings, JoinAndReplace) {
  EXPECT_EQ(Join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join(Parts{}, ","), "");
  EXPECT_EQ(Join(Split("a,b", ","), "+"), "a+b");
  EXPECT_EQ(ReplaceAll("oink oink oink", "k", "ky"), "oinky oinky oinky");
  EXPECT_EQ(ReplaceAll("oink oink oink", "oink", "moo"), "moo moo moo");
  // Matches are taken from the left without overlap: the first two letters become b and the third
  // is left over.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // An empty pattern matches before each rune and at the end, so two Cyrillic letters of two bytes
  // get three dashes, not five.
  EXPECT_EQ(ReplaceAll("\xD0\xB0\xD0\xB1", "", "-"), "-\xD0\xB0-\xD0\xB1-");
  EXPECT_EQ(ReplaceAll("", "", "-"), "-");
}

TEST(Strings, FoldedComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Go", "GO", true},
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},  // ПРИВЕТ / привет
      {"\xD0\x81", "\xD1\x91", true},               // Ё / ё
      {"k", "\xE2\x84\xAA", true},                  // Kelvin sign
      {"S", "\xC5\xBF", true},                      // long s
      {"\xCF\x83", "\xCF\x82", true},               // σ / ς
      {"\xC7\x85", "\xC7\x86", true},               // ǅ / ǆ
      {"\xC4\xB1", "I", false},                     // dotless ı
      {"\xC4\xB0", "i", false},                     // dotted İ
      {"stra\xC3\x9F" "e", "STRASSE", false},       // no full folding
      {"\xC3\x9F", "\xE1\xBA\x9E", true},           // ß / ẞ
      {"a", "ab", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(ContainsFold("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"));
  // The needle has 8 bytes and the text 6, because the Kelvin sign takes three. Rejecting a needle
  // for being longer in bytes would miss this match.
  EXPECT_TRUE(ContainsFold("Kelvin", "\xE2\x84\xAA" "ELVIN"));
  EXPECT_TRUE(ContainsFold("abc", ""));
  EXPECT_FALSE(ContainsFold("abc", "abcd"));
  EXPECT_FALSE(ContainsFold("abc", "x"));
  EXPECT_TRUE(HasPrefixFold("Content-Type: x", "content-type"));
  EXPECT_FALSE(HasPrefixFold("Con", "content"));
}

TEST(Strings, HexSha256) {
  const std::string lower(64, 'a'), digits(64, '7');
  EXPECT_TRUE(IsHexSha256(lower));
  EXPECT_TRUE(IsHexSha256(digits));
  EXPECT_FALSE(IsHexSha256(std::string(63, 'a')));
  EXPECT_FALSE(IsHexSha256(std::string(65, 'a')));
  EXPECT_FALSE(IsHexSha256(std::string(63, 'a') + "g"));
  EXPECT_FALSE(IsHexSha256(std::string(63, 'a') + " "));
  // Only the last character is upper case, so a check that stops early would accept it.
  const std::string upper = std::string(63, 'a') + "F";
  EXPECT_FALSE(IsHexSha256(upper));
  EXPECT_TRUE(IsHexSha256(upper, /*upper_too=*/true));
}

}  // namespace
}  // namespace nolt
