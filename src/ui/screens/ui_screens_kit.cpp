/*
 * Draws the shared pieces of the management screens in immediate mode: each call reads the input
 * gathered for its tag, updates the caller's state and then records its drawing for this frame.
 * State that must last between frames lives with the caller, in ListState, Clickable or the
 * checkbox's bool, so those objects need a stable address. The list is the most involved piece, as
 * it has to measure its items before it can settle the scroll position.
 */
#include "ui/screens/ui_screens_kit.h"

#include <algorithm>
#include <vector>

#include "ui/chat/chat_header.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"

namespace nolt::ui {
namespace {

// Pixels one wheel notch scrolls (dp).
constexpr float kWheelStep = 48;
// Width of the list's scroll bar (dp).
constexpr float kScrollBarWidth = 4;
// Side of the checkbox square and of the radio button's circle (dp).
constexpr float kCheckSide = 18;
// Between the header's action buttons (dp).
constexpr float kActionGap = 8;

}  // namespace

Dims screenHeader(Ctx& ctx, std::string_view title, const Widget& subtitle, std::span<const Widget> actions,
                  bool sidebarCollapsed) {
  std::vector<Widget> spaced;
  for (const Widget& a : actions) {
    // A gap goes before each button except the first, so 3 buttons become 5 widgets and there is
    // no gap at either end.
    if (!spaced.empty()) spaced.push_back([](Ctx& c) { return Spacer(c, kActionGap, 0); });
    spaced.push_back(a);
  }
  return header(ctx, title, subtitle, spaced, sidebarCollapsed);
}

// Works in two passes: every item is recorded to learn its height, then the scroll position is
// settled and the visible items are placed. Item code therefore runs for all n items in each
// frame, also for those scrolled out of view.
Dims listView(Ctx& ctx, ListState& list, size_t n, const std::function<Dims(Ctx&, size_t)>& item) {
  const Size box = ctx.cs.max;
  // Wheel events of the last frame's area.
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&list)) {
      // A positive y turns the wheel away from the user: towards the top.
      if (e.kind == PointerEvent::kScroll) list.scroll -= e.scroll_y * ctx.metric.DpF(kWheelStep);
    }
  }
  std::vector<Recording> items;
  items.reserve(n);
  int total = 0;
  Ctx c = ctx;
  // Items get the full width as their limit and a practically unbounded height, so they take their
  // natural height instead of being squeezed into the box.
  c.cs = Constraints{{0, 0}, {box.w, 1 << 24}};
  for (size_t i = 0; i < n; ++i) {
    items.push_back(Record(c, [&](Ctx& x) { return item(x, i); }));
    total += items.back().dims.size.h;
  }
  const float max_scroll = float(std::max(0, total - box.h));
  // An item that has just taken the keyboard focus is scrolled into view
  // (its top first when it is taller than the box), which places the next
  // item for Tab to reach; a wheel turn after that is kept.
  const void* focus = ctx.kit != nullptr && !ctx.disabled ? ctx.kit->focusTag : nullptr;
  // Runs only when the focus has changed, otherwise it would undo each wheel turn. With a box of
  // 300 and scroll 0, an item at 280 of height 60 gives min(280, 40) = 40, which shows its bottom
  // edge; at height 400 it gives min(280, 380) = 280, its top.
  if (focus != list.revealed) {
    float top = 0;
    for (const Recording& r : items) {
      const float h = float(r.dims.size.h);
      if (ctx.ops->Holds(r.macro, focus)) {
        if (top < list.scroll) {
          list.scroll = top;
        } else if (top + h > list.scroll + float(box.h)) {
          list.scroll = std::min(top, top + h - float(box.h));
        }
        break;
      }
      top += h;
    }
    // Set even when no item holds the focus. A disabled list stores null here, so the focused item
    // is revealed again once the list is enabled.
    list.revealed = focus;
  }
  // Must follow both the wheel and the focus step, which can overshoot. It also pulls the position
  // back when the content has become shorter since the last frame.
  list.scroll = std::clamp(list.scroll, 0.f, max_scroll);
  ctx.ops->PushClip(Rect::Of({0, 0}, box));
  float y = -list.scroll;
  for (const Recording& r : items) {
    if (y + float(r.dims.size.h) > 0 && y < float(box.h)) Place(ctx, r, {0, y});
    y += float(r.dims.size.h);
  }
  if (max_scroll > 0) {
    const float bar_w = ctx.metric.DpF(kScrollBarWidth);
    // The bar's share of the box equals the box's share of the content: a box of 300 over 1200
    // gives 75, and the minimum keeps it visible in long lists. At max_scroll the bar ends at the
    // box's bottom.
    const float bar_h = std::max(ctx.metric.DpF(24), float(box.h) * float(box.h) / float(total));
    const float top = (float(box.h) - bar_h) * (list.scroll / max_scroll);
    ctx.ops->FillRect(Rect{float(box.w) - bar_w - 2, top, float(box.w) - 2, top + bar_h},
                      ctx.kit->p.Muted.WithAlpha(90), bar_w / 2);
  }
  ctx.ops->PopClip();
  // The wheel area passes presses on to the items.
  ctx.ops->AddArea(Rect::Of({0, 0}, box), &list,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return Dims{box};
}

