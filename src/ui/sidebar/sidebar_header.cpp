// The compact header of the sidebar: the server filter pill, the status
// filter chips after the search button, and the search field.
#include <algorithm>

#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// Builds the sidebar's header from the filter pill, a wrapping row with the search button and
// status chips, and a search field that appears on demand. The pill, the search button and the
// field's clear button are only drawn here, and their clicks are read by handleSidebarClicks; the
// chips read their own clicks in statusFilterRow. SidebarState holds the search text, the open
// flag and the chosen status, while App holds the server filter. The header also reports the
// pill's bottom, from which sidebar() places the menu.
struct Chip {
  std::string_view id, label;
};
// The id is stored in SidebarState::statusFilter when its chip is clicked, and the empty id
// belongs to the chip for everything. statusFilterRow loops over exactly three entries and pairs
// them with statusChips by index, so a new chip needs changes there too.
constexpr Chip kChips[] = {{"", "Все"}, {"working", "В работе"}, {"pending", "Нужен ответ"}};

}  // namespace

// Draws nothing unless the tag holds the keyboard focus. Callers use it after painting their
// background, since an earlier ring would be covered.
void sidebarFocusRing(Ctx& ctx, const void* tag, Size size, float radius) {
  if (ctx.kit == nullptr || ctx.disabled || ctx.kit->focusTag != tag) return;
  roundedOutline(ctx, size, ctx.kit->p.Accent, ctx.metric.DpF(2), float(ctx.Dp(radius)));
}

// filterMenuTop is written while the pill is laid out, so it is valid only after this returns.
Dims compactSidebarHeader(App& a, Ctx& ctx, int& filterMenuTop) {
  SidebarState& side = sideOf(a);
  return Inset(ctx, Edges{8, 4, 12, 12}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    std::vector<Widget> parts;
    parts.push_back([&](Ctx& x) {
      const auto [online, total] = serverCounts(a);
      std::string name = "Все сервера";
      // A filter whose server is no longer in the list matches nothing, and the pill then falls
      // back to the name for all servers, as it does for an empty filter.
      for (const core::Server& s : a.core.state.Servers) {
        if (!a.serverFilter.empty() && s.ID == a.serverFilter) name = s.Name;
      }
      // Two ints of up to 11 characters and the fixed UTF-8 text need at most 32 bytes and the
      // terminator, so the buffer has room to spare.
      char counts[64];
      std::snprintf(counts, sizeof counts, " · %d из %d", online, total);
      const Dims d = clickable(x, side.filterBtn, [&](Ctx& c) {
        const Dims pill = pillContent(a, c, name + counts, online > 0);
        sidebarFocusRing(c, &side.filterBtn, pill.size, 12);
        describe(c, &side.filterBtn, pill.size,
                 {.role = Role::kButton, .name = "Сервер: " + name,
                  .states = uint16_t(a.filterOpen ? kStateExpanded : kStateCollapsed)});
        return pill;
      });
      // 14 dp is the header's 8 dp inset plus the 6 dp spacer after the pill, so the menu opens
      // where the chip row starts. Changing either distance means changing this sum.
      filterMenuTop = d.size.h + x.Dp(14);
      return Dims{{x.cs.max.w, d.size.h}};
    });
    parts.push_back([](Ctx& x) { return Spacer(x, 0, 6); });
    parts.push_back([&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return statusFilterRow(a, x);
    });
    // Text keeps the field visible even when searchOpen is false, so an active search cannot
    // filter the list unseen.
    if (side.searchOpen || !side.search.Text().empty()) {
      parts.push_back([](Ctx& x) { return Spacer(x, 0, 4); });
      parts.push_back([&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return sidebarSearchField(a, x);
      });
    }
    return column(in, 0, parts);
  });
}

// Shared body of the search button and the chips. The background is painted from the measured
// content, then the content is centred on it and the focus ring goes on top. Selection takes
// precedence over hover and press.
Dims compactSidebarControl(App& a, Ctx& ctx, Clickable& click, bool selected, const Widget& content) {
  const Palette& p = a.th.p;
  return clickable(ctx, click, [&](Ctx& c) {
    const Color bg = selected ? p.Card2 : (click.Hovered(c) || click.Pressed(c)) ? p.Card : p.Panel;
    const recorded inner = recordWidget(c, [&](Ctx& x) { return Inset(x, Edges{6, 6, 4, 4}, content); });
    // The size is the largest of the content, 34 by 32 dp, and the caller's minimum. The search
    // button uses that last term to reach 60 dp.
    const Size sz{std::max({inner.dims.size.w, c.Dp(34), c.cs.min.w}), std::max({inner.dims.size.h, c.Dp(32), c.cs.min.h})};
    c.ops->FillRect(Rect::Of({0, 0}, sz), bg, float(c.Dp(8)));
    inner.Place(c, Point{float((sz.w - inner.dims.size.w) / 2), float((sz.h - inner.dims.size.h) / 2)});
    sidebarFocusRing(c, &click, sz, 8);
    return Dims{sz};
  });
}

