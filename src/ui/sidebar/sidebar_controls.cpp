// The controls that steer the sidebar and the main area: the list block with
// the floating new-chat button, the server filter pill and menu, the
// navigation row, and the click handler of every sidebar control.
#include <algorithm>

#include "base/task.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// Draws the list block with its floating button, the server filter pill and its menu, and turns
// clicks on the sidebar's buttons into state changes. The drawing functions lay out Clickable
// objects kept in SidebarState but do not act on them. handleSidebarClicks reads those clicks and
// writes the outcome to App and SidebarState, which the drawing functions read back. sidebar()
// runs the handler before it lays out the column, so a click shows in the same frame that handles
// it.
constexpr float kNewChatSide = 48;
constexpr Color kBadgeInk = rgb(0x1A1A1A);

// A server with no entry in hosts, or with a null one, counts as offline, so callers may pass the
// ID of any configured server.
bool online(const App& a, std::string_view id) {
  auto it = a.core.hosts.find(id);
  return it != a.core.hosts.end() && it->second && it->second->Status == core::HostOnline;
}

}  // namespace

// Returns {online, configured}. The walk is over the configured servers, so a host without a
// configured server adds to neither number: three servers with one online give {1, 3}.
std::pair<int, int> serverCounts(const App& a) {
  int n = 0;
  for (const core::Server& s : a.core.state.Servers) n += online(a, s.ID) ? 1 : 0;
  return {n, int(a.core.state.Servers.size())};
}

// [SECTION] List block and the new-chat button

Dims sidebarChats(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const Size box = ctx.cs.max;
  Ctx body = ctx.With(Constraints::Exact(box));
  Inset(body, Edges{6, 6, 8, 8}, [&](Ctx& in) {
    in.cs.min = in.cs.max;
    return sidebarBody(a, in);
  });
  const int side_px = ctx.Dp(kNewChatSide);
  // Puts the button 16 dp from the right and bottom edges. It is drawn after the list, so it
  // floats above the rows.
  ctx.ops->PushOffset(Point{float(box.w - ctx.Dp(16) - side_px), float(box.h - ctx.Dp(16) - side_px)});
  Ctx bc = ctx.With(Constraints::Exact({side_px, side_px}));
  newChatButton(a, bc);
  ctx.ops->PopOffset();
  // The tip ends 8 dp left of the button, since 72 is the 16 dp margin plus the 48 dp side plus 8.
  // At 1 px per dp in a box 300 wide the button spans 236 to 284 and the tip ends at 228. It is
  // recorded first because its position depends on its measured size.
  if (side.newChatTip.Visible(side.newTaskBtn.Hovered(ctx), ctx)) {
    const recorded tip = recordWidget(ctx, [&](Ctx& c) {
      return surface(c, p.Card2, 8, Edges{6, 6, 8, 8}, [&](Ctx& t) { return label(t, "Новый чат", p.Fg, 12).Layout(t); });
    });
    tip.Place(ctx, Point{float(box.w - ctx.Dp(72) - tip.dims.size.w), float(box.h - ctx.Dp(26) - tip.dims.size.h)});
  }
  return Dims{box};
}

Dims newChatButton(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const int s = ctx.Dp(kNewChatSide);
  describe(ctx, &side.newTaskBtn, {s, s}, {.role = Role::kButton, .name = "Новый чат", .description = "Новый чат"});
  return clickable(ctx, side.newTaskBtn, [&](Ctx& c) {
    Color bg = p.Accent;
    // Hover, press and keyboard focus share one tint: seven parts Accent to one part AccentInk,
    // per channel. Accent 80 with ink 240 gives (240 + 560) / 8 = 100. The sums are computed as
    // int, so they cannot wrap before the division.
    if (side.newTaskBtn.Hovered(c) || side.newTaskBtn.Pressed(c) || c.kit->focusTag == &side.newTaskBtn) {
      bg = Color{uint8_t((p.AccentInk.r + 7 * p.Accent.r) / 8), uint8_t((p.AccentInk.g + 7 * p.Accent.g) / 8),
                 uint8_t((p.AccentInk.b + 7 * p.Accent.b) / 8), p.Accent.a};
    }
    c.ops->FillRect(Rect::Of({0, 0}, {s, s}), bg, float(c.Dp(14)));
    const int in = c.Dp(12);
    c.ops->PushOffset(Point{float(in), float(in)});
    DrawIcon(c, iconPlus, s - 2 * in, p.AccentInk);
    c.ops->PopOffset();
    return Dims{{s, s}};
  });
}

