/*
 * Pins how Regex searches, captures and replaces, with the leftmost-first and UTF-8 rules of Go.
 * Matches come either as views of text or as spans of byte offsets, with the whole match first and
 * the groups after it. Replacement uses the same matches, so its rule for empty matches is the
 * same.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/regex.h"

namespace nolt {
namespace {

using Groups = std::vector<std::string_view>;
using Span = Regex::Span;

TEST(Regex, SubmatchAndUnmatchedGroups) {
  Regex mail(R"((\w+)@(\w+)\.com)");
  auto m = mail.FindSubmatch("mail bob@example.com now");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Groups{"bob@example.com", "bob", "example"}));
  EXPECT_FALSE(mail.FindSubmatch("nobody"));

  Regex opt("a(x)?b");
  auto o = opt.FindSubmatch("ab");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (Groups{"ab", ""}));
  // Only spans tell an unmatched group, {-1, -1}, from one that matched nothing, such as {2, 2};
  // as text both are empty.
  EXPECT_EQ(opt.FindAllSubmatchIndex("ab"), (std::vector<std::vector<Span>>{{{0, 2}, {-1, -1}}}));
}

TEST(Regex, GoSemantics) {
  // Leftmost-first alternation, not longest.
  EXPECT_EQ(*Regex("a|ab").Find("ab"), "a");
  EXPECT_EQ(*Regex("a+?").Find("aaa"), "a");
  EXPECT_TRUE(Regex("b").Match("abc"));       // unanchored
  EXPECT_FALSE(Regex("b").FullMatch("abc"));
  EXPECT_TRUE(Regex("a.c").FullMatch("abc"));
  // UTF-8: a dot is one rune; Unicode classes work.
  EXPECT_TRUE(Regex("^.$").Match("\xD0\xB6"));
  EXPECT_TRUE(Regex(R"(^\p{Cyrillic}+$)").Match("\xD0\xBC\xD0\xB8\xD1\x80"));
  // ^ and $ mark the text's ends unless (?m).
  EXPECT_FALSE(Regex("^b").Match("a\nb"));
  EXPECT_TRUE(Regex("(?m)^b").Match("a\nb"));
  EXPECT_FALSE(Regex("a.b").Match("a\nb"));
  EXPECT_TRUE(Regex("(?s)a.b").Match("a\nb"));
  EXPECT_TRUE(Regex("").Match(""));
}

TEST(Regex, FindAll) {
  Regex re("a(x*)b");
  // Spans are half open: {4, 8} covers axxb and {5, 7} its xx.
  EXPECT_EQ(re.FindAllSubmatchIndex("-ab-axxb-"),
            (std::vector<std::vector<Span>>{{{1, 3}, {2, 2}}, {{4, 8}, {5, 7}}}));
  auto all = re.FindAllSubmatch("-ab-axxb-");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], (Groups{"axxb", "xx"}));
  EXPECT_EQ(re.FindAll("-ab-axxb-", 1), (Groups{"ab"}));
  // An empty match right after a match is skipped.
  EXPECT_EQ(Regex("a*").FindAll("baaab"), (Groups{"", "aaa", ""}));
  // The first character takes two bytes, so the empty matches are at offsets 0, 2 and 3, not at 1.
  EXPECT_EQ(Regex("").FindAll("\xD0\xB6z").size(), 3u);  // at each rune boundary
}

TEST(Regex, Replace) {
  Regex re("a(x*)b");
  EXPECT_EQ(re.ReplaceAll("-ab-axxb-", "T"), "-T-T-");
  EXPECT_EQ(re.ReplaceAll("-ab-axxb-", "$1"), "--xx-");
  // No group has that name, so it expands to nothing; the braces below end the name after the 1.
  EXPECT_EQ(re.ReplaceAll("-ab-axxb-", "$1W"), "---");  // the name is "1W"
  EXPECT_EQ(re.ReplaceAll("-ab-axxb-", "${1}W"), "-W-xxW-");
  EXPECT_EQ(re.ReplaceAll("-ab-", "$$"), "-$-");
  EXPECT_EQ(Regex("(?P<word>x+)").ReplaceAll("axxb", "[${word}]"), "a[xx]b");
  EXPECT_EQ(re.ReplaceAllLiteral("-ab-axxb-", "${1}"), "-${1}-${1}-");
  // The empty match at offset 4, right after aaa, is skipped; otherwise there would be two X in a
  // row.
  EXPECT_EQ(Regex("a*").ReplaceAllLiteral("baaab", "X"), "XbXbX");
  EXPECT_EQ(re.ReplaceAllFunc("-ab-axxb-",
                              [](const Groups& g) { return "<" + std::to_string(g[1].size()) + ">"; }),
            "-<0>-<2>-");
}

TEST(Regex, CompileErrors) {
  auto bad = Regex::Compile("(");
  ASSERT_FALSE(bad);
  // rfind from position 0 tests for the prefix alone; the detail after it is left open.
  EXPECT_EQ(bad.error().Message().rfind("неверное регулярное выражение: ", 0), 0u);
  auto good = Regex::Compile("x+");
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->Match("axx"));
  EXPECT_EQ(good->NumSubexp(), 0);
  // The constructor ends the process on a bad pattern, so a pattern that may be wrong has to go
  // through Compile.
  EXPECT_DEATH(Regex("[z-a]"), "does not compile");
}

}  // namespace
}  // namespace nolt
