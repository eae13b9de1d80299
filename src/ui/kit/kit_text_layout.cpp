/*
 * Converts between UTF-8 and code points, moves a caret by cluster or word, and breaks text into
 * visual lines that can be queried for caret geometry. Positions count code points, except for the
 * byte offset RuneToByte returns. TextLayout::Build comes first: it fills the line list, the
 * cluster boundaries and the caret x table, and the queries read those without seeing the text
 * again, so an edited text needs a new layout. CaretPoint turns a position into a point through
 * LineOf and XOf; HitTest goes the other way through PosInLine.
 */
#include "ui/kit/kit_text_layout.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace nolt::ui {

namespace {

constexpr char32_t kZeroWidthSpace = 0x200B;

bool IsBreakSpace(char32_t r) { return r != '\n' && IsSpaceRune(r); }

enum class WordClass { kSpace, kWord, kOther };

// Marks and '_' count as word characters, so an accent stored as its own code point does not split
// a word and "foo_bar2" is one run.
WordClass ClassOf(char32_t r) {
  if (IsSpaceRune(r)) return WordClass::kSpace;
  if (r == '_' || IsLetterRune(r) || IsNumberRune(r) || IsMarkRune(r)) return WordClass::kWord;
  return WordClass::kOther;
}

// True when a cluster may end between a and b. Emoji sequences and flag pairs depend on more than
// two neighbours, so one state, starting at 0, has to be carried through a scan from left to
// right.
bool BreakBetween(char32_t a, char32_t b, utf8proc_int32_t* state) {
  return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(a),
                                          static_cast<utf8proc_int32_t>(b), state);
}

}  // namespace

std::u32string ToRunes(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound, since a code point takes at least one byte.
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    DecodedRune d = DecodeRune(utf8);
    out.push_back(d.rune);
    utf8.remove_prefix(d.size);
  }
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

// Walks from the front because code points differ in length: in "éa", with a two-byte é, pos 1
// gives 2. A pos past the end gives the byte length.
size_t RuneToByte(std::string_view utf8, size_t pos) {
  size_t off = 0;
  while (pos > 0 && off < utf8.size()) {
    off += DecodeRune(utf8.substr(off)).size;
    --pos;
  }
  return off;
}

// pos should itself be a cluster start, because the break state begins fresh there. Below the end
// the result is at least pos + 1, which is what lets the loop in PrevCluster finish.
size_t NextCluster(std::u32string_view text, size_t pos) {
  const size_t n = text.size();
  if (pos >= n) return n;
  utf8proc_int32_t state = 0;
  size_t i = pos + 1;
  while (i < n && !BreakBetween(text[i - 1], text[i], &state)) ++i;
  return i;
}

size_t PrevCluster(std::u32string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  if (pos == 0) return 0;
  // Cluster state is only known from a safe start: the line's first code point.
  size_t start = pos - 1;
  while (start > 0 && text[start - 1] != '\n') --start;
  if (start > 0 && start == pos - 1 && text[start] == '\n' && text[start - 1] == '\r') {
    --start;  // "\r\n" is one cluster that begins at the CR
    while (start > 0 && text[start - 1] != '\n') --start;
  }
  // Steps forward cluster by cluster and returns the start of the one that reaches pos. A pos
  // inside a cluster therefore gives that cluster's own start.
  size_t at = start;
  for (;;) {
    size_t next = NextCluster(text, at);
    if (next >= pos) return at;
    at = next;
  }
}

// In "foo  bar", position 3 skips both spaces and the word and gives 8; PrevWord from 8 gives 5,
// and from 5 gives 0.
size_t NextWord(std::u32string_view text, size_t pos) {
  const size_t n = text.size();
  size_t i = std::min(pos, n);
  while (i < n && ClassOf(text[i]) == WordClass::kSpace) ++i;
  if (i < n) {
    WordClass c = ClassOf(text[i]);
    while (i < n && ClassOf(text[i]) == c) ++i;
  }
  return i;
}

