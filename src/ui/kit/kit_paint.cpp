/*
 * Records simple shapes into ctx.ops at the widget's own origin, so nothing is painted until the
 * list is replayed. The helpers that return Dims also report the space they take, while the void
 * ones leave the size to their caller. Size, Rect and Point arguments are already in pixels.
 */
#include "ui/kit/kit_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imgui.h"

namespace nolt::ui {

void roundedOutline(Ctx& ctx, Size size, Color c, float width, float radius) {
  if (size.w <= 0 || size.h <= 0) return;
  const uint32_t col = c.U32();
  ctx.ops->Paint([size, col, width, radius](const PaintState& ps) {
    if (ps.dl == nullptr) return;
    const float h = width / 2;  // the stroke is centred on the path
    // With width 2 and a box 100 px wide the path runs from 1 to 99, so the stroke covers 0 to 100
    // and stays within the box.
    ps.dl->AddRect(ImVec2(ps.origin.x + h, ps.origin.y + h), ImVec2(ps.origin.x + size.w - h, ps.origin.y + size.h - h),
                   col, radius, 0, width);
  });
}

void fill(Ctx& ctx, Color c) { ctx.ops->FillRect(Rect::Of({0, 0}, ctx.cs.min), c); }

void fillRounded(Ctx& ctx, Size size, Color c, float radius) {
  ctx.ops->FillRect(Rect::Of({0, 0}, size), c, radius);
}

Dims hline(Ctx& ctx, Color c) {
  const Size s{ctx.cs.max.w, 1};
  ctx.ops->FillRect(Rect::Of({0, 0}, s), c);
  return Dims{s};
}

Dims vline(Ctx& ctx, Color c) {
  const Size s{1, ctx.cs.max.h};
  ctx.ops->FillRect(Rect::Of({0, 0}, s), c);
  return Dims{s};
}

Dims dot(Ctx& ctx, Color c, float diameter) {
  const int d = ctx.Dp(diameter);
  ctx.ops->Ellipse(Rect{0, 0, float(d), float(d)}, c);
  return Dims{{d, d}};
}

Widget spacerW(float width) {
  return [width](Ctx& ctx) { return Dims{{ctx.Dp(width), 0}}; };
}

int StrokeWidth(const Ctx& ctx) { return std::max(1, ctx.Dp(1.5f)); }

void strokeLine(Ctx& ctx, Color c, Point from, Point to) { ctx.ops->Line(from, to, c, float(StrokeWidth(ctx))); }

void strokeRect(Ctx& ctx, Color c, Rect r) {
  // The stroke is centred on the rectangle's edges, as strokeLine on its line.
  ctx.ops->StrokeRect(r, c, float(StrokeWidth(ctx)));
}

SpinnerPhase SpinnerPhaseAt(TimePoint now, int64_t turn_ms, int64_t step_ms) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Rounding down gives all frames of one step the same angle. With a 900 ms turn and 60 ms steps,
  // ms = 1000 gives step 960, theta 60/900 of a turn, and next at 1020.
  const int64_t step = ms - ms % step_ms;
  SpinnerPhase p;
  p.theta = float(2 * std::numbers::pi) * float(step % turn_ms) / float(turn_ms);
  p.next = TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(step + step_ms)));
  return p;
}

}  // namespace nolt::ui