Dims sidebarSearchButton(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  // Active follows the same condition that shows the field, so the button stays highlighted for as
  // long as the field is on screen.
  const bool active = side.searchOpen || !side.search.Text().empty();
  TipStyle tip = desktopTip("Открыть поиск чата или проекта");
  tip.above = side.searchOpen;  // the field it opened lies below
  return side.searchTip.Layout(ctx, tip, [&](Ctx& c) {
    c.cs.min.w = std::max(c.cs.min.w, c.Dp(60));
    // Passes false for selected because this button shows its active state through the icon and
    // text colours, not the background.
    const Dims d = compactSidebarControl(a, c, side.searchBtn, false, [&](Ctx& x) {
      x.cs.min = {0, 0};
      return row(x, 4, {[&](Ctx& i) { return iconAt(i, iconMagnifier, 16, active ? p.Accent : p.Muted); },
                        [&](Ctx& i) { return label(i, "Поиск", active ? p.Fg : p.Muted, 11).Layout(i); }});
    });
    describe(c, &side.searchBtn, d.size,
             {.role = Role::kButton, .name = "Поиск", .description = "Открыть поиск чата или проекта",
              .states = uint16_t(active ? kStateSelected : 0)});
    return d;
  });
}

Dims sidebarSearchField(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  // Read before the body is laid out, because focusIfRequested runs in there. A focus that is
  // requested but not yet taken counts as well.
  const bool lit = side.search.Focused() || a.th.focusNext == &side.search;
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  const recorded body = recordWidget(wide, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return surface(c, p.Bg, 10, Edges{1, 1, 10, 1}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          in, {Rigid([&](Ctx& x) { return iconAt(x, iconMagnifier, 16, p.Muted); }),
               Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
               Flexed(1,
                      [&](Ctx& x) {
                        x.cs.min.w = x.cs.max.w;
                        LabelStyle style = label(x, "", p.Fg, 13);
                        LabelStyle hint = style;
                        hint.text = "Найти чат или проект";
                        hint.color = p.Muted;
                        const Widget lay = [&](Ctx& e) { return side.search.Layout(e, style, hint, 0); };
                        // The kit may supply a wrapper that adds a context menu to the editor;
                        // without one the editor is laid out directly.
                        const Dims d = x.kit->editorWithMenu ? x.kit->editorWithMenu(x, side.search, lay) : lay(x);
                        focusIfRequested(x, side.search);
                        describe(x, &side.search, d.size, editorSemantics(side.search, "Поиск чата или проекта"));
                        return d;
                      }),
               Rigid([&](Ctx& x) {
                 return side.searchClearTip.Layout(x, desktopTip("Сбросить поиск и закрыть"), [&](Ctx& t) {
                   // Only drawn here; the handler clears the text, closes the field and moves the
                   // focus.
                   return clickable(t, side.searchClear, [&](Ctx& b) {
                     const int s = b.Dp(34);
                     if (side.searchClear.Hovered(b) || side.searchClear.Pressed(b)) {
                       b.ops->FillRect(Rect::Of({0, 0}, {s, s}), p.Card2, float(b.Dp(8)));
                     }
                     const int is = b.Dp(16);
                     b.ops->PushOffset(Point{float((s - is) / 2), float((s - is) / 2)});
                     DrawIcon(b, iconCross, is, p.Muted);
                     b.ops->PopOffset();
                     sidebarFocusRing(b, &side.searchClear, {s, s}, 8);
                     describe(b, &side.searchClear, {s, s}, {.role = Role::kButton, .name = "Сбросить поиск и закрыть"});
                     return Dims{{s, s}};
                   });
                 });
               })});
    });
  });
  const Size sz = body.dims.size;
  const float border = float(std::max(1, ctx.Dp(1)));
  ctx.ops->FillRect(Rect::Of({0, 0}, sz), lit ? p.Accent : p.Line, float(ctx.Dp(10)));
  ctx.ops->PushOffset(Point{border, border});
  ctx.ops->FillRect(Rect{0, 0, float(sz.w) - 2 * border, float(sz.h) - 2 * border}, p.Bg, float(ctx.Dp(10)) - border);
  ctx.ops->PopOffset();
  body.Place(ctx, {0, 0});
  return body.dims;
}

// Clicks are handled before the chips are built, so the new choice is already highlighted in this
// frame. Clicking the selected chip keeps it selected; the filter is lifted through the first
// chip, whose id is empty.
Dims statusFilterRow(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  for (size_t i = 0; i < 3; ++i) {
    if (side.statusChips[i].Clicks(ctx) > 0) {
      side.statusFilter = std::string(kChips[i].id);
      ctx.Redraw();
    }
  }
  std::vector<Widget> items;
  items.push_back([&](Ctx& x) { return sidebarSearchButton(a, x); });
  for (size_t i = 0; i < 3; ++i) {
    // i is copied because the widget runs in wrapRow, after the loop has finished.
    items.push_back([&, i](Ctx& x) {
      const bool sel = side.statusFilter == kChips[i].id;
      const Dims d = compactSidebarControl(a, x, side.statusChips[i], sel, [&](Ctx& c) {
        // Clears the minimum inherited from the control, so the label keeps its natural size and
        // can be centred.
        c.cs.min = {0, 0};
        LabelStyle l = label(c, kChips[i].label, sel ? p.Fg : p.Muted, 11);
        if (sel) l.face = Face::kBold;
        return l.Layout(c);
      });
      describe(x, &side.statusChips[i], d.size,
               {.role = Role::kSwitch, .name = std::string(kChips[i].label),
                .states = uint16_t(sel ? kStateSelected | kStateChecked : 0)});
      return d;
    });
  }
  return wrapRow(ctx, 4, items);
}

}  // namespace nolt::ui
