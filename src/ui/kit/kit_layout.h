// The layout layer of the drawing kit: the layout context, widgets, and the
// measure-then-place containers (flex rows and columns with weights, insets,
// stacks). A widget lays itself out at its origin into the context's ops and
// returns its size; a container records a child, measures it and places the
// recording where it belongs.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "ui/kit/kit_geom.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_ops.h"

namespace nolt::ui {

class Kit;

// Redraw requests of one frame.
struct FrameRequests {
  bool now = false;
  std::optional<TimePoint> at;

  void RedrawAt(TimePoint t) {
    if (!at || t < *at) at = t;
  }
};

// The per-frame layout context, passed by reference down the widget tree and
// copied where a child gets other constraints.
class Ctx {
 public:
  Constraints cs;
  Metric metric;
  TimePoint now{};
  Input* input = nullptr;
  bool disabled = false;  // laid out under a modal layer: draws, takes no input
  Ops* ops = nullptr;
  Kit* kit = nullptr;
  FrameRequests* requests = nullptr;
  // The rows of the widget's box that can be in view, in pixels from its
  // top: unbounded unless a list that places it gives them. A tall widget
  // may lay out only what lies within; a recording's child gets them only
  // through RecordAt.
  float viewTop = -kUnboundedView, viewBottom = kUnboundedView;
  static constexpr float kUnboundedView = 1e30f;
  // Set by a list that keeps what is in view in place: a widget whose
  // content above the rows in view moved down (a height measured anew) adds
  // the pixels, lays out the rows in view that much lower, and the list
  // places it as much higher.
  float* movedAbove = nullptr;

  int Dp(float v) const { return metric.Dp(v); }
  int Sp(float v) const { return metric.Sp(v); }
  // A copy with other constraints.
  Ctx With(Constraints c) const {
    Ctx out = *this;
    out.cs = c;
    return out;
  }
  // A copy whose input is disabled: it draws normally, receives no events,
  // and its focus and redraw commands are ignored.
  Ctx Blocked() const {
    Ctx out = *this;
    out.disabled = true;
    return out;
  }
  // Asks for the next frame at once.
  void Redraw() {
    if (!disabled && requests) requests->now = true;
  }
  // Asks for a frame at t.
  void RedrawAt(TimePoint t) {
    if (!disabled && requests) requests->RedrawAt(t);
  }
};

using Widget = std::function<Dims(Ctx&)>;

// [SECTION] Recording and placing

// Lays the widget out with the context's constraints into a recording; the
// rows in view are unbounded for it.
Recording Record(Ctx& ctx, const Widget& w);
// The same for a recording that will be placed dy pixels down: the rows in
// view move with it.
Recording RecordAt(Ctx& ctx, const Widget& w, float dy);
// Adds the recording here, shifted by at (pixels).
void Place(Ctx& ctx, const Recording& r, Point at);

// [SECTION] Flex

enum class Axis : uint8_t { kHorizontal, kVertical };
// Placement of children across the main axis.
enum class Align : uint8_t { kStart, kMiddle, kEnd, kBaseline };
// Where the spare room along the main axis goes.
enum class Spacing : uint8_t { kEnd, kStart, kSides, kAround, kBetween, kEvenly };

// One child of a flex: rigid (natural size, laid out first) or flexed (a
// share of the room left by the rigid ones, in proportion to its weight).
// Children get no minimum across the axis; the flex is at least as wide
// across as its own minimum, and the alignment places them within that.
struct FlexChild {
  Widget widget;
  float weight = 0;
  bool flexed = false;
};
inline FlexChild Rigid(Widget w) { return FlexChild{std::move(w), 0, false}; }
inline FlexChild Flexed(float weight, Widget w) { return FlexChild{std::move(w), weight, true}; }

struct Flex {
  Axis axis = Axis::kHorizontal;
  Align align = Align::kStart;
  Spacing spacing = Spacing::kEnd;

  Dims Layout(Ctx& ctx, std::span<const FlexChild> children) const;
  Dims Layout(Ctx& ctx, std::initializer_list<FlexChild> children) const {
    return Layout(ctx, std::span<const FlexChild>(children.begin(), children.size()));
  }
};

// [SECTION] Insets, stacks and spacers

// Edges in dp.
struct Edges {
  float top = 0, bottom = 0, left = 0, right = 0;
  static constexpr Edges All(float v) { return {v, v, v, v}; }
  static constexpr Edges Sym(float vertical, float horizontal) { return {vertical, vertical, horizontal, horizontal}; }
};

// Lays the widget out inside the edges.
Dims Inset(Ctx& ctx, Edges e, const Widget& w);

enum class Direction : uint8_t { kNW, kN, kNE, kW, kCenter, kE, kSW, kS, kSE };

// A child of a stack: stacked children set the stack's size; expanded ones
// are then laid out at least that size.
struct StackChild {
  Widget widget;
  bool expanded = false;
};
inline StackChild Stacked(Widget w) { return StackChild{std::move(w), false}; }
inline StackChild Expanded(Widget w) { return StackChild{std::move(w), true}; }

// Children on top of each other, later above earlier, aligned by the direction.
Dims Stack(Ctx& ctx, Direction align, std::span<const StackChild> children);
inline Dims Stack(Ctx& ctx, Direction align, std::initializer_list<StackChild> children) {
  return Stack(ctx, align, std::span<const StackChild>(children.begin(), children.size()));
}

// Nothing drawn; a box of w by h dp (within the constraints).
Dims Spacer(Ctx& ctx, float w_dp, float h_dp);
// Lays the widget out with exactly this pixel size.
Dims Exact(Ctx& ctx, Size size, const Widget& w);
// Clips the widget's drawing to its own box.
Dims Clipped(Ctx& ctx, const Widget& w);

}  // namespace nolt::ui
