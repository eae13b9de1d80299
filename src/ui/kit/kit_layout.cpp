/*
 * Implements measure-then-place layout: a widget is run into a macro of the shared ops, which
 * yields its size, and Place later calls that macro at the offset the container has worked out.
 * Flex, Inset, Stack and Clipped follow this pattern, while Exact runs its widget directly.
 * Alongside, the range of rows in view is passed down: RecordAt shifts it when a child's offset is
 * known before recording, and Record lifts the limit when it is not.
 */
#include "ui/kit/kit_layout.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

namespace nolt::ui {

namespace {

Recording recordIn(Ctx& ctx, const Widget& w, float top, float bottom) {
  // The view range is changed on the caller's own context, so it must be put back before that
  // context is used for another child.
  const float savedTop = ctx.viewTop, savedBottom = ctx.viewBottom;
  ctx.viewTop = top;
  ctx.viewBottom = bottom;
  Recording r;
  r.macro = ctx.ops->BeginMacro();
  r.dims = w(ctx);
  ctx.ops->EndMacro(r.macro);
  ctx.viewTop = savedTop;
  ctx.viewBottom = savedBottom;
  return r;
}

}  // namespace

Recording Record(Ctx& ctx, const Widget& w) { return recordIn(ctx, w, -Ctx::kUnboundedView, Ctx::kUnboundedView); }

Recording RecordAt(Ctx& ctx, const Widget& w, float dy) {
  if (ctx.viewTop <= -Ctx::kUnboundedView && ctx.viewBottom >= Ctx::kUnboundedView) return Record(ctx, w);
  // A view of 100 to 500 becomes 20 to 420 for a child placed 80 pixels down, since the range
  // counts from the child's own top.
  return recordIn(ctx, w, ctx.viewTop - dy, ctx.viewBottom - dy);
}

void Place(Ctx& ctx, const Recording& r, Point at) { ctx.ops->Call(r.macro, at); }

// [SECTION] Flex

namespace {

// Maps main and cross onto width and height, so that Flex can lay out rows and columns with the
// same code.
struct AxisView {
  Axis axis;
  int Main(Size s) const { return axis == Axis::kHorizontal ? s.w : s.h; }
  int Cross(Size s) const { return axis == Axis::kHorizontal ? s.h : s.w; }
  Size Make(int main, int cross) const { return axis == Axis::kHorizontal ? Size{main, cross} : Size{cross, main}; }
  Point At(float main, float cross) const { return axis == Axis::kHorizontal ? Point{main, cross} : Point{cross, main}; }
  Constraints Cs(int main_min, int main_max, int cross_min, int cross_max) const {
    return {Make(main_min, cross_min), Make(main_max, cross_max)};
  }
};

}  // namespace

Dims Flex::Layout(Ctx& ctx, std::span<const FlexChild> children) const {
  const AxisView ax{axis};
  const int main_min = ax.Main(ctx.cs.min), main_max = ax.Main(ctx.cs.max);
  const int cross_min = ax.Cross(ctx.cs.min), cross_max = ax.Cross(ctx.cs.max);
  std::vector<Recording> rec(children.size());
  int size = 0;
  float total_weight = 0;
  // Where a child will stand down the flex, when that is known as it is
  // recorded: a column whose spare room goes to its end knows it for the
  // children before any flexed one (and, below, for the flexed ones); a row
  // aligned at its top places every child at 0.
  const bool column_known = axis == Axis::kVertical && spacing == Spacing::kEnd;
  const bool row_known = axis == Axis::kHorizontal && align == Align::kStart;
  auto record = [&](Ctx& child, const Widget& w, std::optional<int> at) {
    if (row_known) return RecordAt(child, w, 0);
    if (column_known && at) return RecordAt(child, w, float(*at));
    return Record(child, w);
  };
  // Rigid children first, each with the room the earlier ones left.
  bool flexed_before = false;
  for (size_t i = 0; i < children.size(); ++i) {
    const FlexChild& c = children[i];
    if (c.flexed) {
      total_weight += c.weight;
      flexed_before = true;
      continue;
    }
    // An overfull flex hands later rigid children a main limit of 0, not a negative one.
    Ctx child = ctx.With(ax.Cs(0, std::max(0, main_max - size), 0, cross_max));
    // After a flexed child the offset is still open, as that child's size comes only in the second
    // pass.
    rec[i] = record(child, c.widget, flexed_before ? std::nullopt : std::optional<int>(size));
    size += ax.Main(rec[i].dims.size);
  }
  // Flexed children share what is left by weight: each ends where the
  // running sum of the weights puts it, so the shares add up to the room.
  const int rigid = size;
  const int room = std::max(0, main_max - rigid);
  double prefix = 0;
  int given = 0;
  int at = 0;  // the main position of child i: every child before it is recorded by then
  for (size_t i = 0; i < children.size(); ++i) {
    const FlexChild& c = children[i];
    if (c.flexed) {
      prefix += c.weight;
      // With room 100 and three weights of 1 the ends are 33, 66 and 100, so the shares are 33, 33
      // and 34. Flooring each share by itself would lose a pixel. The small addend keeps a value
      // that floating point left just under a whole number from being floored one too low.
      const int end = total_weight > 0 ? int(std::floor(double(room) * prefix / double(total_weight) + 1e-6)) : 0;
      const int share = std::max(0, end - given);
      given += share;
      Ctx child = ctx.With(ax.Cs(share, share, 0, cross_max));
      rec[i] = record(child, c.widget, at);
      size += ax.Main(rec[i].dims.size);
    }
    at += ax.Main(rec[i].dims.size);
  }
  int max_cross = cross_min, max_baseline = 0;
  for (const Recording& r : rec) {
    max_cross = std::max(max_cross, ax.Cross(r.dims.size));
    if (axis == Axis::kHorizontal && align == Align::kBaseline) {
      max_baseline = std::max(max_baseline, r.dims.baseline);
    }
  }
  if (axis == Axis::kHorizontal && align == Align::kBaseline) {
    // Lining up baselines can need more height than the tallest child: heights 20 and 30 with
    // baselines 16 and 10 shift the second by 6, so the row must be 36 high.
    for (const Recording& r : rec) max_cross = std::max(max_cross, max_baseline - r.dims.baseline + r.dims.size.h);
  }
  // Spare room exists only when the children fall short of the minimum; the maximum plays no part.
  const int space = std::max(0, main_min - size);
  const int n = int(children.size());
  float main = 0;
  // With 60 spare pixels and three children, kAround puts 10 before the first and 20 between,
  // kEvenly 15 before and between, kBetween 0 before and 30 between.
  switch (spacing) {
    case Spacing::kStart: main = float(space); break;
    case Spacing::kSides: main = float(space / 2); break;
    case Spacing::kAround: main = n > 0 ? float(space) / float(n * 2) : 0; break;
    case Spacing::kEvenly: main = float(space) / float(n + 1); break;
    default: break;
  }
  for (size_t i = 0; i < rec.size(); ++i) {
    const Dims& d = rec[i].dims;
    float cross = 0;
    switch (align) {
      case Align::kMiddle: cross = float((max_cross - ax.Cross(d.size)) / 2); break;
      case Align::kEnd: cross = float(max_cross - ax.Cross(d.size)); break;
      case Align::kBaseline:
        if (axis == Axis::kHorizontal) cross = float(max_baseline - d.baseline);
        break;
      default: break;
    }
    Place(ctx, rec[i], ax.At(main, cross));
    main += float(ax.Main(d.size));
    if (i + 1 < rec.size()) {
      switch (spacing) {
        case Spacing::kAround: main += n > 0 ? float(space) / float(n) : 0; break;
        case Spacing::kBetween: main += n > 1 ? float(space) / float(n - 1) : 0; break;
        case Spacing::kEvenly: main += float(space) / float(n + 1); break;
        default: break;
      }
    }
  }
  const Size sz = ctx.cs.Constrain(ax.Make(size + space, max_cross));
  int baseline = 0;
  if (axis == Axis::kHorizontal) {
    baseline = align == Align::kBaseline ? max_baseline : 0;
    if (align != Align::kBaseline) {
      for (const Recording& r : rec) baseline = std::max(baseline, r.dims.baseline);
    }
  } else if (!rec.empty()) {
    baseline = rec.front().dims.baseline;
  }
  return Dims{sz, baseline};
}

// [SECTION] Insets, stacks and spacers

Dims Inset(Ctx& ctx, Edges e, const Widget& w) {
  const int top = ctx.Dp(e.top), bottom = ctx.Dp(e.bottom), left = ctx.Dp(e.left), right = ctx.Dp(e.right);
  Constraints cs = ctx.cs;
  cs.max.w = std::max(0, cs.max.w - left - right);
  cs.max.h = std::max(0, cs.max.h - top - bottom);
  // The minimum is clamped to the maximum already reduced, so the range stays valid: 20 pixels on
  // both sides turn 90 to 100 into 50 to 60, and 0 to 30 into 0 to 0.
  cs.min.w = std::clamp(cs.min.w - left - right, 0, cs.max.w);
  cs.min.h = std::clamp(cs.min.h - top - bottom, 0, cs.max.h);
  Ctx child = ctx.With(cs);
  const Recording r = RecordAt(child, w, float(top));
  Place(ctx, r, Point{float(left), float(top)});
  const Size sz = ctx.cs.Constrain({r.dims.size.w + left + right, r.dims.size.h + top + bottom});
  return Dims{sz, r.dims.baseline + top};
}

Dims Stack(Ctx& ctx, Direction align, std::span<const StackChild> children) {
  std::vector<Recording> rec(children.size());
  Size max = ctx.cs.min;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].expanded) continue;
    Ctx child = ctx.With(Constraints::Loose(ctx.cs.max));
    rec[i] = Record(child, children[i].widget);
    max.w = std::max(max.w, rec[i].dims.size.w);
    max.h = std::max(max.h, rec[i].dims.size.h);
  }
  // Expanded children wait for the first pass because the size it reached is their minimum. A
  // bigger one still raises max for those after it.
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i].expanded) continue;
    Ctx child = ctx.With(Constraints{max, ctx.cs.max});
    rec[i] = Record(child, children[i].widget);
    max.w = std::max(max.w, rec[i].dims.size.w);
    max.h = std::max(max.h, rec[i].dims.size.h);
  }
  int baseline = 0;
  for (const Recording& r : rec) {
    const Size s = r.dims.size;
    float x = 0, y = 0;
    switch (align) {
      case Direction::kN: case Direction::kCenter: case Direction::kS: x = float((max.w - s.w) / 2); break;
      case Direction::kNE: case Direction::kE: case Direction::kSE: x = float(max.w - s.w); break;
      default: break;
    }
    switch (align) {
      case Direction::kW: case Direction::kCenter: case Direction::kE: y = float((max.h - s.h) / 2); break;
      case Direction::kSW: case Direction::kS: case Direction::kSE: y = float(max.h - s.h); break;
      default: break;
    }
    // Placing follows the child order, not the recording order, so an expanded background listed
    // first stays beneath.
    Place(ctx, r, Point{x, y});
    // The first child with a nonzero baseline decides; 0 counts as having none.
    if (baseline == 0 && r.dims.baseline != 0) baseline = r.dims.baseline + int(y);
  }
  return Dims{ctx.cs.Constrain(max), baseline};
}

Dims Spacer(Ctx& ctx, float w_dp, float h_dp) { return Dims{ctx.cs.Constrain({ctx.Dp(w_dp), ctx.Dp(h_dp)})}; }

Dims Exact(Ctx& ctx, Size size, const Widget& w) {
  Ctx child = ctx.With(Constraints::Exact(ctx.cs.Constrain(size)));
  return w(child);
}

Dims Clipped(Ctx& ctx, const Widget& w) {
  // Recorded first because the clip rect needs the size, and the clip has to be open before the
  // drawing is called.
  const Recording r = Record(ctx, w);
  ctx.ops->PushClip(Rect::Of({0, 0}, r.dims.size));
  Place(ctx, r, {0, 0});
  ctx.ops->PopClip();
  return r.dims;
}

}  // namespace nolt::ui
