/*
 * Trims, splits, replaces and compares UTF-8 text, decoding rune by rune where characters matter
 * and searching plain bytes where a separator is given. The trimming, splitting and cutting calls
 * return views into the caller's bytes, so that text must outlive the results; ReplaceAll builds a
 * new string. The trims share two templates that take a predicate, and the case-insensitive calls
 * compare FoldRune keys. An undecodable byte counts as a rune of one byte, so the decoding loops
 * move forward on any input.
 */
#include "base/text/strings.h"

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace nolt {
namespace {

// Drops runes from the front while pred holds. For text made wholly of such runes i reaches
// s.size() and the result is an empty view.
template <class Pred>
std::string_view TrimLeftFunc(std::string_view s, Pred pred) {
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s.substr(i));
    if (!pred(r.rune)) break;
    i += r.size;
  }
  return s.substr(i);
}

// Works back from the end by DecodeLastRune, so a multi-byte rune is dropped whole or kept whole.
template <class Pred>
std::string_view TrimRightFunc(std::string_view s, Pred pred) {
  size_t end = s.size();
  while (end > 0) {
    DecodedRune r = DecodeLastRune(s.substr(0, end));
    if (!pred(r.rune)) break;
    end -= r.size;
  }
  return s.substr(0, end);
}

// Whether cutset holds r, comparing decoded runes (an invalid byte is U+FFFD).
bool CutsetHas(std::string_view cutset, char32_t r) {
  size_t i = 0;
  while (i < cutset.size()) {
    DecodedRune c = DecodeRune(cutset.substr(i));
    if (c.rune == r) return true;
    i += c.size;
  }
  return false;
}

// Matches prefix against the start of s rune by rune under folding; the
// number of bytes of s taken, or npos.
size_t FoldPrefixLen(std::string_view s, std::string_view prefix) {
  // i and j move apart when folded runes differ in length: the Kelvin sign U+212A takes 3 bytes
  // and matches a 'k' of 1, so the result can differ from prefix.size().
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= s.size()) return std::string_view::npos;
    DecodedRune a = DecodeRune(s.substr(i));
    DecodedRune b = DecodeRune(prefix.substr(j));
    // Equal runes skip the folding; FoldRune is asked only when they differ.
    if (a.rune != b.rune && FoldRune(a.rune) != FoldRune(b.rune)) return std::string_view::npos;
    i += a.size;
    j += b.size;
  }
  return i;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  return TrimRightFunc(TrimLeftFunc(s, IsSpaceRune), IsSpaceRune);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimRight(TrimLeft(s, cutset), cutset);
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  // With an empty cutset nothing can match, so s returns without being decoded.
  if (s.empty() || cutset.empty()) return s;
  return TrimLeftFunc(s, [cutset](char32_t r) { return CutsetHas(cutset, r); });
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  if (s.empty() || cutset.empty()) return s;
  return TrimRightFunc(s, [cutset](char32_t r) { return CutsetHas(cutset, r); });
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

// A negative n sets no limit, and n == 0 gives no parts. Otherwise at most n parts come back, the
// last holding the unsplit rest: "a,b,c" with "," and n = 2 gives "a" and "b,c". Adjacent
// separators give empty parts.
std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string_view> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // One part per rune; the last part takes the rest when n runs out.
    size_t i = 0;
    while (i < s.size()) {
      // For "abc" and n = 2, "a" is cut first, then out.size() is 1 and "bc" goes in whole.
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.push_back(s.substr(i));
        return out;
      }
      size_t size = DecodeRune(s.substr(i)).size;
      out.push_back(s.substr(i, size));
      i += size;
    }
    return out;
  }
  size_t start = 0;
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  // Runs even when no separator was found, so an empty s with a non-empty sep gives one empty
  // part.
  out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) { return SplitN(s, sep, -1); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // Where the current field began, or npos while between fields. Runs of white space, also at the
  // ends, therefore give no empty fields.
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s.substr(i));
    if (IsSpaceRune(r.rune)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Splits at the first sep. When it is missing, the whole of s is the first part and the flag is
// false.
CutResult Cut(std::string_view s, std::string_view sep) {
  size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, at), s.substr(at + sep.size()), true};
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty from puts to before the first rune and after each rune: "ab" with "-" becomes
  // "-a-b-". The reserve counts bytes, at least as many as runes, so it covers the result.
  if (from.empty()) {
    out.reserve(s.size() + (s.size() + 1) * to.size());
    out.append(to);
    size_t i = 0;
    while (i < s.size()) {
      size_t size = DecodeRune(s.substr(i)).size;
      out.append(s.substr(i, size));
      out.append(to);
      i += size;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    // The search goes on after the replaced piece, so matches do not overlap and the text of to is
    // not searched again.
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune x = DecodeRune(a.substr(i));
    DecodedRune y = DecodeRune(b.substr(j));
    if (x.rune != y.rune && FoldRune(x.rune) != FoldRune(y.rune)) return false;
    i += x.size;
    j += y.size;
  }
  // Both must be used up; otherwise one is only a folded prefix of the other. Byte lengths are not
  // compared up front, since equal texts may differ in them.
  return i == a.size() && j == b.size();
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return FoldPrefixLen(s, prefix) != std::string_view::npos;
}

// Tries a folded match at each rune start, so the time can grow with the product of both lengths.
bool ContainsFold(std::string_view s, std::string_view sub) {
  if (sub.empty()) return true;
  size_t i = 0;
  while (i < s.size()) {
    if (FoldPrefixLen(s.substr(i), sub) != std::string_view::npos) return true;
    i += DecodeRune(s.substr(i)).size;
  }
  return false;
}

// Checks the form only: 64 hex digits, with A to F accepted just when upper_too is set.
bool IsHexSha256(std::string_view s, bool upper_too) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_too && c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace nolt
