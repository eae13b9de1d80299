/*
 * Records each widget at its natural size, then places it on the current line or starts a new one
 * when it would not fit.
 */
#include "ui/kit/kit_wrap_row.h"

#include <algorithm>

namespace nolt::ui {

void recorded::Place(Ctx& ctx, Point at) const { nolt::ui::Place(ctx, rec, at); }

recorded recordWidget(Ctx& ctx, const Widget& w) {
  Ctx loose = ctx.With(Constraints{{0, 0}, ctx.cs.max});
  Recording r = Record(loose, w);
  return recorded{r, r.dims};
}

Dims wrapRow(Ctx& ctx, float gap_dp, std::span<const Widget> widgets) {
  const int g = ctx.Dp(gap_dp);
  const int avail = ctx.cs.max.w;
  int x = 0, y = 0, h = 0;
  for (const Widget& w : widgets) {
    const recorded r = recordWidget(ctx, w);
    const Size s = r.dims.size;
    // With 100 px available and a gap of 8, widgets of 60 and 40 px break, as 68 + 40 exceeds 100.
    if (x > 0 && x + s.w > avail) {
      x = 0;
      y += h + g;
      h = 0;
    }
    r.Place(ctx, Point{float(x), float(y)});
    x += s.w + g;
    h = std::max(h, s.h);
  }
  return Dims{Size{avail, y + h}};
}

}  // namespace nolt::ui
