/*
 * Wraps RE2 so that searching, listing and replacing matches step through text as Go does. Most
 * searches that need groups go through MatchAt, which starts at a given offset and returns views
 * into the subject, a null view marking a group that took no part. FindAllSubmatchIndex and
 * ReplaceAllFunc each drive their own loop over it and must get past empty matches without
 * stalling or taking one twice; the other listing and replacing methods build on those two.
 */
#include "base/text/regex.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace nolt {
namespace {

RE2::Options GoOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_longest_match(false);  // leftmost-first, as Go
  // RE2 stays silent because the callers report the error themselves: the constructor prints it
  // and aborts, Compile returns it.
  o.set_log_errors(false);
  return o;
}

// A string_view whose data is never null, so that RE2 can tell an empty
// match from a group that took no part.
std::string_view NonNull(std::string_view s) { return s.data() ? s : std::string_view("", 0); }

// Width of the rune at pos (0 at the end), for stepping past empty matches.
size_t RuneWidthAt(std::string_view s, size_t pos) { return pos < s.size() ? DecodeRune(s.substr(pos)).size : 0; }

// Tests the whole rune at i, not one byte; size is set even when the answer is false, and the
// caller steps by it.
bool IsNameByte(std::string_view s, size_t i, size_t* size) {
  DecodedRune r = DecodeRune(s.substr(i));
  *size = r.size;
  return r.rune == '_' || IsLetterRune(r.rune) || IsDigitRune(r.rune);
}

}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  re_ = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), GoOptions());
  // Checked in every build, since this is not an assert macro.
  if (!re_->ok()) {
    std::fprintf(stderr, "Regex: pattern %s does not compile: %s\n", pattern_.c_str(), re_->error().c_str());
    std::abort();
  }
}

Result<Regex> Regex::Compile(std::string_view pattern) {
  Regex r;
  r.pattern_ = std::string(pattern);
  r.re_ = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), GoOptions());
  if (!r.re_->ok()) return Fail("неверное регулярное выражение: " + r.re_->error());
  return r;
}

// Defined here, where RE2 is a complete type: the header only declares it, and unique_ptr needs
// the full type to destroy it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

int Regex::NumSubexp() const { return re_->NumberOfCapturingGroups(); }

// Searches from pos but hands RE2 the whole of s, so that ^ and \b still see the text before pos;
// cutting s at pos would let ^ match again in the middle. On failure groups is left as it was.
bool Regex::MatchAt(std::string_view s, size_t pos, std::vector<std::string_view>& groups) const {
  s = NonNull(s);
  const int n = 1 + re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  if (!re_->Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), RE2::UNANCHORED, sub.data(), n)) {
    return false;
  }
  groups.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    groups[static_cast<size_t>(i)] =
        sub[static_cast<size_t>(i)].data() ? std::string_view(sub[static_cast<size_t>(i)].data(), sub[static_cast<size_t>(i)].size())
                                           : std::string_view();
  }
  return true;
}

bool Regex::Match(std::string_view s) const {
  s = NonNull(s);
  return re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, nullptr, 0);
}

