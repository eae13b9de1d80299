// The sidebar column: its blocks, the bottom bar, the server filter menu
// layer, the resize handle with its gesture, and the collapse tab.
#include <algorithm>
#include <memory>

#include "base/task.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// Lays out the sidebar column with its bottom bar, places the server menu over it, and handles
// resizing and collapsing. sidebar() first processes clicks, then records the content, during
// which the header reports where the menu should start, and draws the menu last. Resizing is split
// in two: sidebarHandle registers the gesture's area and stores the handle's position, and
// updateSidebarDrag turns the gesture's events into a width in dp. Width and collapsed state
// change in App at once, while the saved settings are updated from tasks.
constexpr float kHandleWidth = 6;
constexpr float kMenuMargin = 12;
// The shift centres the 16 dp tab in its 28 dp click area, as (28 - 16) / 2 = 6, so a change to
// either width needs a new shift.
constexpr float kToggleW = 28, kToggleH = 38, kToggleTop = 14, kTabW = 16, kTabShift = 6;
// The handle's middle stands this far right of the sidebar's edge.
constexpr float kToggleCentre = 3;

}  // namespace

// [SECTION] Drag gesture

std::vector<DragEvent> DragGesture::Events(Ctx& ctx) {
  // Turns raw button events and the current pointer position into press, drag, release and cancel
  // events, positioned relative to the gesture's own area. A disabled context or one without input
  // yields none. If no area carries this tag the origin stays at 0, 0.
  std::vector<DragEvent> out;
  if (ctx.input == nullptr || ctx.disabled) return out;
  Point origin{0, 0};
  for (const ui::Area& area : ctx.input->areas()) {
    if (area.tag == this) origin = {area.rect.x0, area.rect.y0};
  }
  auto rel = [&](Point p) { return Point{p.x - origin.x, p.y - origin.y}; };
  bool released = false;
  for (const PointerEvent& e : ctx.input->TakeButton(this, Button::kPrimary)) {
    if (e.kind == PointerEvent::kPress) {
      dragging = true;
      last = e.pos;
      out.push_back({DragEvent::kPress, rel(e.pos)});
    } else if (e.kind == PointerEvent::kRelease && dragging && e.cancelled) {
      dragging = false;
      released = true;
      out.push_back({DragEvent::kCancel, rel(e.pos)});
    } else if (e.kind == PointerEvent::kRelease && dragging) {
      // A move that arrives together with the release is reported as a drag first, so an owner
      // that acts on release has already seen the final position.
      if (e.pos.x != last.x || e.pos.y != last.y) out.push_back({DragEvent::kDrag, rel(e.pos)});
      dragging = false;
      released = true;
      out.push_back({DragEvent::kRelease, rel(e.pos)});
    }
  }
  // Movement is polled from the pointer, so this adds at most one drag per frame and none when the
  // pointer stands still. If the button is no longer held though no release was delivered, the
  // gesture ends as cancelled instead of staying stuck in dragging.
  if (dragging && !released) {
    const Point p = ctx.input->pointer();
    if (!ctx.input->Pressed(this)) {
      dragging = false;
      out.push_back({DragEvent::kCancel, rel(p)});
    } else if (p.x != last.x || p.y != last.y) {
      last = p;
      out.push_back({DragEvent::kDrag, rel(p)});
    }
  }
  return out;
}

// The object's address is the area's tag and Events looks it up by that address, so a DragGesture
// must stay at the same place in memory between frames.
void DragGesture::Area(Ctx& ctx, Size size, Cursor cursor, bool pass_through) {
  ctx.ops->AddArea(Rect::Of({0, 0}, size), this,
                   uint8_t((pass_through ? kAreaPassThrough : 0) | (ctx.disabled ? kAreaDisabled : 0)), cursor);
}

// Widens only the reported size to the available width; the widget is drawn as it chose and its
// baseline is kept.
Dims fullWidth(Ctx& ctx, const Widget& w) {
  const Dims d = w(ctx);
  return Dims{{std::max(d.size.w, ctx.cs.max.w), d.size.h}, d.baseline};
}

Dims iconAt(Ctx& ctx, const Icon& ic, float side, Color c) {
  const int s = ctx.Dp(side);
  DrawIcon(ctx, ic, s, c);
  return Dims{{s, s}};
}

// [SECTION] The column

Dims sidebar(App& a, Ctx& ctx) {
  const Palette& p = a.th.p;
  // Works on a copy, so the exact size needed for the background does not leak into the
  // constraints used below.
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  fill(full, p.Panel);
  handleSidebarClicks(a, ctx);
  int menu_top = 0;
  const Size box = ctx.cs.max;
  // Laying out the content writes menu_top, so this has to run before the menu is placed.
  const recorded content = recordWidget(ctx, [&](Ctx& c) {
    c.cs.min = {0, 0};
    return sidebarContent(a, c, menu_top);
  });
  content.Place(ctx, {0, 0});
  if (a.filterOpen) {
    const int m = ctx.Dp(kMenuMargin);
    const int w = std::max(0, box.w - 2 * m);
    // The clip that follows is given in shifted coordinates. With a box 300 wide and a 12 px
    // margin it runs from -12 to 288, which is 0 to 300 in the sidebar's own coordinates.
    ctx.ops->PushOffset(Point{float(m), float(menu_top)});
    // Within the sidebar, with room for the panel's shadow at the sides.
    ctx.ops->PushClip(Rect{float(-m), float(-menu_top), float(box.w - m), float(box.h - menu_top)});
    // The width is fixed and the height practically unbounded, so the panel takes the height of
    // its rows and the clip cuts whatever passes the sidebar's bottom.
    Ctx mc = ctx.With(Constraints{{w, 0}, {w, 1 << 20}});
    filterMenu(a, mc);
    ctx.ops->PopClip();
    ctx.ops->PopOffset();
  }
  return Dims{box};
}

