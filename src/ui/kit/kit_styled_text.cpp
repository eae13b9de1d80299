/*
 * Lays out, selects and paints read-only text made of styled spans. LayoutStyled joins the spans,
 * hands them to LayoutStyledSpans when the cached layout no longer fits, feeds pointer and key
 * events to SelectableText, and records the drawing. The layout asks a Shaper for one line at a
 * time and stores glyphs in text order, which lets hit tests, selection rectangles and painting
 * use binary searches. Positions in the text are code point indices into the joined spans, while
 * glyph coordinates are fixed point.
 */
#include "ui/kit/kit_styled_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "imgui.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text_layout.h"

namespace nolt::ui {
namespace {

// Two presses this close in time and place make a double click.
constexpr auto kDoubleClickTime = std::chrono::milliseconds(400);
constexpr float kDoubleClickSlop = 4;  // pixels
constexpr float kDefaultLineHeightScale = 1.2f;

Fixed toFixed(float px) { return Fixed(std::lround(px * float(kFixedOne))); }
float toPx(Fixed v) { return float(v) / float(kFixedOne); }

bool isParagraphBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space after which a line may break.
bool isBreakSpace(char32_t c) {
  // U+2007 is left out because it is a non-breaking space, while U+200B has no width but does
  // allow a break.
  return c == U' ' || c == U'\t' || c == 0x1680 || (c >= 0x2000 && c <= 0x200B && c != 0x2007) || c == 0x205F ||
         c == 0x3000;
}

enum class CharClass { kSpace, kWord, kOther };
CharClass classOf(char32_t c) {
  if (IsSpaceRune(c)) return CharClass::kSpace;
  // The underscore counts as a word character, so a double click takes foo_bar whole.
  if (IsLetterRune(c) || IsDigitRune(c) || c == U'_') return CharClass::kWord;
  return CharClass::kOther;
}

}  // namespace

// [SECTION] Shaping one line

std::vector<Glyph> BreakFirstLine(std::u32string_view text, int max_width, const GlyphMetricsFn& metrics) {
  // Fills the line greedily and cuts back to the last break space. With 10 px glyphs and a width
  // of 45, "ab cde" puts c at 30, finds that d would end at 50, and returns "ab " with its space.
  // Spaces never cause a wrap themselves, so they may hang past the limit, and a first word wider
  // than the limit is returned whole. Empty text gives no glyphs.
  std::vector<Glyph> out;
  const Fixed limit = PxFixed(std::max(0, max_width));
  Fixed x = 0;
  size_t break_after = 0;  // glyphs up to the last break opportunity; 0: none yet
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text[i];
    if (isParagraphBreak(c)) {
      // Each break character is measured as a line feed, and only its heights are used, so an
      // empty line still gets a height.
      const GlyphMetrics m = metrics(U'\n');
      Glyph g;
      g.x = x;
      g.ascent = m.ascent;
      g.descent = m.descent;
      g.rune = c;
      // A CR LF pair is one glyph that stands for two code points; callers must add up runes
      // instead of counting glyphs.
      g.runes = (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ? 2 : 1;
      g.paragraph_break = true;
      g.line_break = true;
      out.push_back(g);
      return out;
    }
    const GlyphMetrics m = metrics(c);
    const bool space = isBreakSpace(c);
    if (!space && break_after > 0 && x + m.advance > limit) {
      out.resize(break_after);
      break;
    }
    Glyph g;
    g.x = x;
    g.advance = m.advance;
    g.ascent = m.ascent;
    g.descent = m.descent;
    g.rune = c;
    out.push_back(g);
    x += m.advance;
    ++i;
    // Counted after the space was pushed, so the space stays on the line it ends.
    if (space) break_after = out.size();
  }
  if (!out.empty()) out.back().line_break = true;
  return out;
}

std::vector<Glyph> FontShaper::FirstLine(const ShapeParams& p, std::u32string_view text) {
  const FontRef ref = fonts_.Get(p.font, p.px);
  const ImFont* font = ref.font;
  // Glyph advances are in the font's own size: a font of size 16 drawn at 24 gives a scale of 1.5,
  // so an advance of 8 becomes 12.
  const float scale = font != nullptr && font->FontSize > 0 ? ref.size / font->FontSize : 1;
  // Without a font the measures are made up from the text size: 20 px gives an ascent of 16, a
  // descent of 4 and an advance of 10.
  const Fixed ascent = toFixed(font != nullptr ? ref.ascent : float(p.px) * 0.8f);
  const Fixed descent = toFixed(font != nullptr ? ref.size - ref.ascent : float(p.px) * 0.2f);
  return BreakFirstLine(text, p.max_width, [&](char32_t c) {
    float advance = float(p.px) * 0.5f;
    if (font != nullptr) {
      // ImWchar may hold only 16 bits, so higher code points take the fallback advance rather than
      // that of a truncated value.
      advance = (c <= 0xFFFF ? font->GetCharAdvance(ImWchar(c)) : font->FallbackAdvanceX) * scale;
    }
    return GlyphMetrics{toFixed(advance), ascent, descent};
  });
}

// [SECTION] Layout

StyledLayout LayoutStyledSpans(const Constraints& cs, const Metric& m, Shaper& shaper,
                               std::span<const SelectableSpan> spans, const StyledTextStyle& style,
                               std::string_view locale, const StyledLayout* prior) {
  // A piece of one span on the line being filled. It is held back because the baseline and the
  // alignment offset are known only when the line is complete.
  struct PendingRun {
    size_t span;
    std::vector<Glyph> glyphs;
    // For each glyph, the index of its first code point in the joined text.
    std::vector<size_t> runes_at;
  };
  StyledLayout out;
  const int max_w = cs.max.w;
  std::vector<PendingRun> line;
  Fixed x = 0;
  int line_ascent = 0, line_descent = 0, line_top = 0, widest = 0;
  std::optional<int> first_ascent;
  // Where the line being filled starts.
  size_t line_span = 0, line_pos = 0, line_byte = 0;
  int line_widest = 0;

  // Finishes the pending line: shifts it for alignment, puts its glyphs on one baseline and moves
  // line_top on. Each glyph gets the line's ascent and descent, so selection rectangles have one
  // height across mixed sizes. Does nothing when no run is pending.
  auto endLine = [&] {
    if (line.empty()) return;
    const int room = max_w - CeilPx(x);
    int offset = 0;
    if (style.Alignment == TextAlign::kEnd) offset = room;
    if (style.Alignment == TextAlign::kMiddle) offset = room / 2;
    // An overlong word or hanging spaces can make room negative; the line then starts at the left
    // edge.
    offset = std::max(0, offset);
    if (!first_ascent) first_ascent = line_ascent;
    StyledLine ln{out.glyphs.size(), 0, out.runs.size(), line_top, 0, line_span, line_pos, line_byte, line_widest};
    for (PendingRun& run : line) {
      out.runs.push_back({run.span, out.glyphs.size(), run.glyphs.size()});
      for (size_t k = 0; k < run.glyphs.size(); ++k) {
        Glyph g = run.glyphs[k];
        g.x += PxFixed(offset);
        g.y = PxFixed(line_top + line_ascent);
        g.ascent = PxFixed(line_ascent);
        g.descent = PxFixed(line_descent);
        g.line_break = false;
        out.glyphs.push_back(g);
        out.glyph_rune.push_back(run.runes_at[k]);
      }
    }
    if (!out.glyphs.empty()) out.glyphs.back().line_break = true;
    widest = std::max(widest, CeilPx(x));
    const int h = style.LineHeight != 0 ? m.Sp(style.LineHeight) : line_ascent + line_descent;
    const float s = style.LineHeightScale != 0 ? style.LineHeightScale : kDefaultLineHeightScale;
    const int glyphs_bottom = line_top + line_ascent + line_descent;
    // The step is the height times the scale, cut to whole pixels: ascent 16 and descent 4 at the
    // default 1.2 give 24. It is at least 1, so tops keep increasing.
    line_top += std::max(1, int(float(h) * s));
    ln.end = out.glyphs.size();
    // With a small line height the glyphs reach below the next line's top; bottom covers them so
    // that LinesIn still finds the line.
    ln.bottom = std::max(line_top, glyphs_bottom);
    // A recorded line has at least one glyph, which HitTest relies on when it reads the glyph
    // before end.
    if (ln.end > ln.first) out.lines.push_back(ln);
    line.clear();
    x = 0;
    line_ascent = line_descent = 0;
  };

  size_t rune_base = 0, start_span = 0, start_pos = 0, start_byte = 0;
  if (prior != nullptr && prior->lines.size() > 3) {
    // Appended text can change how the tail breaks, so the last three lines are laid out again: of
    // 10 lines, 7 are kept and work resumes at the start of the eighth.
    const size_t keep = prior->lines.size() - 3;
    const StyledLine& at = prior->lines[keep];
    out.glyphs.assign(prior->glyphs.begin(), prior->glyphs.begin() + std::ptrdiff_t(at.first));
    out.glyph_rune.assign(prior->glyph_rune.begin(), prior->glyph_rune.begin() + std::ptrdiff_t(at.first));
    out.runs.assign(prior->runs.begin(), prior->runs.begin() + std::ptrdiff_t(at.run));
    out.lines.assign(prior->lines.begin(), prior->lines.begin() + std::ptrdiff_t(keep));
    out.kept = at.first;
    line_top = at.top;
    // The widest line before this one; the prior total could stem from a line that is being
    // redone.
    widest = at.widest;
    first_ascent = prior->first_ascent;
    start_span = at.span;
    start_pos = at.span_pos;
    start_byte = at.span_byte;
    // The start span is decoded only from the restart point, so index 0 of its runes is the code
    // point where that line begins.
    rune_base = prior->glyph_rune[at.first];
  }
  for (size_t i = start_span; i < spans.size(); ++i) {
    const SelectableSpan& span = spans[i];
    // Of the first span, what follows the lines kept: code points from
    // skip on, bytes from the byte of skip.
    const size_t skip = i == start_span ? start_pos : 0;
    const std::string_view content = std::string_view(span.Content).substr(i == start_span ? start_byte : 0);
    const std::u32string runes = ToRunes(content);
    const int px = m.Sp(span.Size);
    size_t pos = 0;
    size_t cursor = 0, cursor_byte = 0;  // a code point of runes and its byte in content
    for (;;) {
      const std::u32string_view rest = std::u32string_view(runes).substr(pos);
      int avail = max_w - CeilPx(x);
      // On a full line the shaper is still asked, with width 0, and returns the first word whole;
      // the fit test below then moves it on.
      if (avail < 1) avail = 0;
      std::vector<Glyph> glyphs = shaper.FirstLine({span.Font, px, avail, locale}, rest);
      Fixed w = 0;
      size_t r = 0;
      bool paragraph = false;
      for (const Glyph& g : glyphs) {
        w = std::max(w, g.x + g.advance);
        r += g.runes;
        paragraph = paragraph || g.paragraph_break;
      }
      // The first words do not fit behind what the line holds: next line.
      if (x > 0 && max_w - CeilPx(x) < CeilPx(w)) {
        endLine();
        continue;
      }
      // Nothing was consumed, as for an empty span.
      if (r == 0) break;
      r = std::min(r, rest.size());
      if (line.empty()) {
        // The cursor only moves forward, so finding the byte offsets of all line starts takes a
        // single pass over the span. Each step is at least one byte.
        for (; cursor < pos; ++cursor) cursor_byte += std::max<size_t>(1, DecodeRune(content.substr(cursor_byte)).size);
        line_span = i;
        line_pos = skip + pos;
        line_byte = (i == start_span ? start_byte : 0) + cursor_byte;
        line_widest = widest;
      }
      PendingRun run{i, {}, {}};
      size_t at = rune_base + pos;
      for (Glyph g : glyphs) {
        line_ascent = std::max(line_ascent, CeilPx(g.ascent));
        line_descent = std::max(line_descent, CeilPx(g.descent));
        g.x += x;
        run.glyphs.push_back(g);
        run.runes_at.push_back(at);
        at += g.runes;
      }
      line.push_back(std::move(run));
      x += w;
      pos += r;
      const bool more = pos < runes.size();
      // Text left over means the shaper wrapped here. A paragraph break ends the line even as the
      // span's last character, while a span that just runs out leaves the line open for the next
      // one.
      if (more || paragraph) endLine();
      if (!more) break;
    }
    rune_base += runes.size();
  }
  // The last line has usually met neither a wrap nor a break and is still pending.
  endLine();

  out.width = widest;
  out.height = line_top;
  out.first_ascent = first_ascent.value_or(0);
  out.view = cs.Constrain({out.width, out.height});
  return out;
}

// Returns the half-open range of lines that touch y0 to y1. With lines at 0 to 24, 24 to 48 and 48
// to 72, the band 24 to 50 gives {1, 3}.
std::pair<size_t, size_t> StyledLayout::LinesIn(float y0, float y1) const {
  const auto a =
      std::partition_point(lines.begin(), lines.end(), [&](const StyledLine& l) { return float(l.bottom) <= y0; });
  const auto b = std::partition_point(a, lines.end(), [&](const StyledLine& l) { return float(l.top) < y1; });
  return {size_t(a - lines.begin()), size_t(b - lines.begin())};
}

// Gives at most one rectangle per line for the code points from start up to but not including
// stop, within lines first to end. Lines without a selected glyph add none.
std::vector<Rect> StyledLayout::RuneRects(size_t start, size_t stop, size_t first, size_t end) const {
  std::vector<Rect> rects;
  if (start >= stop) return rects;
  // Glyphs stand in text order: the first one in range, and the line holding it.
  const size_t from = size_t(std::lower_bound(glyph_rune.begin(), glyph_rune.end(), start) - glyph_rune.begin());
  const auto holding = std::partition_point(lines.begin(), lines.end(), [&](const StyledLine& l) { return l.end <= from; });
  for (size_t li = std::max(first, size_t(holding - lines.begin())); li < end && li < lines.size(); ++li) {
    const StyledLine& line = lines[li];
    std::optional<Rect> cur;
    bool past = false;
    for (size_t k = std::max(line.first, from); k < line.end; ++k) {
      const size_t at = glyph_rune[k];
      if (at >= stop) {
        past = true;
        break;
      }
      if (at < start) continue;
      const Glyph& g = glyphs[k];
      const Rect r{toPx(g.x), toPx(g.y - g.ascent), toPx(g.x + g.advance), toPx(g.y + g.descent)};
      cur = cur ? Rect{std::min(cur->x0, r.x0), std::min(cur->y0, r.y0), std::max(cur->x1, r.x1), std::max(cur->y1, r.y1)}
                : r;
    }
    if (cur) rects.push_back(*cur);
    // Later glyphs lie beyond stop too, so the remaining lines need no visit.
    if (past) break;
  }
  return rects;
}

// [SECTION] Selection state

const StyledLayout& SelectableText::Layout() const {
  // Stands in until a layout is set, so readers need no null test.
  static const StyledLayout kNone;
  return layout_ ? *layout_ : kNone;
}

void SelectableText::SetText(std::string text) {
  // There is one flag per code point and one for the end. A fresh object has no flags and fails
  // this test, so even an empty first text is set up.
  const bool whole = bounds_.size() == runes_.size() + 1;
  if (text == text_ && whole) return;
  // A text that grew past a character's end keeps the characters and the
  // clusters before its last one (a cluster ends by what follows it).
  size_t from = 0;
  // The last condition makes sure that the old end does not split a UTF-8 character of the new
  // text; otherwise everything is decoded again.
  if (whole && !runes_.empty() && text.size() > text_.size() && text.starts_with(text_) &&
      CutBytes(text, text_.size()).size() == text_.size()) {
    const size_t was = runes_.size();
    from = was - 1;
    while (from > 0 && !bounds_[from]) --from;
    runes_ += ToRunes(std::string_view(text).substr(text_.size()));
    // Flags from the last cluster on are rebuilt: if "e" is followed by an added combining accent,
    // the old boundary after the "e" has to go.
    std::fill(bounds_.begin() + std::ptrdiff_t(from), bounds_.end(), false);
    bounds_.resize(runes_.size() + 1, false);
  } else {
    runes_ = ToRunes(text);
    bounds_.assign(runes_.size() + 1, false);
  }
  text_ = std::move(text);
  for (size_t pos = from; pos < runes_.size(); pos = NextCluster(runes_, pos)) bounds_[pos] = true;
  bounds_[runes_.size()] = true;
  // A changed text drops the selection and any drag, even when it only grew.
  caret_ = end_ = 0;
  dragging_ = word_drag_ = false;
  last_press_.reset();
}

// Clamps to the text and moves back to the start of the grapheme cluster, so an index inside an
// accented letter or a joined emoji becomes the index before it.
size_t SelectableText::Boundary(size_t pos) const {
  pos = std::min(pos, runes_.size());
  while (pos > 0 && pos < bounds_.size() && !bounds_[pos]) --pos;
  return pos;
}

// Both ends are snapped here, so a selection cannot cut a cluster. The caret may lie before or
// after the other end.
void SelectableText::SetCaret(size_t caret, size_t selection_end) {
  caret_ = Boundary(caret);
  end_ = Boundary(selection_end);
}

// The run of characters of the same class around pos. In "foo bar", 3 gives the space {3, 4}, and
// 7, the end of the text, falls back to the last character and gives {4, 7}.
std::pair<size_t, size_t> SelectableText::WordAt(size_t pos) const {
  const size_t n = runes_.size();
  if (n == 0) return {0, 0};
  const size_t at = std::min(pos, n - 1);
  const CharClass cls = classOf(runes_[at]);
  size_t start = at, stop = at + 1;
  while (start > 0 && classOf(runes_[start - 1]) == cls) --start;
  while (stop < n && classOf(runes_[stop]) == cls) ++stop;
  return {start, stop};
}

void SelectableText::SelectWord(size_t pos) {
  const auto [start, stop] = WordAt(pos);
  SetCaret(stop, start);
}

std::string SelectableText::SelectedText() const {
  const size_t start = SelectionStart(), stop = SelectionStop();
  return FromRunes(std::u32string_view(runes_).substr(start, stop - start));
}

// Finds the text position nearest to p. Points above the text use the first line and points below
// it the last; an empty layout gives 0.
size_t SelectableText::HitTest(Point p) const {
  const StyledLayout& l = Layout();
  const std::vector<Glyph>& gs = l.glyphs;
  if (gs.empty() || l.lines.empty()) return 0;
  // The line under p: the first whose bottom lies below it, else the last.
  auto it = std::partition_point(l.lines.begin(), l.lines.end(), [&](const StyledLine& line) {
    const Glyph& g = gs[line.end - 1];
    return p.y >= toPx(g.y + g.descent);
  });
  if (it == l.lines.end()) --it;
  for (size_t j = it->first; j < it->end; ++j) {
    const float left = toPx(gs[j].x), right = toPx(gs[j].x + gs[j].advance);
    // A click to the right of a paragraph's end stays in front of its break, not at the start of
    // the next line.
    if (gs[j].paragraph_break) return Boundary(l.glyph_rune[j]);
    // The middle of the glyph decides: for one from 10 to 20, x = 14 gives the position before it
    // and x = 16 goes on to the next glyph.
    if (p.x < (left + right) / 2) return Boundary(l.glyph_rune[j]);
  }
  const size_t k = it->end - 1;
  return Boundary(l.glyph_rune[k] + gs[k].runes);
}

// Unlike HitTest this needs a glyph under the point; margins and gaps give nullopt.
std::optional<size_t> SelectableText::SpanAt(Point p) const {
  const StyledLayout& l = Layout();
  const auto [first, end] = l.LinesIn(p.y, p.y + 1);
  // Runs are split at line ends, so the first run of the line at end closes the range.
  const size_t from = first < l.lines.size() ? l.lines[first].run : l.runs.size();
  const size_t to = end < l.lines.size() ? l.lines[end].run : l.runs.size();
  for (size_t ri = from; ri < to; ++ri) {
    const StyledRun& run = l.runs[ri];
    for (size_t k = run.first; k < run.first + run.count; ++k) {
      const Glyph& g = l.glyphs[k];
      const Rect r{toPx(g.x), toPx(g.y - g.ascent), toPx(g.x + g.advance), toPx(g.y + g.descent)};
      if (r.Contains(p)) return run.span;
    }
  }
  return std::nullopt;
}

std::vector<Rect> SelectableText::SelectionRects() const {
  return Layout().RuneRects(SelectionStart(), SelectionStop());
}

std::vector<Rect> SelectableText::SelectionRects(size_t first, size_t end) const {
  return Layout().RuneRects(SelectionStart(), SelectionStop(), first, end);
}

void SelectableText::Press(Point p, bool shift, TimePoint at) {
  const size_t pos = HitTest(p);
  // The time and the place must both be close to the previous press. Presses at 0, 200 and 400 ms
  // in one spot give a single, a double and again a single press.
  const bool twice = last_press_ && at - *last_press_ <= kDoubleClickTime &&
                     std::abs(p.x - last_press_at_.x) <= kDoubleClickSlop &&
                     std::abs(p.y - last_press_at_.y) <= kDoubleClickSlop;
  // A third press starts over rather than making another double click.
  if (twice) {
    last_press_.reset();
  } else {
    last_press_ = at;
  }
  last_press_at_ = p;
  focused = true;
  dragging_ = true;
  word_drag_ = twice;
  if (twice) {
    SelectWord(pos);
    // The word first selected is remembered as the anchor of a drag by words.
    word_start_ = SelectionStart();
    word_stop_ = SelectionStop();
    return;
  }
  // Shift keeps the far end of the old selection and moves only the caret.
  SetCaret(pos, shift ? end_ : pos);
}

void SelectableText::Drag(Point p) {
  if (!dragging_) return;
  const size_t pos = HitTest(p);
  if (!word_drag_) {
    SetCaret(pos, end_);
    return;
  }
  // By whole words from the word first selected.
  if (pos < word_start_) {
    // In "one two three" with "two" selected first, dragging to 1 selects 0 to 7 and dragging to 9
    // selects 4 to 13. The end furthest from the pointer switches sides so that the first word
    // stays selected.
    SetCaret(WordAt(pos).first, word_stop_);
  } else {
    SetCaret(std::max(pos < runes_.size() ? WordAt(pos).second : pos, word_stop_), word_start_);
  }
}

// [SECTION] Widget

bool SelectableText::Made::GrowsInto(const Made& next, std::string_view text, std::string_view was) const {
  if (cs != next.cs || !(metric == next.metric) || alignment != next.alignment || lineHeight != next.lineHeight ||
      lineHeightScale != next.lineHeightScale || fonts != next.fonts) {
    return false;
  }
  const size_t n = spans.size();
  if (n == 0 || next.spans.size() < n || !std::equal(spans.begin(), spans.end(), next.spans.begin())) return false;
  // Only the last of the old spans may have grown; the lengths before it must match, or the span
  // positions stored in the kept lines would be wrong.
  if (!std::equal(lengths.begin(), lengths.end() - 1, next.lengths.begin()) || next.lengths[n - 1] < lengths[n - 1]) {
    return false;
  }
  return text.starts_with(was);
}

// Counts from 1, which leaves 0 to mean that LayoutStyled compares the text itself.
uint64_t NewStyledRevision() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Runs one frame of the widget: refresh the caches, handle input against the new layout, then
// record the drawing. A nonzero revision that matches the cached key skips the text comparison, so
// the caller has to take a new one whenever content or colours change.
Dims LayoutStyled(Ctx& ctx, SelectableText& state, Shaper& shaper, std::span<const SelectableSpan> spans,
                  const StyledTextStyle& style, nolt::ui::Color selection_color, uint64_t revision) {
  FontSet* fonts = ctx.kit != nullptr ? ctx.kit->fonts : nullptr;
  const uint64_t generation = fonts != nullptr ? fonts->Generation() : 0;
  // A layout made with baked sizes and glyphs only outlives a new atlas.
  const bool exact = state.made_ && state.made_->fonts == 0;
  // After an exact layout the key holds 0 here instead of the generation, so a new atlas alone
  // does not make it differ.
  SelectableText::Made made{revision, ctx.cs, ctx.metric, style.Alignment, style.LineHeight, style.LineHeightScale,
                            exact ? 0 : generation, {}};
  made.spans.reserve(spans.size());
  made.lengths.reserve(spans.size());
  for (const SelectableSpan& s : spans) {
    made.spans.emplace_back(s.Font, s.Size);
    made.lengths.push_back(s.Content.size());
  }
  bool same = state.made_ && *state.made_ == made;
  bool grown = false;
  if (revision == 0 || !same) {
    std::string joined;
    for (const SelectableSpan& s : spans) joined += s.Content;
    same = same && joined == state.Text();
    // A text that grew (a streamed answer) keeps the lines it had.
    grown = !same && state.made_ && state.layout_ && state.made_->GrowsInto(made, joined, state.Text());
    // Comes after GrowsInto, which needs the old text for its comparison.
    state.SetText(std::move(joined));
  }
  if (!same) {
    made.fonts = generation;
    if (fonts != nullptr) {
      bool baked = true;
      for (const SelectableSpan& s : spans) {
        fonts->Require(s.Font, s.Content);
        // A single span without exact glyphs keeps the generation in the key, so the next atlas
        // brings a new layout.
        baked = baked && fonts->Exact(s.Font, ctx.Sp(s.Size), s.Content);
      }
      if (baked) made.fonts = 0;
    }
    state.SetLayout(LayoutStyledSpans(ctx.cs, ctx.metric, shaper, spans, style, {}, grown ? state.layout_.get() : nullptr));
    state.made_ = std::move(made);
  }
  // The fonts painted with are those of this atlas, whatever the layout's.
  if (!same || revision == 0 || !state.paint_ || state.paint_fonts_ != generation) {
    state.paint_fonts_ = generation;
    // A new vector replaces the old one instead of changing it, because drawing already recorded
    // may still share the old one.
    auto paint = std::make_shared<std::vector<SelectableText::SpanPaint>>();
    paint->reserve(spans.size());
    for (const SelectableSpan& s : spans) {
      paint->push_back({fonts != nullptr ? fonts->Get(s.Font, ctx.Sp(s.Size)) : FontRef{}, s.Color});
    }
    state.paint_ = std::move(paint);
  }
  const StyledLayout& layout = state.Layout();
  const Size view = layout.view;

  // Input, against the place the text had in the previous frame.
  if (!ctx.disabled && ctx.input != nullptr) {
    Point origin;
    for (const Area& a : ctx.input->areas()) {
      if (a.tag == &state) origin = {a.rect.x0, a.rect.y0};
    }
    bool pressed = false;
    for (const PointerEvent& e : ctx.input->TakeButton(&state, Button::kPrimary)) {
      if (e.kind == PointerEvent::kPress) {
        state.Press(e.pos - origin, (e.mods & kModShift) != 0, ctx.now);
        pressed = true;
      } else if (e.kind == PointerEvent::kRelease) {
        // Takes the release point into the selection before the drag ends.
        state.Drag(e.pos - origin);
        state.Release();
      }
    }
    if (state.Dragging() && ctx.input->Pressed(&state)) {
      state.Drag(ctx.input->pointer() - origin);
      // Keeps frames coming while the button is held, so the selection goes on following the
      // pointer.
      ctx.Redraw();
    }
    // A primary press anywhere else ends the focus.
    for (const PointerEvent& e : ctx.input->Take(state.WatchTag())) {
      // The watching area also sees presses on the text itself; pressed keeps those from ending
      // the focus.
      if (e.kind == PointerEvent::kPress && e.button == Button::kPrimary && !pressed) state.focused = false;
    }
    if (state.focused) {
      // Both shortcuts are taken, whatever the selection; with nothing selected the clipboard
      // stays as it is.
      const int copies = ctx.input->TakeKeyPresses(Key::kC, kModCtrl) + ctx.input->TakeKeyPresses(Key::kInsert, kModCtrl);
      if (copies > 0 && state.SelectionStart() != state.SelectionStop()) {
        CurrentClipboard().Write(kTypeText, state.SelectedText());
      }
      if (ctx.input->TakeKeyPresses(Key::kA, kModCtrl) > 0) state.SelectAll();
    }
  }

  Ops& ops = *ctx.ops;
  ops.PushClip(Rect::Of({0, 0}, view));
  ops.AddArea(Rect::Of({0, 0}, view), &state, uint8_t(ctx.disabled ? kAreaDisabled : 0), Cursor::kText);
  // The selection on the lines that can be in view; the text at replay, on
  // the lines the clip shows: only those, whatever the height of the text.
  if (state.focused || style.PaintSelectionWhenUnfocused) {
    const auto [first, end] = layout.LinesIn(ctx.viewTop, ctx.viewBottom);
    for (const Rect& r : state.SelectionRects(first, end)) ops.FillRect(r, selection_color);
  }
  // The closure shares ownership of layout and paint, so it can be replayed after the state has
  // moved on to newer ones.
  ops.Visible([layout = state.SharedLayout(), paint = state.paint_](Ops& out, Rect visible) {
    if (!layout) return;
    const auto [first, end] = layout->LinesIn(visible.y0, visible.y1);
    if (first >= end) return;
    const size_t to = end < layout->lines.size() ? layout->lines[end].run : layout->runs.size();
    std::string ch;
    for (size_t ri = layout->lines[first].run; ri < to; ++ri) {
      const StyledRun& run = layout->runs[ri];
      const SelectableText::SpanPaint& sp = (*paint)[run.span];
      // A run's glyphs stand left to right: only those across the visible
      // width (with a glyph's overhang) are painted, however long the line.
      const Glyph* gl = layout->glyphs.data();
      // One font size of slack on both sides, since a glyph's ink can reach past its advance.
      const float margin = sp.font.size;
      const Glyph* from = std::partition_point(gl + run.first, gl + run.first + run.count, [&](const Glyph& g) {
        return toPx(g.x + g.advance) + margin < visible.x0;
      });
      for (size_t k = size_t(from - gl); k < run.first + run.count; ++k) {
        const Glyph& g = layout->glyphs[k];
        if (toPx(g.x) - margin > visible.x1) break;
        if (g.paragraph_break || IsSpaceRune(g.rune)) continue;
        ch.clear();
        AppendRune(ch, g.rune);
        // The glyph's y is the baseline, hence the ascent taken off to get the top of the text.
        out.Text(sp.font.font, sp.font.size, {toPx(g.x), toPx(g.y) - sp.font.ascent}, sp.color, ch);
      }
    }
  });
  ops.PopClip();
  if (state.focused && !ctx.disabled) {
    // Above everything, so that a press anywhere reaches it.
    constexpr float kFar = 1e7f;
    // Recorded as a macro and deferred, so that the area also ends up above what is drawn after
    // this widget.
    const int32_t m = ops.BeginMacro();
    ops.AddArea(Rect{-kFar, -kFar, kFar, kFar}, state.WatchTag(), kAreaPassThrough);
    ops.EndMacro(m);
    ops.Defer(m);
  }
  return Dims{view, layout.first_ascent};
}

}  // namespace nolt::ui
