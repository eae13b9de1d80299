// Selectable styled text: spans, each with its own face, size and colour,
// laid out as one text whose lines wrap across span borders, with selection,
// caret steps and copying over the plain text.
//
// Index
// [SECTION] Spans and glyphs
// [SECTION] Shaping one line
// [SECTION] Layout
// [SECTION] Selection state
// [SECTION] Widget
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "ui/kit/kit_geom.h"
#include "ui/ui_fonts.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class Ctx;

// [SECTION] Spans and glyphs

// One styled run of text.
struct SelectableSpan {
  Face Font = Face::kRegular;
  float Size = 14;  // sp
  nolt::ui::Color Color;
  std::string Content;  // UTF-8; may hold line feeds
};

// Glyph positions and sizes: 26.6 fixed point (1/64 pixel).
using Fixed = int32_t;
inline constexpr Fixed kFixedOne = 64;
// Whole pixels of v, rounded up.
constexpr int CeilPx(Fixed v) { return (v + kFixedOne - 1) >> 6; }
constexpr Fixed PxFixed(int px) { return px * kFixedOne; }

struct Glyph {
  Fixed x = 0;  // pen position, from the left of the layout
  Fixed y = 0;  // baseline, from the top of the layout (set by the layout)
  Fixed advance = 0;
  Fixed ascent = 0, descent = 0;
  char32_t rune = 0;     // the character drawn
  uint16_t runes = 1;    // characters it stands for (2 for CR LF)
  bool line_break = false;       // the last glyph of its line
  bool paragraph_break = false;  // a line-breaking white space: line feed, CR LF, ...
};

// [SECTION] Shaping one line

struct ShapeParams {
  Face font = Face::kRegular;
  int px = 0;         // pixels per em
  int max_width = 0;  // pixels
  std::string_view locale;
};

// The text shaper of the layout.
class Shaper {
 public:
  virtual ~Shaper() = default;
  // The glyphs of the first line of text shaped as one paragraph with word
  // wrapping at max_width that never breaks inside a word (a longer word
  // overflows), start-aligned from x 0. The last glyph is marked line_break;
  // no glyphs for empty text.
  virtual std::vector<Glyph> FirstLine(const ShapeParams& p, std::u32string_view text) = 0;
};

// Size of one character at a given face and pixel size.
struct GlyphMetrics {
  Fixed advance = 0, ascent = 0, descent = 0;
};
using GlyphMetricsFn = std::function<GlyphMetrics(char32_t)>;

// The line breaking of the shapers: the first line of text at max_width
// pixels, breaking only after white space (which may hang past the width).
// A line feed, CR LF, CR, vertical tab, form feed, NEL, U+2028 or U+2029 ends
// the line as a paragraph break glyph of no width.
std::vector<Glyph> BreakFirstLine(std::u32string_view text, int max_width, const GlyphMetricsFn& metrics);

// A shaper over the interface's fonts: the advances of the baked ImGui font
// of the face at the size. Notes missing glyphs and sizes with the font set.
class FontShaper final : public Shaper {
 public:
  explicit FontShaper(FontSet& fonts) : fonts_(fonts) {}
  std::vector<Glyph> FirstLine(const ShapeParams& p, std::u32string_view text) override;

 private:
  FontSet& fonts_;
};

// [SECTION] Layout

// The widget's settings that the styled layout uses.
struct StyledTextStyle {
  TextAlign Alignment = TextAlign::kStart;
  float LineHeight = 0;       // sp; 0: the line's ascent plus descent
  float LineHeightScale = 0;  // 0: 1.2
  bool PaintSelectionWhenUnfocused = false;
};

// The glyphs of one span on one line.
struct StyledRun {
  size_t span = 0;
  size_t first = 0, count = 0;  // glyphs of StyledLayout::glyphs
};

