/*
 * Decodes, checks, repairs, counts and cuts UTF-8 text. DecodeRune holds the rules on valid
 * sequences, and the functions that read text build on it, some passing over ASCII bytes without a
 * call. It reports a bad byte as kRuneError with size 1, while a real U+FFFD in the text has size
 * 3, so callers must look at the size as well to tell them apart. On non-empty input the size is
 * at least 1, which is what lets the loops end. AppendRune is the opposite direction.
 */
#include "base/text/utf8.h"

namespace nolt {
namespace {

constexpr unsigned char kLo = 0x80;  // lowest continuation byte
constexpr unsigned char kHi = 0xBF;  // highest continuation byte

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// A failed sequence gives up one byte only, so the next call starts at the byte after it: E2 82
// followed by 'A' reads as two errors and then 'A'.
DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // The accepted range of the second byte depends on the first (Go's table).
  unsigned char lo = kLo, hi = kHi;
  size_t size;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would make
    // a surrogate, as ED A0 80 would give U+D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return {kRuneError, 1};
  // C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
  if (size == 2) return {static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  if (n < 3 || !IsCont(p[2])) return {kRuneError, 1};
  if (size == 3) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (n < 4 || !IsCont(p[3])) return {kRuneError, 1};
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Back up to the start of the sequence (at most 4 bytes).
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && IsCont(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune r = DecodeRune(s.substr(start));
  // The sequence found must end exactly at the end of s. In C3 A9 80 it starts at C3 and takes 2
  // of the 3 bytes, so the last byte is an error of its own.
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    // The size test keeps a properly encoded U+FFFD valid.
    if (r.rune == kRuneError && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

std::string RepairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

std::string ToValidUtf8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool invalid = false;  // the previous byte was invalid
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) {
      // Only the first bad byte of a run writes the replacement: "a", FF, FE, "b" with "?" gives
      // "a?b", where RepairUtf8 would write two marks.
      if (!invalid) out.append(replacement);
      invalid = true;
      ++i;
      continue;
    }
    invalid = false;
    out.append(s.substr(i, r.size));
    i += r.size;
  }
  return out;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before encoding, so the output gets no bytes that DecodeRune would refuse. The
  // branches below then hold up to 7, 11, 16 and 21 bits.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).size;
    ++count;
  }
  return count;
}

std::string_view CutBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // A valid sequence crossing the cut starts at most 3 bytes before it.
  size_t start = max;
  const size_t lim = max >= 3 ? max - 3 : 0;
  while (start > lim && IsCont(static_cast<unsigned char>(s[start]))) --start;
  // For "a" and E2 82 AC with max 3, start backs up from 3 to 1; the sequence there ends at 4,
  // past the cut, so only "a" is kept. When start is still max, the cut already falls between
  // sequences.
  if (start < max) {
    DecodedRune r = DecodeRune(s.substr(start));
    if (r.size > 1 && start + r.size > max) return s.substr(0, start);
  }
  return s.substr(0, max);
}

std::string_view CutRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).size;
  }
  return s.substr(0, i);
}

}  // namespace nolt
