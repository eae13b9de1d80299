// Go `strings` semantics on UTF-8 text. Functions returning string_view
// return a part of their input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// Leading and trailing Unicode white space (IsSpaceRune) removed.
std::string_view TrimSpace(std::string_view s);
// Leading and trailing runes contained in cutset removed.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);
// s without the prefix (suffix) when it has it, else s.
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);

// The parts between each sep; sep empty splits into runes; s empty gives one
// empty part (for a non-empty sep).
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// As Split, but at most n parts (n < 0: all; n == 0: none).
std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n);
// The runs of non-space runes (space as IsSpaceRune).
std::vector<std::string_view> Fields(std::string_view s);
// Go strings.Cut: before and after the first sep, and whether sep was found.
struct CutResult {
  std::string_view before;
  std::string_view after;
  bool found;
};
CutResult Cut(std::string_view s, std::string_view sep);

// The parts joined with sep between them.
template <class Range>
std::string Join(const Range& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out.append(sep);
    first = false;
    out.append(std::string_view(p));
  }
  return out;
}

// Every non-overlapping from replaced by to, left to right; an empty from
// matches at the start and after each rune.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Whether a and b are equal under simple Unicode case folding (Go EqualFold).
bool EqualFold(std::string_view a, std::string_view b);
// Whether s contains sub under the same folding.
bool ContainsFold(std::string_view s, std::string_view sub);
// Whether s begins with prefix under the same folding.
bool HasPrefixFold(std::string_view s, std::string_view prefix);

// Whether s is a SHA-256 digest in hexadecimal: 64 lower-case digits, or with
// upper_too of either case.
bool IsHexSha256(std::string_view s, bool upper_too = false);

}  // namespace nolt