// One line of a layout: its glyphs [first, end), its runs from run (to the
// next line's), and the pixels from its top to the next line's; where it
// starts (the span, the code points and the bytes into it) and the widest
// line above it.
struct StyledLine {
  size_t first = 0, end = 0;
  size_t run = 0;
  int top = 0, bottom = 0;
  size_t span = 0, span_pos = 0, span_byte = 0;
  int widest = 0;
};

// The glyph index of one layout.
struct StyledLayout {
  std::vector<Glyph> glyphs;       // in text order; line_break ends each line
  std::vector<size_t> glyph_rune;  // the text position (code points) of each glyph
  std::vector<StyledRun> runs;     // in painting order
  std::vector<StyledLine> lines;   // top to bottom
  int width = 0;                   // widest line
  int height = 0;                  // top of the line after the last
  int first_ascent = 0;            // baseline of the first line, from the top
  Size view;                       // width and height within the constraints
  size_t kept = 0;                 // glyphs kept as they were in the prior layout

  // The lines that reach into [y0, y1): indexes [first, end) of lines.
  std::pair<size_t, size_t> LinesIn(float y0, float y1) const;
  // The boxes of the glyphs of text positions [start, stop) on lines
  // [first, end): one rectangle per line they stand on, top to bottom.
  std::vector<Rect> RuneRects(size_t start, size_t stop, size_t first = 0, size_t end = SIZE_MAX) const;
};

// Lays the spans out as one text within cs (the scale in m turns sizes in sp
// into pixels). Every call shapes every span again, but for a text that
// grew: prior, when given, is the layout with the same settings of a text
// that these spans continue (its spans with the last one's text extended,
// maybe more spans after). A line's breaks rest on the text up to the first
// words of the line after the next, so all of prior's lines but its last
// three are kept as they are and only the rest is shaped.
StyledLayout LayoutStyledSpans(const Constraints& cs, const Metric& m, Shaper& shaper,
                               std::span<const SelectableSpan> spans, const StyledTextStyle& style,
                               std::string_view locale = {}, const StyledLayout* prior = nullptr);

// [SECTION] Selection state

// A new number, unique in the process and never 0: the revisions of
// LayoutStyled and the numbers of layouts.
uint64_t NewStyledRevision();

// The state of one selectable text, owned by its caller across frames.
// Positions count code points of the joined text. UI thread only.
class SelectableText {
 public:
  SelectableText() = default;
  // Sets the joined text of this frame; another text than the last one
  // drops the selection.
  void SetText(std::string text);
  const std::string& Text() const { return text_; }
  std::u32string_view Runes() const { return runes_; }

  void SetLayout(StyledLayout layout) {
    grew_from_ = layout.kept > 0 ? layouts_ : 0;
    layout_ = std::make_shared<const StyledLayout>(std::move(layout));
    layouts_ = NewStyledRevision();
  }
  const StyledLayout& Layout() const;
  // The layout, shared with what draws it after the frame.
  const std::shared_ptr<const StyledLayout>& SharedLayout() const { return layout_; }
  // A number of its own for every layout set (never 0): what is derived from
  // one is kept by it.
  uint64_t LayoutNumber() const { return layouts_; }
  // The number of the layout that this one continues (its first kept glyphs
  // stand as they stood there: a text that grew); 0: laid out afresh.
  uint64_t GrewFrom() const { return grew_from_; }

  size_t Caret() const { return caret_; }
  size_t SelectionEnd() const { return end_; }
  size_t SelectionStart() const { return std::min(caret_, end_); }
  size_t SelectionStop() const { return std::max(caret_, end_); }
  // Both clamped to the text and moved back to a grapheme boundary.
  void SetCaret(size_t caret, size_t selection_end);
  void SelectAll() { SetCaret(runes_.size(), 0); }
  // Selects the word (or the run of other characters) around pos.
  void SelectWord(size_t pos);
  // The plain text of the selection.
  std::string SelectedText() const;