// [SECTION] Server filter

Dims pillContent(App& a, Ctx& ctx, std::string_view text, bool is_online) {
  const Palette& p = a.th.p;
  // The content is recorded before anything is painted, because the background beneath it needs
  // the measured size and its radius is half the measured height.
  const recorded content = recordWidget(ctx, [&](Ctx& c) {
    return Inset(c, Edges{5, 5, 10, 10}, [&](Ctx& in) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          in, {Rigid([&](Ctx& x) { return dot(x, is_online ? p.Green : p.Red, 7); }),
               Rigid([](Ctx& x) { return Spacer(x, 6, 0); }),
               Flexed(1,
                      [&](Ctx& x) {
                        LabelStyle l = label(x, text, p.Fg, 12);
                        l.maxLines = 1;
                        // Dropping the minimum width lets a short name stay narrow, while maxLines
                        // holds a long one to a single line.
                        x.cs.min.w = 0;
                        return l.Layout(x);
                      }),
               Rigid([](Ctx& x) { return Spacer(x, 4, 0); }),
               Rigid([&](Ctx& x) { return iconAt(x, iconChevronDown, 14, p.Muted); })});
    });
  });
  const Size sz = content.dims.size;
  const float r = float(sz.h) / 2;
  ctx.ops->FillRect(Rect::Of({0, 0}, sz), p.Line, r);
  ctx.ops->FillRect(Rect{0, 0, float(sz.w - 1), float(sz.h - 1)}, p.Panel, r);
  content.Place(ctx, {0, 0});
  return content.dims;
}

Dims filterMenu(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  // Item 0 is the row for all servers and item i + 1 belongs to server i, so three servers need
  // four items. The pool grows here and does not shrink, so items past the last server can remain;
  // handleSidebarClicks must use the same numbering.
  const auto& servers = a.core.state.Servers;
  while (side.filterItems.size() < servers.size() + 1) side.filterItems.emplace_back();
  return popoverPanel(ctx, side.filterPanel, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    std::vector<Widget> rows;
    rows.push_back([&](Ctx& x) {
      return nav(a, x, side.filterItems[0], iconSquareList, "Все сервера", "", a.serverFilter.empty());
    });
    for (size_t i = 0; i < servers.size(); ++i) {
      // i is captured by value because the rows run in column(), after this loop has ended.
      rows.push_back([&, i](Ctx& x) {
        const core::Server& s = servers[i];
        return nav(a, x, side.filterItems[i + 1], online(a, s.ID) ? iconCloudCheck : iconCloudSlash, s.Name, "",
                   a.serverFilter == s.ID);
      });
    }
    return column(c, 1, rows);
  });
}

// Lays out one menu row of icon, text and optional badge, stretched to the full width. The content
// is recorded first, so that the selection or hover background can be sized from it and painted
// beneath.
Dims nav(App& a, Ctx& ctx, Clickable& button, const Icon& ic, std::string_view text, std::string_view badge,
         bool active) {
  const Palette& p = a.th.p;
  return clickable(ctx, button, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    const recorded content = recordWidget(c, [&](Ctx& r) {
      r.cs.min.w = r.cs.max.w;
      return Inset(r, Edges{7, 7, 10, 10}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            in, {Rigid([&](Ctx& x) { return iconAt(x, ic, 16, p.Muted); }),
                 Rigid([](Ctx& x) { return Spacer(x, 10, 0); }),
                 Flexed(1,
                        [&](Ctx& x) {
                          // The label may shrink below its natural width, and fullWidth then
                          // reports all of the space, which keeps the badge at the right edge.
                          x.cs.min.w = 0;
                          return fullWidth(x, label(x, text, p.Fg, 13));
                        }),
                 Rigid([&](Ctx& x) {
                   if (badge.empty()) return Dims{};
                   return surface(x, p.Amber, 8, Edges{1, 1, 5, 5},
                                  [&](Ctx& t) { return medium(t, badge, kBadgeInk, 10).Layout(t); });
                 })});
      });
    });
    const Size sz{std::max(content.dims.size.w, c.cs.max.w), content.dims.size.h};
    // The badge joins the spoken name, so text "A" with badge "3" is announced as "A 3".
    describe(c, &button, sz,
             {.role = Role::kButton, .name = badge.empty() ? std::string(text) : std::string(text) + " " + std::string(badge),
              .states = uint16_t(active ? kStateSelected : 0)});
    // Selection wins over hover, so the active row does not change colour under the pointer.
    if (active) {
      c.ops->FillRect(Rect::Of({0, 0}, sz), p.Card2, float(c.Dp(9)));
    } else if (button.Hovered(c)) {
      c.ops->FillRect(Rect::Of({0, 0}, sz), p.Card, float(c.Dp(9)));
    }
    content.Place(c, {0, 0});
    return Dims{sz, content.dims.baseline};
  });
}