// Stacks the header, the list and the bottom bar with lines between them. filterMenuTop is an
// output, filled in while the header is laid out. The bar's buttons are only drawn here;
// handleSidebarClicks reads their clicks.
Dims sidebarContent(App& a, Ctx& ctx, int& filterMenuTop) {
  const Palette& p = a.th.p;
  Ctx c = ctx;
  c.cs.min = c.cs.max;
  return Flex{Axis::kVertical}.Layout(
      c, {Rigid([&](Ctx& x) {
            x.cs.min.w = x.cs.max.w;
            return compactSidebarHeader(a, x, filterMenuTop);
          }),
          Rigid([&](Ctx& x) { return hline(x, p.Line); }),
          Flexed(1, [&](Ctx& x) {
            // sidebarChats sizes itself from the maximum, so the list block is made to fill all
            // the height it is given.
            x.cs.min = x.cs.max;
            return sidebarChats(a, x);
          }),
          Rigid([&](Ctx& x) { return hline(x, p.Line); }),
          Rigid([&](Ctx& x) {
            SidebarState& side = sideOf(a);
            const auto [online, total] = serverCounts(a);
            // One online server is enough for green: 2/5 is green and 0/5 is muted.
            const Color state = online > 0 ? p.Green : p.Muted;
            // The hook is optional; without it there are no warnings and the limits icon stays
            // muted.
            const size_t warnings = side.hooks.limitWarnings ? side.hooks.limitWarnings() : 0;
            return Inset(x, Edges{6, 8, 8, 8}, [&](Ctx& in) {
              in.cs.min.w = in.cs.max.w;
              return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                  in, {Rigid([&](Ctx& b) {
                         return clickable(b, side.serversBtn, [&](Ctx& cc) {
                           return semantic(cc, &side.serversBtn, {.name = "Серверы", .description = "Серверы"},
                                           [&](Ctx& sc) { return Inset(sc, Edges::All(8), [&](Ctx& r) {
                             return row(r, 7,
                                        {[&](Ctx& i) { return iconAt(i, iconServerStack, 18, p.Muted); },
                                         [&](Ctx& i) { return dot(i, state, 6); },
                                         [&](Ctx& i) {
                                           return label(i, std::to_string(online) + "/" + std::to_string(total),
                                                        state, 12)
                                               .Layout(i);
                                         }});
                           }); });
                         });
                       }),
                       Flexed(1, [](Ctx& f) { return Dims{{f.cs.max.w, 0}}; }),
                       Rigid([&](Ctx& b) {
                         // The tip's area wraps the click area, so a hover reaches both.
                         return taskIconButton(b, side.executorsNavTip, side.executorsBtn, iconLaptop, "Исполнители",
                                               true);
                       }),
                       Rigid([&](Ctx& b) {
                         return semantic(b, &side.limitsBtn, {.name = "Лимиты", .description = "Лимиты"}, [&](Ctx& x) {
                           return iconBtn(x, side.limitsBtn, iconBarChart, warnings > 0 ? p.Amber : p.Muted);
                         });
                       }),
                       Rigid([](Ctx& b) { return Spacer(b, 4, 0); }),
                       Rigid([&](Ctx& b) {
                         return semantic(b, &side.settingsBtn, {.name = "Настройки", .description = "Настройки"},
                                         [&](Ctx& x) { return iconBtn(x, side.settingsBtn, iconGear, p.Muted); });
                       })});
            });
          })});
}

// [SECTION] Resize handle and gesture

Dims sidebarHandle(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const int w = ctx.Dp(kHandleWidth);
  const int h = ctx.cs.max.h;
  side.sidebarDrag.Area(ctx, {w, h}, Cursor::kResizeH);
  // Drag events are relative to the handle, which moves with the sidebar. updateSidebarDrag adds
  // this offset to get positions that do not shift as the width changes.
  side.handleOriginPx = float(ctx.Dp(float(a.sidebarW)));
  const float x = float(w / 2);
  ctx.ops->FillRect(Rect{x, 0, x + 1, float(h)}, side.sidebarDrag.dragging ? a.th.p.Accent : a.th.p.Line);
  return Dims{{w, h}};
}