size_t PrevWord(std::u32string_view text, size_t pos) {
  size_t i = std::min(pos, text.size());
  while (i > 0 && ClassOf(text[i - 1]) == WordClass::kSpace) --i;
  if (i > 0) {
    WordClass c = ClassOf(text[i - 1]);
    while (i > 0 && ClassOf(text[i - 1]) == c) --i;
  }
  return i;
}

std::pair<size_t, size_t> WordSpan(std::u32string_view text, size_t pos) {
  const size_t n = text.size();
  if (n == 0) return {0, 0};
  size_t i = std::min(pos, n - 1);
  // At the end of a word, the word before the caret counts.
  if (i > 0 && (pos >= n || ClassOf(text[i]) == WordClass::kSpace) &&
      ClassOf(text[i - 1]) != WordClass::kSpace && pos > 0) {
    i = pos - 1;
  }
  WordClass c = ClassOf(text[i]);
  // Grows the run both ways from the chosen code point, so it is never empty here. In "ab  cd",
  // pos 3 lies in the spaces and gives {2, 4}.
  size_t a = i;
  while (a > 0 && ClassOf(text[a - 1]) == c) --a;
  size_t b = i + 1;
  while (b < n && ClassOf(text[b]) == c) ++b;
  return {a, b};
}

size_t HardLineStart(std::u32string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  while (pos > 0 && text[pos - 1] != '\n') --pos;
  return pos;
}

// Stops at the '\n' itself, so the CR of a "\r\n" still lies before the returned position, unlike
// the visible end that Build computes.
size_t HardLineEnd(std::u32string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  while (pos < text.size() && text[pos] != '\n') ++pos;
  return pos;
}

TextLayout TextLayout::Build(std::u32string_view text, float max_width, float line_height,
                             const AdvanceFn& advance) {
  TextLayout l;
  l.line_height_ = line_height;
  const size_t n = text.size();

  // Cluster boundaries over the whole text.
  l.bounds_.assign(n + 1, false);
  l.bounds_[0] = true;
  l.bounds_[n] = true;
  {
    utf8proc_int32_t state = 0;
    for (size_t i = 1; i < n; ++i) l.bounds_[i] = BreakBetween(text[i - 1], text[i], &state);
  }

  // Prefix sums of the advances; line breaks and CR take no room.
  std::vector<float> px(n + 1, 0.f);
  for (size_t i = 0; i < n; ++i) {
    char32_t r = text[i];
    float w = (r == '\n' || r == '\r') ? 0.f : advance(r);
    px[i + 1] = px[i] + w;
  }
  // The prefix sums give the width of a range by one subtraction, so the wrapping loop never adds
  // up a line again.
  auto width_of = [&](size_t a, size_t b) { return px[b] - px[a]; };
  auto shown_width = [&](size_t a, size_t b) {
    while (b > a && IsBreakSpace(text[b - 1])) --b;
    return width_of(a, b);
  };
  auto emit = [&](size_t start, size_t end, size_t next, bool hard) {
    l.lines_.push_back(WrappedLine{start, end, next, shown_width(start, end), width_of(start, end), hard});
  };

  // Handles one hard line per round and runs at least once, so empty text still gets a line. "a\n"
  // gives two: [0, 1) with next 2, then the empty [2, 2).
  size_t ps = 0;
  for (;;) {
    size_t pe = ps;
    while (pe < n && text[pe] != '\n') ++pe;
    size_t ve = pe;  // visible end: a CR right before the LF belongs to the break
    if (ve > ps && pe < n && text[ve - 1] == '\r') --ve;

    size_t line_start = ps;
    size_t last_break = 0;
    bool have_break = false;
    size_t cs = ps;
    while (cs < ve) {
      size_t ce = cs + 1;
      while (ce < ve && !l.bounds_[ce]) ++ce;
      if (IsBreakSpace(text[cs])) {
        // White space hangs at the end of a line and never pushes a break.
        last_break = ce;
        have_break = true;
        cs = ce;
        continue;
      }
      // With 10 px per code point and a limit of 40, "aa bb" overflows at the last b (50), so [0,
      // 3) is emitted with width 20 and full 30, and the next line starts at 3. Requiring cs >
      // line_start lets a single cluster wider than the limit stand alone instead of producing an
      // empty line.
      if (max_width > 0 && cs > line_start && width_of(line_start, ce) > max_width) {
        if (have_break && last_break > line_start) {
          emit(line_start, last_break, last_break, false);
          line_start = last_break;
        }
        // The piece carried over from the last break may still be too wide with this cluster
        // added, so the width is tested again from the new line_start.
        if (cs > line_start && width_of(line_start, ce) > max_width) {
          emit(line_start, cs, cs, false);  // a word wider than the line
          line_start = cs;
        }
        have_break = false;
      }
      if (text[cs] == kZeroWidthSpace) {
        last_break = ce;
        have_break = true;
      }
      cs = ce;
    }
    emit(line_start, ve, pe < n ? pe + 1 : n, true);
    if (pe >= n) break;
    ps = pe + 1;
  }

  // Caret x of every position relative to the line that shows it.
  l.xs_.assign(n + 1, 0.f);
  for (size_t li = 0; li < l.lines_.size(); ++li) {
    const WrappedLine& line = l.lines_[li];
    // The last line also takes position n, the caret after the whole text. Other lines stop before
    // next, so the position at a soft break gets x 0 on the following line.
    size_t last = (li + 1 == l.lines_.size()) ? n + 1 : line.next;
    for (size_t i = line.start; i < last && i <= n; ++i) {
      l.xs_[i] = width_of(line.start, i);  // CR and LF add nothing
    }
    l.width_ = std::max(l.width_, line.width);
  }
  return l;
}