  // The text position nearest to p (layout pixels), on a grapheme boundary.
  size_t HitTest(Point p) const;
  // The span under p, if a glyph is there.
  std::optional<size_t> SpanAt(Point p) const;
  // The highlight of the selection: one rectangle per line it touches.
  std::vector<Rect> SelectionRects() const;
  // Those of lines [first, end) of the layout.
  std::vector<Rect> SelectionRects(size_t first, size_t end) const;

  // Pointer input: a press of the primary button (shift extends the
  // selection; a second press within the double-click time at the same spot
  // selects a word), a drag while it is held, its release.
  void Press(Point p, bool shift, TimePoint at);
  void Drag(Point p);
  void Release() { dragging_ = false; }
  bool Dragging() const { return dragging_; }

  bool focused = false;  // has the keyboard focus (copy and select-all keys)
  // The tag of the window-wide area that sees presses elsewhere while focused.
  const void* WatchTag() const { return &focus_watch_; }

 private:
  size_t Boundary(size_t pos) const;
  // The run of one character class (word, space, other) around pos.
  std::pair<size_t, size_t> WordAt(size_t pos) const;

  std::string text_;
  std::u32string runes_;
  std::vector<bool> bounds_;  // grapheme boundary before each position
  std::shared_ptr<const StyledLayout> layout_;
  uint64_t layouts_ = 0;
  uint64_t grew_from_ = 0;
  // What the layout was made of (LayoutStyled): it is made again only when
  // one of these changes.
  struct Made {
    uint64_t revision = 0;
    Constraints cs;
    Metric metric;
    TextAlign alignment = TextAlign::kStart;
    float lineHeight = 0, lineHeightScale = 0;
    uint64_t fonts = 0;  // the font generation laid out with; 0: baked sizes and glyphs only
    std::vector<std::pair<Face, float>> spans;  // face and size of each span
    std::vector<size_t> lengths;                // bytes of each span
    friend bool operator==(const Made&, const Made&) = default;
    // Whether text, laid out with next, continues text_ laid out with these.
    bool GrowsInto(const Made& next, std::string_view text, std::string_view was) const;
  };
  std::optional<Made> made_;
  // The font and colour each span is painted in, made with the layout (and
  // each frame without a revision).
  struct SpanPaint {
    FontRef font;
    nolt::ui::Color color;
  };
  std::shared_ptr<const std::vector<SpanPaint>> paint_;
  uint64_t paint_fonts_ = 0;  // the font generation of paint_
  friend Dims LayoutStyled(Ctx&, SelectableText&, Shaper&, std::span<const SelectableSpan>, const StyledTextStyle&,
                           nolt::ui::Color, uint64_t);
  size_t caret_ = 0, end_ = 0;
  bool dragging_ = false;
  bool word_drag_ = false;
  size_t word_start_ = 0, word_stop_ = 0;
  std::optional<TimePoint> last_press_;
  Point last_press_at_;
  int focus_watch_ = 0;
};

// [SECTION] Widget

// Lays the spans out as one selectable text (in place of a plain label):
// joins their text into state, lays them out with the shaper, handles the
// pointer (select by press and drag, word by double click; a press elsewhere
// ends the focus) and, while the text has the focus, Ctrl+C or Ctrl+Insert
// (copies the selection to the clipboard) and Ctrl+A; paints the selection in selection_color when focused or when the
// style says so, then the runs in their colours, clipped to the view. Only
// the lines in view are painted. The layout is kept in state and made again
// when the text, the constraints, the scale, the style or the fonts change:
// a revision that the caller moves whenever the spans change (colours too)
// spares joining and comparing the text each frame; 0 compares it.
Dims LayoutStyled(Ctx& ctx, SelectableText& state, Shaper& shaper, std::span<const SelectableSpan> spans,
                  const StyledTextStyle& style, nolt::ui::Color selection_color, uint64_t revision = 0);


}  // namespace nolt::ui