// [SECTION] Clicks

void handleSidebarClicks(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  bool any = false;
  // 1.
  if (side.searchBtn.Clicks(ctx) > 0) {
    // The field is laid out only while searchOpen is set or it holds text, so focus is requested
    // through focusNext and taken when sidebarSearchField runs.
    side.searchOpen = true;
    a.th.focusNext = &side.search;
    any = true;
  }
  // 2.
  if (side.searchClear.Clicks(ctx) > 0) {
    // The text must go as well as the flag, since the header keeps the field visible while any
    // text is left. The pending focus and the open menu are dropped because the field they point
    // to disappears, and focus moves to the search button, which stays on screen.
    side.search.SetText("");
    side.searchOpen = false;
    if (a.th.focusNext == &side.search) a.th.focusNext = nullptr;
    if (a.editorMenu == &side.search) a.editorMenu = nullptr;
    side.search.Blur();
    a.th.focusTag = &side.searchBtn;
    any = true;
  }
  // 3.
  if (side.remindersNav.Clicked(ctx)) {
    a.newTaskOpen = false;
    a.screen = std::string(kScreenReminders);
    // The task holds a plain pointer, so App has to outlive it.
    App* app = &a;
    sidebarGo(a, [app] { refreshReminders(*app); });
    any = true;
  }
  // 4.
  if (side.filterBtn.Clicked(ctx)) {
    a.filterOpen = !a.filterOpen;
    any = true;
  }
  // 5.
  for (size_t i = 0; i < side.filterItems.size(); ++i) {
    if (!side.filterItems[i].Clicked(ctx)) continue;
    // Item 0 clears the filter and item i selects server i - 1. A leftover item past the last
    // server leaves the filter as it was and just closes the menu.
    if (i == 0) {
      a.serverFilter.clear();
    } else if (i <= a.core.state.Servers.size()) {
      a.serverFilter = a.core.state.Servers[i - 1].ID;
    }
    a.filterOpen = false;
    any = true;
  }
  // 6.
  if (side.newTaskBtn.Clicked(ctx)) {
    a.newTaskOpen = !a.newTaskOpen;
    if (a.newTaskOpen) a.th.focusNext = a.focusNext = &a.composer;
    newTaskState(a).defaultLoadServer.clear();  // a new default-model load may start
    a.modelOpen = false;
    a.newTaskErr.clear();
    // Preselects a server only when none is chosen: the filtered one if a filter is set, otherwise
    // the first in the list. With no servers the choice stays empty.
    if (a.newTaskSrv.empty() && !a.core.state.Servers.empty()) {
      a.newTaskSrv = !a.serverFilter.empty() ? a.serverFilter : a.core.state.Servers.front().ID;
    }
    any = true;
  }
  // 7 to 11.
  auto go = [&](Clickable& b, std::string_view screen) {
    // Returns true only when the button was clicked, which lets the limits button add its own work
    // after the screen switch.
    if (!b.Clicked(ctx)) return false;
    a.newTaskOpen = false;
    a.screen = std::string(screen);
    any = true;
    return true;
  };
  go(side.respondBtn, kScreenRespond);
  go(side.executorsBtn, kScreenExecutors);
  go(side.serversBtn, kScreenServers);
  // The screen opens even when no hook is set. The hook and the filter are copied into the task,
  // so it does not read SidebarState or App later.
  if (go(side.limitsBtn, kScreenLimits) && side.hooks.limits) {
    auto limits = side.hooks.limits;
    sidebarGo(a, [limits, filter = a.serverFilter] { limits(filter, false); });
  }
  go(side.settingsBtn, kScreenSettings);
  if (any) ctx.Redraw();
}

}  // namespace nolt::ui
