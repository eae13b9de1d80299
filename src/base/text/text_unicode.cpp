/*
 * Answers case and character class questions about single runes from utf8proc's tables, with
 * direct answers for ASCII in the case mappings and some of the tests. The class tests go through
 * Category and then compare ranges of its result. ToLower and ToUpper run a whole string through
 * MapRunes, which decodes, maps and encodes again. FoldRune combines the two case mappings into
 * the key used for case-insensitive comparison. There is no shared mutable state.
 */
#include "base/text/unicode.h"

#include <utf8proc.h>

#include "base/text/utf8.h"

namespace nolt {
namespace {

// The bound is checked before the cast, because a large char32_t would turn negative as a signed
// 32-bit value. Such values count as unassigned.
utf8proc_category_t Category(char32_t r) {
  if (r > kMaxRune) return UTF8PROC_CATEGORY_CN;
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(r)));
}

// These range tests rely on utf8proc numbering the categories of one group one after another, here
// from LU to LO.
bool IsLetterCat(utf8proc_category_t c) { return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO; }
bool IsMarkCat(utf8proc_category_t c) { return c >= UTF8PROC_CATEGORY_MN && c <= UTF8PROC_CATEGORY_ME; }
bool IsNumberCat(utf8proc_category_t c) { return c >= UTF8PROC_CATEGORY_ND && c <= UTF8PROC_CATEGORY_NO; }
bool IsPunctCat(utf8proc_category_t c) { return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO; }
bool IsSymbolCat(utf8proc_category_t c) { return c >= UTF8PROC_CATEGORY_SM && c <= UTF8PROC_CATEGORY_SO; }

// Neither surrogates nor values above kMaxRune are characters, so the case mappings return them
// unchanged without asking utf8proc.
bool Valid(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  // A first guess only: a mapped rune may need more bytes than it had, as an invalid byte does
  // when it turns into the three bytes of U+FFFD.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s.substr(i));
    AppendRune(out, map(r.rune));
    i += r.size;
  }
  return out;
}

}  // namespace

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (!Valid(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

// utf8proc maps ß up to ẞ; Unicode's simple mapping (and Go) keeps ß.
constexpr char32_t kSharpS = 0xDF;

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  if (!Valid(r) || r == kSharpS) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

// Title case differs from upper case for some letters: U+01C6 has the title form U+01C5 but the
// upper form U+01C4.
char32_t ToTitleRune(char32_t r) {
  if (r < 0x80) return ToUpperRune(r);
  if (!Valid(r) || r == kSharpS) return r;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

std::string ToLower(std::string_view s) { return MapRunes(s, ToLowerRune); }
std::string ToUpper(std::string_view s) { return MapRunes(s, ToUpperRune); }

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0:
    // White_Space above Latin-1.
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsLetterRune(char32_t r) {
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Neighbours stay outside the range: '@'
  // becomes 0x60 and '[' becomes 0x7B.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return IsLetterCat(Category(r));
}
bool IsDigitRune(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}
bool IsNumberRune(char32_t r) { return IsNumberCat(Category(r)); }
bool IsMarkRune(char32_t r) { return IsMarkCat(Category(r)); }
bool IsPunctRune(char32_t r) { return IsPunctCat(Category(r)); }
bool IsSymbolRune(char32_t r) { return IsSymbolCat(Category(r)); }

bool IsPrintRune(char32_t r) {
  // The ASCII space is let in by itself, as the other spaces belong to category ZS, which is
  // refused here.
  if (r == ' ') return true;
  utf8proc_category_t c = Category(r);
  return IsLetterCat(c) || IsMarkCat(c) || IsNumberCat(c) || IsPunctCat(c) || IsSymbolCat(c);
}

bool IsGraphicRune(char32_t r) { return IsPrintRune(r) || Category(r) == UTF8PROC_CATEGORY_ZS; }

bool IsControlRune(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }
bool IsFormatRune(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_CF; }
bool IsUpperRune(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LU; }
bool IsLowerRune(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LL; }

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return ToLowerRune(r);
  // The dotted and dotless i of Turkic have no simple folding: each is alone
  // in its orbit, though their case mappings lead to i and I.
  if (r == 0x130 || r == 0x131) return r;
  // Going up first joins lower case variants: final sigma U+03C2 goes to U+03A3 and then to
  // U+03C3, the same key as plain sigma. Lowering alone would leave the two apart.
  return ToLowerRune(ToUpperRune(r));
}

}  // namespace nolt
