// UTF-8 helpers with Go's semantics (unicode/utf8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolt {

inline constexpr char32_t kRuneError = 0xFFFD;  // the replacement character
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes taken
};

// Whether s is wholly valid UTF-8 (no surrogates, no overlong forms).
bool ValidUtf8(std::string_view s);
// s with each byte that is not part of a valid sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view s);
// s with each run of invalid bytes replaced by replacement (Go's strings.ToValidUTF8).
std::string ToValidUtf8(std::string_view s, std::string_view replacement);
// The first rune of s: invalid -> {U+FFFD, 1}, empty -> {U+FFFD, 0}.
DecodedRune DecodeRune(std::string_view s);
// The last rune of s, like DecodeRune from the end.
DecodedRune DecodeLastRune(std::string_view s);
// Appends r as UTF-8; surrogates and values above U+10FFFF append U+FFFD.
void AppendRune(std::string& out, char32_t r);
// The number of runes in s; each invalid byte counts as one.
size_t RuneCount(std::string_view s);
// Longest prefix of s of at most max bytes that does not end inside a valid
// sequence (an invalid byte is a sequence of its own).
std::string_view CutBytes(std::string_view s, size_t max);
// The first n runes of s (all of s when it has fewer).
std::string_view CutRunes(std::string_view s, size_t n);

}  // namespace nolt
