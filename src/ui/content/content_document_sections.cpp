/*
 * Cuts a document into sections at its headings and answers questions about those sections: which
 * one an anchor means and how tall one is likely to be. anchorSection makes its own cut with
 * documentSections, so its index fits a caller's list only if both come from the same text. The
 * functions keep no state between calls.
 */
#include "ui/content/content_document_sections.h"

#include <algorithm>
#include <map>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "ui/content/content_document_path.h"

namespace nolt::ui {
namespace {

}  // namespace

std::vector<std::string> documentSections(std::string_view text) {
  std::vector<std::string> out;
  // Only the same three characters close a fence, so a "~~~" line inside a "```" block changes
  // nothing. With a fence left open, the rest of the text stays in one section.
  std::string fence;  // the open fence's marker, empty when none
  std::string current;
  // Tells a section without lines from one whose single line is empty, which current.empty() could
  // not: "\n# A" gives "" and "# A". It also keeps a heading on the first line from producing an
  // empty section before it.
  bool hasLine = false;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const std::string_view t = TrimSpace(line);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      if (fence.empty()) {
        fence = std::string(t.substr(0, 3));
      } else if (t.substr(0, 3) == fence) {
        fence.clear();
      }
    }
    if (fence.empty() && t.starts_with('#') && hasLine) {
      out.push_back(std::move(current));
      current.clear();
      hasLine = false;
    }
    if (hasLine) current.push_back('\n');
    current.append(line);
    hasLine = true;
    // A text ending in a newline still yields a last empty line, so joining the sections with "\n"
    // restores the text exactly.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out.push_back(std::move(current));
  return out;
}

std::string headingID(std::string_view line) {
  // The inner trim exposes the "#" marks at both ends and the outer one removes the space they
  // leave behind: "## Setup 2.0 ##" becomes "Setup 2.0" and finally "setup-20".
  const std::string_view t = TrimSpace(Trim(TrimSpace(line), "#"));
  const std::string lower = ToLower(t);
  std::string out;
  std::string_view rest = lower;
  while (!rest.empty()) {
    const DecodedRune d = DecodeRune(rest);
    rest.remove_prefix(d.size);
    const char32_t r = d.rune;
    if (r == '_' || r == '-' || IsLetterRune(r) || IsDigitRune(r)) {
      AppendRune(out, r);
    } else if (IsSpaceRune(r)) {
      out.push_back('-');
    }
  }
  return out;
}

bool isMarkdownPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Only the last element is searched for the dot, so a folder such as "notes.md/list" does not
  // make its file Markdown.
  const std::string ext = ToLower(base.substr(dot));
  return ext == ".md" || ext == ".mdown" || ext == ".markdown";
}

std::optional<size_t> anchorSection(std::string_view body, std::string_view anchor) {
  if (anchor.starts_with('#')) anchor.remove_prefix(1);
  const std::optional<std::string> want = PercentUnescape(anchor);
  if (!want || want->empty()) return std::nullopt;
  std::map<std::string, int> seen;
  const std::vector<std::string> sections = documentSections(body);
  for (size_t i = 0; i < sections.size(); ++i) {
    const std::string_view s = TrimSpace(sections[i]);
    const std::string_view first = s.substr(0, s.find('\n'));
    // Text before the first heading is skipped here but still takes up an index, as it does in the
    // list of sections.
    if (!first.starts_with('#')) continue;
    const std::string id = headingID(first);
    // Every heading raises the count for its id, whether or not it is the one wanted. Three
    // headings "Usage" are therefore tried as "usage", "usage-1" and "usage-2".
    int& count = seen[id];
    const std::string candidate = count == 0 ? id : id + "-" + std::to_string(count);
    ++count;
    if (candidate == *want) return i;
  }
  return std::nullopt;
}

int estimatedSectionHeight(std::string_view text, const SectionEstimate& e) {
  // Without a usable width or glyph the limit is so large that practically no line wraps;
  // otherwise at least one character fits, which keeps the division below valid.
  const float per_line = e.glyph > 0 && e.width > 0 ? std::max(1.f, float(e.width) / e.glyph) : 1e9f;
  size_t lines = 0, chars = 0;
  auto endLine = [&] {
    // With 30 characters per line, 30 characters give 1 + 29/30 = 1 line and 31 give 2. The zero
    // case is separate because chars - 1 would wrap around.
    lines += 1 + (chars == 0 ? 0 : size_t(float(chars - 1) / per_line));
    chars = 0;
  };
  // UTF-8 continuation bytes are not counted, so a Cyrillic letter counts as one character, not
  // two.
  for (const char ch : text) {
    if (ch == '\n') {
      endLine();
    } else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
      ++chars;
    }
  }
  endLine();
  return e.padding + int(float(lines) * e.line);
}

}  // namespace nolt::ui
