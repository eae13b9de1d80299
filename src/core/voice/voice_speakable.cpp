/*
 * Turns Markdown into plain text for reading aloud and cuts text into pieces of limited length.
 * SpeechText drops fenced code from the whole text, handles tables and leading marks line by line,
 * then runs the inline patterns over the joined lines. SpeechChunks counts code points, not bytes,
 * so a cut cannot split a UTF-8 sequence.
 */
#include "core/voice/voice_speakable.h"

#include "base/text/regex.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace nolt::core {
namespace {

struct Patterns {
  Regex heading{R"(^#{1,6}\s+)"};
  Regex list{R"(^[-*+]\s+)"};
  Regex quote{R"(^>\s?)"};
  Regex image{R"(!\[([^\]]*)\]\([^)]*\))"};
  Regex link{R"(\[([^\]]+)\]\([^)]*\))"};
  Regex web{R"(https?://\S+)"};
  Regex marks{R"(\*\*|__|~~)"};
  Regex code{R"(`([^`]*)`)"};
  // Group 1 holds the character before the star, which the match consumes, so the replacement must
  // put it back: "a *b* c" becomes "a b c".
  Regex emphasis{R"((^|[^\w*])\*([^*\n]+)\*)"};
  Regex breaks{R"(\n{2,})"};
  Regex spaces{R"([ \t]{2,})"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

constexpr std::string_view kFence = "```";
constexpr std::string_view kCodeNote = "\nФрагмент кода пропущен.\n";
constexpr std::string_view kTableNote = "Таблица пропущена.";

// Each fence, the rest of its line and everything to the next fence (or to
// the end) becomes the note. One pass: linear in the text.
std::string dropCodeBlocks(std::string_view s) {
  std::string out;
  for (;;) {
    const size_t open = s.find(kFence);
    if (open == std::string_view::npos) {
      out.append(s);
      return out;
    }
    out.append(s.substr(0, open));
    out.append(kCodeNote);
    const size_t line_end = s.find('\n', open + kFence.size());
    if (line_end == std::string_view::npos) return out;
    const size_t close = s.find(kFence, line_end + 1);
    if (close == std::string_view::npos) return out;
    s.remove_prefix(close + kFence.size());
  }
}

std::string stripMark(const Regex& re, std::string_view line) {
  auto m = re.Find(line);
  if (!m || m->data() != line.data()) return std::string(line);
  return std::string(line.substr(m->size()));
}

}  // namespace

std::string SpeechText(std::string_view markdown) {
  const Patterns& p = patterns();
  std::string text = ReplaceAll(markdown, "\r", "");
  text = dropCodeBlocks(text);
  std::vector<std::string> lines;
  bool in_table = false;
  for (std::string_view raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.starts_with("|")) {
      // A run of table rows gives one note; a line of another kind, even an empty one, ends the
      // run.
      if (!in_table) lines.emplace_back(kTableNote);
      in_table = true;
      continue;
    }
    in_table = false;
    std::string out = stripMark(p.heading, line);
    out = stripMark(p.list, out);
    out = stripMark(p.quote, out);
    lines.push_back(std::move(out));
  }
  text = Join(lines, "\n");
  // Images go before links, or the link pattern would match inside "![a](b)" and leave "!a". Links
  // go before bare addresses, whose pattern runs to the next blank and would swallow the closing
  // bracket.
  text = p.image.ReplaceAll(text, "$1");
  text = p.link.ReplaceAll(text, "$1");
  text = p.web.ReplaceAllLiteral(text, "ссылка");
  text = p.marks.ReplaceAllLiteral(text, "");
  text = p.code.ReplaceAll(text, "$1");
  text = p.emphasis.ReplaceAll(text, "$1$2");
  // Gaps are closed last because the steps above can open them: an image without alt text leaves
  // an empty line.
  text = p.breaks.ReplaceAllLiteral(text, "\n");
  text = p.spaces.ReplaceAllLiteral(text, " ");
  return std::string(TrimSpace(text));
}

std::vector<std::string> SpeechChunks(std::string_view text_in, size_t max) {
  std::vector<std::string> pieces;
  if (max == 0) return pieces;
  std::u32string rest;
  for (std::string_view s = TrimSpace(text_in); !s.empty();) {
    const DecodedRune r = DecodeRune(s);
    rest.push_back(r.rune);
    s.remove_prefix(r.size);
  }
  auto encode = [](std::u32string_view runes) {
    std::string out;
    for (char32_t r : runes) AppendRune(out, r);
    return std::string(TrimSpace(out));
  };
  size_t from = 0;  // rest[from:] is what remains, trimmed at its start
  auto skipSpace = [&] {
    while (from < rest.size()) {
      std::string one;
      AppendRune(one, rest[from]);
      if (!TrimSpace(one).empty()) break;
      ++from;
    }
  };
  skipSpace();
  while (rest.size() - from > max) {
    const std::u32string_view left(rest.data() + from, rest.size() - from);
    size_t cut = 0;
    // Index 0 is left out: it stands for "no cut found", and an unsigned i could not drop below it
    // to end the loop.
    for (size_t i = max - 1; i >= 1; --i) {
      const char32_t c = left[i];
      if (c == U'\n' || ((c == U'.' || c == U'!' || c == U'?' || c == U';') && i + 1 < left.size() &&
                         left[i + 1] == U' ')) {
        cut = i;
        break;
      }
    }
    // A sentence end in the first third would make a tiny piece, so the last space is taken
    // instead. With max 12, "No. Second part here" has its stop at 2, below 4, so the cut moves to
    // the space at 10 and the piece is "No. Second".
    if (cut == 0 || cut < max / 3) {
      cut = 0;
      for (size_t i = max - 1; i >= 1; --i) {
        if (left[i] == U' ') {
          cut = i;
          break;
        }
      }
      if (cut == 0) cut = max - 1;
    }
    if (std::string piece = encode(left.substr(0, cut + 1)); !piece.empty()) pieces.push_back(std::move(piece));
    // cut is at most max - 1, so a piece keeps to the limit, and from moves by at least one, so
    // the loop ends.
    from += cut + 1;
    skipSpace();
  }
  if (from < rest.size()) {
    if (std::string piece = encode(std::u32string_view(rest).substr(from)); !piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace nolt::core
