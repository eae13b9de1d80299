/*
 * Checks the rune case mappings and character classes at their edges, where neighbouring code
 * points fall into different classes. The string mappings are fed UTF-8 bytes, and the rune
 * functions take code points directly, including 0x110000, which is past the last valid one.
 */
#include <gtest/gtest.h>

#include "base/text/unicode.h"

namespace nolt {
namespace {

TEST(Unicode, CaseMappingOfCyrillic) {
  // Most Cyrillic capitals lie 0x20 below their small letters, but U+0401 maps to U+0451, 0x50
  // away, so one fixed offset is not enough.
  EXPECT_EQ(ToLower("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2, \xD0\x9C\xD0\xB8\xD1\x80! \xD0\x81\xD0\x96"),
            "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xD1\x91\xD0\xB6");  // привет, мир! ёж
  EXPECT_EQ(ToUpper("\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0 abc"), "\xD0\x81\xD0\x9B\xD0\x9A\xD0\x90 ABC");  // ЁЛКА ABC
  // Simple mappings only: ß has no one-rune upper case.
  EXPECT_EQ(ToUpper("\xC3\x9F"), "\xC3\x9F");
  // The mapping is one-way: U+1E9E lowers to U+00DF, which upper-casing leaves alone.
  EXPECT_EQ(ToLower("\xE1\xBA\x9E"), "\xC3\x9F");
  EXPECT_EQ(ToLower("\xC4\xB0"), "i");  // İ
  // Invalid bytes become U+FFFD.
  EXPECT_EQ(ToLower("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToUpperRune(0x0451), 0x0401u);
  EXPECT_EQ(ToLowerRune(0x0401), 0x0451u);
  // A value above U+10FFFF comes back unchanged, not as U+FFFD.
  EXPECT_EQ(ToLowerRune(0x110000), 0x110000u);
  EXPECT_EQ(ToTitleRune(0x01C6), 0x01C5u);  // ǆ -> ǅ
}

TEST(Unicode, SpaceIsGoIsSpace) {
  const char32_t spaces[] = {'\t', '\n', '\v', '\f', '\r', ' ', 0x85, 0xA0, 0x1680, 0x2000,
                             0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) EXPECT_TRUE(IsSpaceRune(r)) << std::hex << static_cast<uint32_t>(r);
  // Near misses: U+200B, U+2060 and U+FEFF are invisible yet not white space, and U+180E is not
  // counted either.
  const char32_t others[] = {0, 0x1C, 'a', 0x200B, 0x180E, 0xFEFF, 0x2060, 0x110000};
  for (char32_t r : others) EXPECT_FALSE(IsSpaceRune(r)) << std::hex << static_cast<uint32_t>(r);
}

TEST(Unicode, Classes) {
  EXPECT_TRUE(IsLetterRune(0x0436));   // ж
  EXPECT_TRUE(IsLetterRune(0x4E2D));   // 中
  EXPECT_FALSE(IsLetterRune('1'));
  EXPECT_TRUE(IsDigitRune(0x0663));    // Arabic-Indic three
  EXPECT_FALSE(IsDigitRune(0x00B2));   // superscript two is No, not Nd
  EXPECT_TRUE(IsNumberRune(0x00B2));
  EXPECT_TRUE(IsPunctRune('!'));
  EXPECT_TRUE(IsPunctRune(0x00AB));    // «
  EXPECT_TRUE(IsPunctRune(0x2014));    // em dash
  EXPECT_FALSE(IsPunctRune('+'));      // Sm
  EXPECT_TRUE(IsSymbolRune('+'));
  EXPECT_TRUE(IsMarkRune(0x0301));
  EXPECT_TRUE(IsPrintRune(' '));
  EXPECT_TRUE(IsPrintRune(0x0301));
  // The no-break space is graphic but not printable, while the ASCII space is both an accepted
  // blank and printable.
  EXPECT_FALSE(IsPrintRune(0x00A0));
  EXPECT_FALSE(IsPrintRune('\t'));
  EXPECT_FALSE(IsPrintRune(0x200E));
  EXPECT_TRUE(IsGraphicRune(0x00A0));
  EXPECT_TRUE(IsControlRune(0x7F));
  EXPECT_TRUE(IsControlRune(0x9F));
  EXPECT_FALSE(IsControlRune(0xA0));
  EXPECT_FALSE(IsControlRune(0x200E));  // a format character, not a control
  EXPECT_TRUE(IsFormatRune(0x200E));
  EXPECT_TRUE(IsUpperRune(0x0416));
  EXPECT_TRUE(IsLowerRune(0x0436));
}

}  // namespace
}  // namespace nolt
