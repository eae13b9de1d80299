// Text styles of the drawing kit: the label family returns a style that the
// caller may adjust before laying it out.
#pragma once

#include <string>
#include <string_view>

#include "ui/kit/kit_layout.h"
#include "ui/ui_fonts.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

// The most of one text a label lays out: a frame's cost stays bounded for a
// text of any size from outside (a reason, a model name, an error). 16 KiB
// fills hundreds of lines of a card; the whole text stays where it came from.
constexpr size_t kLabelTextBytes = 16 * 1024;

// s itself when it fits kLabelTextBytes, else its first kLabelTextBytes bytes
// (whole characters) followed by "…".
std::string boundedText(std::string_view s);

// One run of text.
struct LabelStyle {
  std::string text;
  Face face = Face::kRegular;
  float size = 14;  // sp
  Color color;
  Color selection;
  int maxLines = 0;  // 0: no limit; the last line kept ends in "…" when cut
  TextAlign alignment = TextAlign::kStart;
  bool wrap = true;  // break lines at word boundaries within the maximum width

  // Lays the text out at the origin and returns its size; the baseline is
  // that of the first line.
  Dims Layout(Ctx& ctx) const;
  // The width of the whole text on one line, in pixels; draws nothing.
  int LineWidth(Ctx& ctx) const;
  Dims operator()(Ctx& ctx) const { return Layout(ctx); }
};

// Inter, normal weight, the given colour and size; tabs expanded; selection
// in Accent at alpha 96.
LabelStyle label(Ctx& ctx, std::string_view text, Color c, float sp);
// Body text: 14 sp in Fg.
LabelStyle text(Ctx& ctx, std::string_view s);
// Secondary text: 12 sp in Muted.
LabelStyle muted(Ctx& ctx, std::string_view s);
// Monospaced text at 12 sp.
LabelStyle mono(Ctx& ctx, std::string_view s, Color c);
// Inter medium weight.
LabelStyle medium(Ctx& ctx, std::string_view s, Color c, float sp);

// The lines a text breaks into at width px (at every line feed, and within
// the width between words; inside a word only when it alone is wider than a
// line), each a part of s; at most `limit` lines when it is not 0. Linear in
// the part of s the lines take. Exposed for tests.
std::vector<std::string_view> BreakLines(const FontRef& font, std::string_view s, float width, bool wrap,
                                         size_t limit = 0);

}  // namespace nolt::ui
