// Regular expressions on RE2 with Go's regexp semantics (leftmost-first,
// UTF-8, Perl classes). Never std::regex.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace nolt {

class Regex {
 public:
  // A pattern fixed in the program: asserts that it compiles.
  explicit Regex(std::string_view pattern);
  // A pattern from outside; the error names RE2's reason.
  static Result<Regex> Compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Whether the pattern matches somewhere in s (Go MatchString).
  bool Match(std::string_view s) const;
  // Whether the pattern matches the whole of s.
  bool FullMatch(std::string_view s) const;

  // Go FindString / FindStringIndex: the leftmost match.
  std::optional<std::string_view> Find(std::string_view s) const;
  // Go FindStringSubmatch: [0] the whole match, then each group; a group that
  // took no part is empty.
  std::optional<std::vector<std::string_view>> FindSubmatch(std::string_view s) const;

  // Byte offsets of a match or group; -1 for a group that took no part.
  struct Span {
    ptrdiff_t begin;
    ptrdiff_t end;
    friend bool operator==(const Span&, const Span&) = default;
  };
  // Go FindAllStringSubmatchIndex: successive non-overlapping matches (an
  // empty match right after a match is skipped); at most n when n >= 0.
  std::vector<std::vector<Span>> FindAllSubmatchIndex(std::string_view s, int n = -1) const;
  // Go FindAllStringSubmatch.
  std::vector<std::vector<std::string_view>> FindAllSubmatch(std::string_view s, int n = -1) const;
  // Go FindAllString.
  std::vector<std::string_view> FindAll(std::string_view s, int n = -1) const;

  using ReplaceFn = std::function<std::string(const std::vector<std::string_view>& groups)>;
  // Each match replaced by fn(groups of the match, [0] the whole match), as
  // Go's ReplaceAllString walks the matches.
  std::string ReplaceAllFunc(std::string_view s, const ReplaceFn& fn) const;
  // Each match replaced by repl taken literally.
  std::string ReplaceAllLiteral(std::string_view s, std::string_view repl) const;
  // Each match replaced by repl with $1, ${1}, $name, ${name} expanded (Go ReplaceAllString).
  std::string ReplaceAll(std::string_view s, std::string_view repl) const;

  // The number of capturing groups.
  int NumSubexp() const;
  const std::string& pattern() const { return pattern_; }

 private:
  Regex() = default;
  bool MatchAt(std::string_view s, size_t pos, std::vector<std::string_view>& groups) const;

  std::string pattern_;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace nolt