// Takes and returns dp. The lower bound is applied first, then the cap of 60 % of the body: a
// start of 300 moved by 400 in a body of 1000 gives 700, cut to 600, provided the minimum is below
// that cap.
int sidebarDragWidth(int startW, int dxDp, int bodyDp) {
  const int cap = bodyDp * 6 / 10;
  const int d = std::max(startW + dxDp, kMinSidebarWidth);
  // Where 60 % of the body is no more than the minimum width there is no
  // upper bound at all.
  return cap > kMinSidebarWidth ? std::min(d, cap) : d;
}

void updateSidebarDrag(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  // A scale that is zero or negative is replaced by 1, which keeps the divisions below valid.
  const float px_per_dp = ctx.metric.pxPerDp > 0 ? ctx.metric.pxPerDp : 1;
  const int body_dp = int(float(ctx.cs.max.w) / px_per_dp);
  for (const DragEvent& e : side.sidebarDrag.Events(ctx)) {
    switch (e.kind) {
      case DragEvent::kPress:
        side.dragStartW = a.sidebarW;
        // Stored in body pixels. At 2 px per dp and a width of 300 the handle starts at 600, so a
        // press at 4 stores 604. A drag to 44 gives (644 - 604) / 2 = 20 and a width of 320. With
        // the handle then at 640 the resting pointer reads 4, and the sum is still 644.
        side.dragStartX = e.pos.x + side.handleOriginPx;
        break;
      case DragEvent::kDrag: {
        const int dx = int((e.pos.x + side.handleOriginPx - side.dragStartX) / px_per_dp);
        a.sidebarW = sidebarDragWidth(side.dragStartW, dx, body_dp);
        ctx.Redraw();
        break;
      }
      case DragEvent::kRelease:
      case DragEvent::kCancel: {
        // The width is saved once, when the gesture ends, and not on each move. A cancelled drag
        // keeps and saves the width reached so far.
        const int w = a.sidebarW;
        core::Core* c = &a.core;
        sidebarGo(a, [c, w] { c->UpdateSettings([w](core::Settings& s) { s.SidebarWidth = w; }); });
        ctx.Redraw();
        break;
      }
    }
  }
}

// [SECTION] Collapse tab

void updateSidebarToggle(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const int clicks = side.sidebarToggle.Clicks(ctx);
  // Every click flips the state, so two clicks in one frame cancel out on screen. Each task
  // carries its own copy of the value.
  for (int i = 0; i < clicks; ++i) {
    a.sidebarCollapsed = !a.sidebarCollapsed;
    const bool v = a.sidebarCollapsed;
    core::Core* c = &a.core;
    sidebarGo(a, [c, v] { c->UpdateSettings([v](core::Settings& s) { s.SidebarCollapsed = v; }); });
  }
  if (clicks > 0) ctx.Redraw();
}

Dims sidebarToggleLayer(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const int w = ctx.Dp(kToggleW), h = ctx.Dp(kToggleH);
  // Centres the click area on the middle of the handle: at 1 px per dp and a width of 300, x is
  // 300 + 3 - 14 = 289, and the tab drawn 6 further in spans 295 to 311 around 303. When collapsed
  // it sits at the left edge.
  int x = a.sidebarCollapsed ? 0 : ctx.Dp(float(a.sidebarW)) + ctx.Dp(kToggleCentre) - ctx.Dp(kToggleW) / 2;
  // The left bound is applied last, so x stays at 0 even when the window is narrower than the tab.
  x = std::max(0, std::min(x, ctx.cs.max.w - w));
  ctx.ops->PushOffset(Point{float(x), float(ctx.Dp(kToggleTop))});
  Ctx c = ctx.With(Constraints::Exact({w, h}));
  describe(c, &side.sidebarToggle, {w, h},
           {.role = Role::kButton,
            .name = a.sidebarCollapsed ? "Показать диалоги" : "Свернуть диалоги",
            .description = a.sidebarCollapsed ? "Показать диалоги" : "Свернуть диалоги",
            .states = uint16_t(a.sidebarCollapsed ? kStateCollapsed : kStateExpanded)});
  clickable(c, side.sidebarToggle, [&](Ctx& in) {
    const int tab_x = a.sidebarCollapsed ? 0 : in.Dp(kTabShift);
    const int tw = in.Dp(kTabW);
    const float r = float(in.Dp(4));
    // The border: the tab in Line, then its face 1 dp inside.
    const float b = float(std::max(1, in.Dp(1)));
    in.ops->FillRect(Rect{float(tab_x), 0, float(tab_x + tw), float(h)}, p.Line, r);
    in.ops->FillRect(Rect{float(tab_x) + b, b, float(tab_x + tw) - b, float(h) - b},
                     side.sidebarToggle.Hovered(in) ? p.Card2 : p.Panel, std::max(0.f, r - b));
    const int icon_side = in.Dp(12);
    in.ops->PushOffset(Point{float(tab_x + (tw - icon_side) / 2), float((h - icon_side) / 2)});
    DrawIcon(in, a.sidebarCollapsed ? iconChevronRight : iconChevronLeft, icon_side, p.Muted);
    in.ops->PopOffset();
    return Dims{{w, h}};
  });
  ctx.ops->PopOffset();
  // Reports only the minimum size, because the tab lies over other content and should not claim
  // room of its own.
  return Dims{ctx.cs.min};
}

}  // namespace nolt::ui