bool checkbox(Ctx& ctx, Clickable& click, bool& value, std::string_view text, Dims* dims, float sp) {
  bool flipped = false;
  // The click is taken before anything is drawn, so the semantics and the mark below already show
  // the new value.
  if (click.Clicked(ctx)) {
    value = !value;
    flipped = true;
  }
  const Palette& p = ctx.kit->p;
  const Semantics sem{.role = Role::kCheckBox, .name = std::string(text), .states = uint16_t(value ? kStateChecked : 0)};
  const Dims d = semantic(ctx, &click, sem, [&](Ctx& sc) { return clickable(sc, click, [&](Ctx& c) {
    return row(c, 8, {[&](Ctx& x) {
                        const int side = x.Dp(kCheckSide);
                        const Rect r = Rect::Of({0, 0}, {side, side});
                        if (value) {
                          x.ops->FillRect(r, p.Accent, float(x.Dp(4)));
                          Ctx ic = x.With(Constraints::Exact({side, side}));
                          DrawIcon(ic, iconCheckMark, side, p.AccentInk);
                        } else {
                          x.ops->FillRect(r, click.Hovered(x) ? p.Card2 : p.Card, float(x.Dp(4)));
                          x.ops->StrokeRect(r, p.Muted, 1);
                        }
                        return Dims{{side, side}};
                      },
                      [&](Ctx& x) { return label(x, text, p.Fg, sp).Layout(x); }});
  }); });
  if (dims != nullptr) *dims = d;
  return flipped;
}

Dims radioButton(Ctx& ctx, Clickable& click, bool selected, std::string_view text) {
  const Palette& p = ctx.kit->p;
  const Semantics sem{.role = Role::kRadio, .name = std::string(text),
                      .states = uint16_t(selected ? kStateChecked | kStateSelected : 0)};
  return semantic(ctx, &click, sem, [&](Ctx& sc) { return clickable(sc, click, [&](Ctx& c) {
    return row(c, 8, {[&](Ctx& x) {
                        const int side = x.Dp(kCheckSide);
                        const float r = float(side) / 2;
                        x.ops->Ring({r, r}, r - 1, float(x.Dp(1.5f)), selected ? p.Accent : p.Muted);
                        if (selected) {
                          // The dot has half the circle's radius: a side of 18 gives r = 9 and a
                          // dot from 4.5 to 13.5.
                          const float in = r * 0.5f;
                          x.ops->Ellipse(Rect{r - in, r - in, r + in, r + in}, p.Accent);
                        }
                        return Dims{{side, side}};
                      },
                      [&](Ctx& x) { return label(x, text, p.Fg, 13).Layout(x); }});
  }); });
}

Dims infoRow(Ctx& ctx, std::string_view caption, std::string_view value) {
  const Palette& p = ctx.kit->p;
  Ctx wide = ctx;
  // Forces the row to the full width, so that the value can reach the right edge.
  wide.cs.min.w = wide.cs.max.w;
  return Flex{Axis::kHorizontal, Align::kStart}.Layout(
      wide, {Rigid([&](Ctx& c) { return muted(c, caption).Layout(c); }),
             Rigid([](Ctx& c) { return Spacer(c, 12, 0); }),
             Flexed(1, [&](Ctx& c) {
               // Without this minimum the label could shrink to its text, and the end alignment
               // would have no room to act in.
               c.cs.min.w = c.cs.max.w;
               LabelStyle v = label(c, value, p.Fg, 12);
               v.maxLines = 2;
               v.alignment = TextAlign::kEnd;
               return v.Layout(c);
             })});
}

Dims disabledWidget(Ctx& ctx, const Widget& w) {
  Ctx off = ctx.Blocked();
  return w(off);
}

}  // namespace nolt::ui
