// Unicode case mapping and character classes with Go's semantics (package
// unicode), on utf8proc.
#pragma once

#include <string>
#include <string_view>

namespace nolt {

// Simple (one to one) case mappings; runes without a mapping stay.
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
char32_t ToTitleRune(char32_t r);
// Go's strings.ToLower/ToUpper: rune by rune; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Go unicode.IsSpace: '\t', '\n', '\v', '\f', '\r', ' ', U+0085, U+00A0 and
// the White_Space characters above Latin-1.
bool IsSpaceRune(char32_t r);
// Category L.
bool IsLetterRune(char32_t r);
// Category Nd.
bool IsDigitRune(char32_t r);
// Category N.
bool IsNumberRune(char32_t r);
// Category M.
bool IsMarkRune(char32_t r);
// Category P.
bool IsPunctRune(char32_t r);
// Category S.
bool IsSymbolRune(char32_t r);
// Categories L, M, N, P, S and the ASCII space.
bool IsPrintRune(char32_t r);
// Categories L, M, N, P, S and Zs.
bool IsGraphicRune(char32_t r);
// The C0 and C1 controls: U+0000..U+001F, U+007F..U+009F.
bool IsControlRune(char32_t r);
// Category Cf (format characters such as U+200E).
bool IsFormatRune(char32_t r);
bool IsUpperRune(char32_t r);
bool IsLowerRune(char32_t r);

// The rune's key for case-insensitive comparison (Go's simple folding orbits:
// two runes fold equal exactly when their keys are equal).
char32_t FoldRune(char32_t r);

}  // namespace nolt