bool Regex::FullMatch(std::string_view s) const {
  s = NonNull(s);
  return re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

std::optional<std::string_view> Regex::Find(std::string_view s) const {
  s = NonNull(s);
  re2::StringPiece m;
  if (!re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  return std::string_view(m.data(), m.size());
}

std::optional<std::vector<std::string_view>> Regex::FindSubmatch(std::string_view s) const {
  std::vector<std::string_view> groups;
  if (!MatchAt(s, 0, groups)) return std::nullopt;
  return groups;
}

std::vector<std::vector<Regex::Span>> Regex::FindAllSubmatchIndex(std::string_view s, int n) const {
  s = NonNull(s);
  std::vector<std::vector<Span>> out;
  std::vector<std::string_view> groups;
  ptrdiff_t prev_end = -1;
  size_t pos = 0;
  // pos may equal s.size(), so that an empty match at the very end is found.
  while ((n < 0 || static_cast<int>(out.size()) < n) && pos <= s.size()) {
    if (!MatchAt(s, pos, groups)) break;
    const auto begin = static_cast<size_t>(groups[0].data() - s.data());
    const size_t end = begin + groups[0].size();
    bool accept = true;
    // A match never begins before pos, so ending at pos means it is empty and pos must be pushed
    // on by a rune. For a* on "baaac" the walk takes [0,0) and [1,4), drops the empty match at 4
    // because the last one ended there, and takes [5,5).
    if (end == pos) {
      // An empty match right after the previous match is not taken.
      if (static_cast<ptrdiff_t>(begin) == prev_end) accept = false;
      size_t width = RuneWidthAt(s, pos);
      // At the end of s the width is 0, and s.size() + 1 is what ends the loop.
      pos = width > 0 ? pos + width : s.size() + 1;
    } else {
      // An empty match found beyond pos also lands here; the next round finds it again at pos and
      // drops it by prev_end.
      pos = end;
    }
    prev_end = static_cast<ptrdiff_t>(end);
    if (!accept) continue;
    std::vector<Span> spans;
    spans.reserve(groups.size());
    for (std::string_view g : groups) {
      if (g.data() == nullptr) {
        spans.push_back({-1, -1});
      } else {
        ptrdiff_t b = g.data() - s.data();
        spans.push_back({b, b + static_cast<ptrdiff_t>(g.size())});
      }
    }
    out.push_back(std::move(spans));
  }
  return out;
}

std::vector<std::vector<std::string_view>> Regex::FindAllSubmatch(std::string_view s, int n) const {
  s = NonNull(s);
  std::vector<std::vector<std::string_view>> out;
  for (const auto& spans : FindAllSubmatchIndex(s, n)) {
    std::vector<std::string_view> groups;
    groups.reserve(spans.size());
    for (const Span& sp : spans) {
      // An absent group becomes a null view, while a group that matched nothing keeps a pointer
      // into s.
      groups.push_back(sp.begin < 0 ? std::string_view()
                                    : s.substr(static_cast<size_t>(sp.begin), static_cast<size_t>(sp.end - sp.begin)));
    }
    out.push_back(std::move(groups));
  }
  return out;
}

std::vector<std::string_view> Regex::FindAll(std::string_view s, int n) const {
  std::vector<std::string_view> out;
  for (auto& groups : FindAllSubmatch(s, n)) out.push_back(groups[0]);
  return out;
}

std::string Regex::ReplaceAllFunc(std::string_view s, const ReplaceFn& fn) const {
  s = NonNull(s);
  std::string out;
  std::vector<std::string_view> groups;
  size_t last_end = 0;
  size_t pos = 0;
  while (pos <= s.size()) {
    if (!MatchAt(s, pos, groups)) break;
    const auto begin = static_cast<size_t>(groups[0].data() - s.data());
    const size_t end = begin + groups[0].size();
    // pos never falls behind last_end, so begin - last_end cannot wrap. Replacing a* in "baac"
    // with X gives "XbXcX": the empty match at 3 touches the end of "aa" and adds nothing.
    out.append(s.substr(last_end, begin - last_end));
    // No replacement for an empty match right after the previous match.
    if (end > last_end || begin == 0) out.append(fn(groups));
    last_end = end;
    // Always advance at least one rune.
    size_t width = RuneWidthAt(s, pos);
    // Past the rune at pos if the match ended before that rune did, else on to the match's end. At
    // the end of s the width is 0, and the ++pos branch takes pos beyond s.size() to stop the
    // loop.
    if (pos + width > end) {
      pos += width;
    } else if (pos + 1 > end) {
      ++pos;
    } else {
      pos = end;
    }
  }
  out.append(s.substr(last_end));
  return out;
}

std::string Regex::ReplaceAllLiteral(std::string_view s, std::string_view repl) const {
  // The groups are ignored, so a "$1" in repl comes out as written.
  return ReplaceAllFunc(s, [repl](const std::vector<std::string_view>&) { return std::string(repl); });
}

std::string Regex::ReplaceAll(std::string_view s, std::string_view repl) const {
  const auto& names = re_->CapturingGroupNames();
  return ReplaceAllFunc(s, [&](const std::vector<std::string_view>& groups) {
    std::string out;
    std::string_view t = repl;
    for (;;) {
      size_t dollar = t.find('$');
      if (dollar == std::string_view::npos) break;
      out.append(t.substr(0, dollar));
      t.remove_prefix(dollar + 1);
      if (!t.empty() && t[0] == '$') {
        out.push_back('$');
        t.remove_prefix(1);
        continue;
      }
      // A name: letters, digits and '_', optionally in braces.
      bool brace = !t.empty() && t[0] == '{';
      // The name is the longest run that fits: "$1x" asks for a group called "1x", and "${1}x" is
      // needed for group 1 followed by x.
      size_t i = brace ? 1 : 0;
      size_t name_start = i;
      size_t size = 0;
      while (i < t.size() && IsNameByte(t, i, &size)) i += size;
      std::string_view name = t.substr(name_start, i - name_start);
      // Only the '$' has been consumed at this point, so what follows is scanned again as plain
      // text: "${a" comes out unchanged.
      if (name.empty() || (brace && (i >= t.size() || t[i] != '}'))) {
        out.push_back('$');  // malformed: the '$' stays as text
        continue;
      }
      t.remove_prefix(brace ? i + 1 : i);
      int num = 0;
      for (char c : name) {
        // The bound keeps num in range of an int: the largest value that still takes a digit is
        // 99999999, giving at most 999999999.
        if (c < '0' || c > '9' || num >= 100000000) {
          num = -1;
          break;
        }
        num = num * 10 + (c - '0');
      }
      // "0" alone is still the whole match, while "01" is looked up as a name.
      if (name.size() > 1 && name[0] == '0') num = -1;  // no leading zeros
      if (num < 0) {
        num = -1;
        // RE2 keys this map by group number, so finding a name takes a scan.
        for (const auto& [index, group_name] : names) {
          if (group_name == name) {
            num = index;
            break;
          }
        }
      }
      // An unknown name or a number beyond the last group expands to nothing.
      if (num >= 0 && static_cast<size_t>(num) < groups.size()) out.append(groups[static_cast<size_t>(num)]);
    }
    out.append(t);
    return out;
  });
}

}  // namespace nolt