size_t TextLayout::LineOf(size_t pos) const {
  if (lines_.empty()) return 0;
  auto it = std::upper_bound(lines_.begin(), lines_.end(), pos,
                             [](size_t p, const WrappedLine& line) { return p < line.start; });
  if (it == lines_.begin()) return 0;
  return static_cast<size_t>(it - lines_.begin()) - 1;
}

Point TextLayout::CaretPoint(size_t pos) const {
  pos = std::min(pos, size());
  size_t line = LineOf(pos);
  return Point{XOf(pos), line_height_ * static_cast<float>(line)};
}

size_t TextLayout::LineEndPos(size_t line) const {
  if (lines_.empty()) return 0;
  const WrappedLine& l = lines_[std::min(line, lines_.size() - 1)];
  // The end of a soft line is shown at the start of the next one.
  if (l.hard || l.end <= l.start) return l.end;
  // For "aa bb" wrapped after the space, end is 3 and the result is 2. Stepping back to a boundary
  // keeps the caret out of a cluster of several code points.
  size_t p = l.end - 1;
  while (p > l.start && !IsBoundary(p)) --p;
  return p;
}

size_t TextLayout::PosInLine(size_t line, float x) const {
  if (lines_.empty()) return 0;
  line = std::min(line, lines_.size() - 1);
  const WrappedLine& l = lines_[line];
  const size_t last = LineEndPos(line);
  size_t best = l.start;
  float best_d = std::fabs(XOf(l.start) - x);
  for (size_t p = l.start + 1; p <= last; ++p) {
    if (!IsBoundary(p)) continue;
    float d = std::fabs(XOf(p) - x);
    // The strict comparison keeps the earlier position on a tie: between carets at 0 and 10, x = 5
    // picks 0.
    if (d < best_d) {
      best = p;
      best_d = d;
    }
  }
  return best;
}

size_t TextLayout::HitTest(float x, float y) const {
  if (lines_.empty()) return 0;
  float row = line_height_ > 0 ? std::floor(y / line_height_) : 0.f;
  // A point above the text hits the first line and one below it the last.
  size_t line = row <= 0 ? 0 : std::min(static_cast<size_t>(row), lines_.size() - 1);
  return PosInLine(line, x);
}

}  // namespace nolt::ui
