// The list body: the entries of the list model in a list that lays out only
// its visible elements, kept in place by the entry at its top; the section
// headers and their collapse switches.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "base/task.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// Pixels one wheel notch scrolls (dp).
constexpr float kWheelStep = 48;
// In dp. kBarSpace is both the gap between the indicator and the right edge and the gap left free
// at each end of its track.
constexpr float kBarWidth = 6, kBarRadius = 3, kBarMinLength = 24, kBarSpace = 2;
constexpr float kSectionMinHeight = 38;
constexpr float kNewChatSpace = 64;
// Elements looked at beyond each edge for one that the focus can move into.
constexpr size_t kReachRows = 4;

// Lays out elements from the first visible one until the box is full;
// scrolls by the wheel first, then, with reveal, just far enough that the
// element of that index ends inside the box (it keeps its top in view when
// it is taller than the box). item(ctx, index, top) draws one element; top
// is NaN while an element is only measured. Each placing pass starts with
// on_pass.
Dims virtualList(Ctx& ctx, SidebarListState& list, size_t n,
                 const std::function<Dims(Ctx&, size_t, float)>& item, const std::function<void()>& on_pass,
                 std::optional<size_t> reveal) {
  const Size box = ctx.cs.max;
  // Each element gets exactly the box's width and practically unlimited height, so it takes its
  // natural height and its measured size does not depend on where it lies.
  Ctx c = ctx.With(Constraints{{box.w, 0}, {box.w, 1 << 24}});
  c.cs.min.w = box.w;
  // Lays the element out just for its height and drops the recording, so an element that is
  // measured and then shown runs item twice. The NaN top tells item that this run has no position.
  auto measure = [&](size_t i) {
    return Record(c, [&](Ctx& x) { return item(x, i, std::numeric_limits<float>::quiet_NaN()); }).dims.size.h;
  };
  // An empty list forgets its position and returns before fill, so on_pass does not run. The
  // return also keeps n - 1 below from wrapping around.
  if (n == 0) {
    list = {};
    return Dims{box};
  }
  // The entries may have become fewer since the last frame, so the stored index is checked before
  // anything is measured with it.
  list.first = std::min(list.first, n - 1);
  float delta = 0;
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&list)) {
      // A wheel turned away from the user (positive) scrolls up.
      if (e.kind == PointerEvent::kScroll) delta -= e.scroll_y * ctx.metric.DpF(kWheelStep);
    }
  }
  // The offset may now be negative or larger than the first element; normalise turns it back into
  // an index and a remainder.
  list.offset += delta;
  // Normalise: the offset lies within the first element.
  const auto normalise = [&] {
    // Scrolling up walks back over one element at a time. With first 3, offset -10 and element 2
    // being 38 high, first becomes 2 and offset 28.
    while (list.offset < 0 && list.first > 0) {
      --list.first;
      list.offset += float(measure(list.first));
    }
    // At the very first element there is nothing more to walk back over, so the rest of the scroll
    // is dropped.
    if (list.offset < 0) list.offset = 0;
    // Scrolling down drops elements that lie wholly above the box. The loop stops at the last
    // element, where the offset may still exceed its height; settle pulls that back.
    while (list.first + 1 < n) {
      const float h = float(measure(list.first));
      if (list.offset < h) break;
      list.offset -= h;
      ++list.first;
    }
  };
  normalise();
  // Scrolls to an element by changing only first and offset; the caller has to fill again. One
  // above the first visible element goes straight to the top. For one further down, everything
  // between is measured, so the cost grows with the distance.
  const auto bring = [&](size_t at) {
    if (at < list.first) {
      list.first = at;
      list.offset = 0;
    } else {
      float top = -list.offset;
      for (size_t i = list.first; i < at; ++i) top += float(measure(i));
      const float h = float(measure(at));
      const float below = top + h - float(box.h);
      // The smaller value wins so that a tall element is not pushed past the top edge. In a box of
      // 300, an element at 280 that is 50 high moves the list by 30; one at 100 that is 400 high
      // moves it by 100, not 200, and then starts at the top.
      if (below > 0) list.offset += std::min(below, top);
      normalise();
    }
  };
  if (reveal && *reveal < n) bring(*reveal);
  // Lay out what is visible; pull back when the end leaves room below.
  std::vector<std::pair<size_t, Recording>> shown;
  // Records elements downwards from the first until the box is full and returns where the last one
  // ends. It may run several times in a frame, so it drops the previous pass's recordings first,
  // and on_pass lets the caller drop the positions that pass reported.
  auto fill = [&] {
    shown.clear();
    on_pass();
    float y = -list.offset;
    for (size_t i = list.first; i < n && y < float(box.h); ++i) {
      const float top = y;
      Recording r = Record(c, [&](Ctx& x) { return item(x, i, top); });
      y += float(r.dims.size.h);
      shown.emplace_back(i, std::move(r));
    }
    return y;
  };
  // Fills the box, and when the elements end too early, moves the list down and fills once more.
  // This is needed after scrolling past the end, after entries went away or when the box grew.
  const auto settle = [&] {
    float end = fill();
    if (end < float(box.h) && (list.first > 0 || list.offset > 0)) {
      float room = float(box.h) - end;
      // Uses up the offset first, then steps back one element at a time. With a box of 300, an end
      // at 250, offset 20 and a previous element 40 high, room goes from 50 to 30, the offset
      // becomes 40 and then 10, and room is 0. A list shorter than the box ends at first 0 and
      // offset 0.
      while (room > 0 && (list.first > 0 || list.offset > 0)) {
        if (list.offset > 0) {
          const float take = std::min(room, list.offset);
          list.offset -= take;
          room -= take;
          continue;
        }
        --list.first;
        // Stepping back while setting the offset to that element's full height leaves the view
        // where it was; the next round then takes the room from this offset.
        list.offset = float(measure(list.first));
      }
      end = fill();
    }
    return end;
  };
  float end = settle();
  // The elements next to the visible ones, up to one that Tab can reach on
  // each side: their nodes are placed out of view, so the keyboard focus
  // moves on into them; the element holding the focus is brought into view.
  const void* focus = ctx.kit != nullptr && !ctx.disabled ? ctx.kit->focusTag : nullptr;
  std::vector<std::pair<size_t, Recording>> before, after;
  const auto reachable = [&](const Recording& r) {
    // The i0 of the macro op gives the index where its recording ends, so the span covers this
    // element's ops alone. A node op with the low bit of i1 set counts as one that Tab can reach.
    for (const Op& op : std::span(ctx.ops->ops()).subspan(size_t(r.macro), size_t(ctx.ops->ops()[r.macro].i0 - r.macro))) {
      if (op.kind == OpKind::kNode && (op.i1 & 1) != 0) return true;
    }
    return false;
  };
  const auto neighbours = [&] {
    before.clear();
    after.clear();
    // Collects from the nearest element outwards, so before is in reverse list order. The
    // decrement inside the condition ends the loop at index 0 without the unsigned index wrapping.
    for (size_t i = list.first; i-- > 0 && before.size() < kReachRows;) {
      before.emplace_back(i, Record(c, [&](Ctx& x) { return item(x, i, std::numeric_limits<float>::quiet_NaN()); }));
      if (reachable(before.back().second)) break;
    }
    const size_t next = shown.empty() ? n : shown.back().first + 1;
    for (size_t i = next; i < n && after.size() < kReachRows; ++i) {
      after.emplace_back(i, Record(c, [&](Ctx& x) { return item(x, i, std::numeric_limits<float>::quiet_NaN()); }));
      if (reachable(after.back().second)) break;
    }
  };
  neighbours();
  if (focus != nullptr) {
    // The index of the element with the focus, if it lies beyond an edge or is cut by one. An
    // element that is wholly visible leaves this empty, so the list does not move while the focus
    // stays in view.
    std::optional<size_t> held;
    for (const auto* side : {&before, &after}) {
      for (const auto& [i, r] : *side) {
        if (ctx.ops->Holds(r.macro, focus)) held = i;
      }
    }
    float y = -list.offset;
    for (const auto& [i, r] : shown) {
      const bool cut = y < 0 || y + float(r.dims.size.h) > float(box.h);
      if (cut && ctx.ops->Holds(r.macro, focus)) held = i;
      y += float(r.dims.size.h);
    }
    // Bringing the element in changes which elements are visible, so both the shown recordings and
    // the neighbours must be made again; the old ones would be placed at the wrong positions.
    if (held) {
      bring(*held);
      end = settle();
      neighbours();
    }
  }
  (void)end;
  ctx.ops->PushClip(Rect::Of({0, 0}, box));
  float y = -list.offset;
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    y -= float(it->second.dims.size.h);
    ctx.ops->CallNodes(it->second.macro, {0, y});
  }
  // Back to the top of the first visible element. After this loop y is the end of the shown
  // elements, which is where the ones after them continue.
  y = -list.offset;
  float seen = 0;
  for (const auto& [i, r] : shown) {
    Place(ctx, r, {0, y});
    y += float(r.dims.size.h);
    seen += float(r.dims.size.h);
  }
  for (const auto& [i, r] : after) {
    ctx.ops->CallNodes(r.macro, {0, y});
    y += float(r.dims.size.h);
  }
  // The scroll indicator, sized by the average height of what is shown.
  list.avgHeight = shown.empty() ? 0 : seen / float(shown.size());
  const float total = list.avgHeight * float(n);
  // The extra pixel keeps rounding from showing an indicator for a list that just fits.
  if (total > float(box.h) + 1 && list.avgHeight > 0) {
    const float pos = list.avgHeight * float(list.first) + list.offset;
    const float space = ctx.metric.DpF(kBarSpace);
    const float track = float(box.h) - 2 * space;
    // The length is the visible share of the track, but not below the minimum and not above the
    // track. With 1 px per dp, 100 entries of 40 in a box of 400 give a total of 4000, a track of
    // 396 and a length of 39.6; at entry 45 the position is 1800 of 3600, so the top is 2 + 356.4
    // / 2 = 180.2.
    const float len = std::min(track, std::max(ctx.metric.DpF(kBarMinLength), track * float(box.h) / total));
    const float top = space + (track - len) * std::clamp(pos / std::max(1.f, total - float(box.h)), 0.f, 1.f);
    const float w = ctx.metric.DpF(kBarWidth);
    const bool hovered = ctx.input != nullptr && ctx.input->Hovered(&list);
    ctx.ops->FillRect(Rect{float(box.w) - w - space, top, float(box.w) - space, top + len},
                      ctx.kit->p.Fg.WithAlpha(hovered ? 200 : 150), ctx.metric.DpF(kBarRadius));
  }
  ctx.ops->PopClip();
  // This area carries the same tag that Take and Hovered ask for above, so without it the list
  // would get no wheel events. It lets the pointer through to the rows, which have areas of their
  // own.
  ctx.ops->AddArea(Rect::Of({0, 0}, box), &list, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return Dims{box};
}

Dims note(Ctx& ctx, std::string_view text, Color c, Edges e, bool wrap) {
  return Inset(ctx, e, [&](Ctx& x) {
    LabelStyle l = label(x, text, c, 12);
    l.wrap = wrap;
    if (!wrap) l.maxLines = 1;
    return l.Layout(x);
  });
}

}  // namespace

// Flips the section twice: at once in a.collapsed, for the next drawing, and on a task in the
// stored settings. Each side flips its own copy instead of writing a common value, so they agree
// only as long as they agreed before. The task keeps a copy of key, since the caller's string may
// be gone by then.
void toggleSidebarGroup(App& a, const std::string& key) {
  if (!a.collapsed.erase(key)) a.collapsed.insert(key);
  core::Core* c = &a.core;
  sidebarGo(a, [c, key] {
    c->UpdateSettings([&key](core::Settings& s) {
      auto& groups = s.CollapsedGroups;
      if (auto it = std::find(groups.begin(), groups.end(), key); it != groups.end()) {
        groups.erase(it);
      } else {
        groups.push_back(key);
      }
    });
  });
}

// Applies every click since the last call, so two clicks in one frame cancel out. It has to run
// before the list model is fetched, so that the same frame already shows the new state.
void updateSectionToggles(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const std::pair<Clickable*, std::string_view> sections[] = {{&side.pinnedSectionBtn, kSectionPinned},
                                                              {&side.projectsSectionBtn, kSectionProjects},
                                                              {&side.recentSectionBtn, kSectionRecent}};
  for (const auto& [btn, key] : sections) {
    const int n = btn->Clicks(ctx);
    for (int i = 0; i < n; ++i) toggleSidebarGroup(a, std::string(key));
    if (n > 0) ctx.Redraw();
  }
}

// Draws the whole list in a fixed order: section clicks, then the model, then the position by
// anchor, then the row to reveal, and finally virtualList, which calls sidebarEntry for the
// entries it needs.
Dims sidebarBody(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  // Runs on leaving sidebarBody, after the list is drawn: the borrowed model pointers are cleared
  // so nothing uses them outside this call, and updateDropTarget sees the project positions of the
  // final pass.
  struct DropTarget {
    App& a;
    Ctx& ctx;
    ~DropTarget() {
      SidebarState& s = sideOf(a);
      s.requestKinds = nullptr;
      s.sortedThreads = nullptr;
      updateDropTarget(a, ctx);
    }
  } drop{a, ctx};
  updateSectionToggles(a, ctx);
  // Made again only when the model or an input of the list changed.
  const SidebarListCache& model = sidebarListModel(a);
  side.requestKinds = &model.kinds;
  side.sortedThreads = &model.sorted;
  const sidebarGroups& g = model.groups;
  const size_t requests = respondCount(a);
  const std::vector<sidebarListEntry>& entries = model.entries;
  side.projShown.clear();
  if (!a.collapsed.contains(std::string(kSectionProjects))) {
    for (const projectGroup& grp : g.groups) side.projShown.push_back(grp.Key());
  }
  // Cleared here as well as in on_pass, because an empty list never starts a pass.
  side.projY.clear();
  const std::string& anchor = side.sidebarAnchorKey;
  // The anchor is the key of the entry that was on top last time. If that was entry 5 and two
  // entries were added above it, it is now entry 7, and first follows it while the offset stays.
  // If the entry is gone, the old index is kept.
  if (!anchor.empty() && !(side.sidebarList.first < entries.size() && entryKeyIs(entries[side.sidebarList.first], anchor))) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entryKeyIs(entries[i], anchor)) {
        side.sidebarList.first = i;
        break;
      }
    }
  }
  // A menu or rename row that has just opened is brought into view once.
  std::optional<size_t> reveal;
  std::string inline_row;
  // Such rows follow these keys alone: with none set the entries hold none.
  const SidebarListCache::Inputs& in = model.inputs;
  const bool inlineRows =
      !in.renameKey.empty() || !in.threadMenuKey.empty() || !in.projRenameKey.empty() || !in.projMenuKey.empty();
  for (size_t i = 0; inlineRows && i < entries.size() && inline_row.empty(); ++i) {
    const std::string_view k = entries[i].kind;
    if (k.ends_with("menu") || k.ends_with("rename")) {
      inline_row = entryKey(entries[i]);
      // Only a row that differs from the one revealed last asks for scrolling; otherwise an open
      // menu would pull the list back in every frame.
      if (inline_row != side.revealedRow) reveal = i;
    }
  }
  // Stored even when empty, so that closing a menu and opening the same one again reveals it
  // again.
  side.revealedRow = inline_row;
  const Dims d = group(ctx, &side.sidebarList, {.role = Role::kList, .name = "Чаты"}, [&](Ctx& lc) {
    return virtualList(
        lc, side.sidebarList, entries.size(),
        [&](Ctx& x, size_t i, float top) { return sidebarEntry(a, x, entries[i], requests, top); },
        [&] { side.projY.clear(); }, reveal);
  });
  // Read after drawing, because virtualList may have moved first through scrolling, revealing or
  // following the focus.
  if (side.sidebarList.first < entries.size()) side.sidebarAnchorKey = entryKey(entries[side.sidebarList.first]);
  return d;
}

// Chooses the view by the entry's kind. Any kind not named here falls through to the last line and
// is drawn as a dialogue row through e.thread, so a new kind without a thread needs its own
// branch. The project kinds need e.group to be set.
Dims sidebarEntry(App& a, Ctx& ctx, const sidebarListEntry& e, size_t requests, float top) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const std::string_view k = e.kind;
  if (k == "respond") {
    size_t reminders = side.hooks.pendingReminders ? side.hooks.pendingReminders() : 0;
    return column(ctx, 0,
                  {[&](Ctx& x) {
                     return nav(a, x, side.respondBtn, iconShieldCheck, "Нужен ответ",
                                requests > 0 ? std::to_string(requests) : "", a.screen == kScreenRespond);
                   },
                   [&](Ctx& x) {
                     return nav(a, x, side.remindersNav, iconCalendarCheck, "Напоминания",
                                reminders > 0 ? std::to_string(reminders) : "", a.screen == kScreenReminders);
                   },
                   [&](Ctx& x) {
                     return Inset(x, Edges{8, 8, 12, 12}, [&](Ctx& l) { return hline(l, p.Line); });
                   }});
  }
  if (k == "header") {
    // A header is recognised by its title alone; one that is neither the projects nor the recent
    // title acts as the pinned section.
    const std::string_view key = e.title == kTitleProjects ? kSectionProjects
                                 : e.title == kTitleRecent ? kSectionRecent
                                                           : kSectionPinned;
    return sidebarSection(a, ctx, key, e.title);
  }
  if (k == "project") {
    // A measured element has no position, and converting NaN to int is undefined, so only elements
    // being laid out for display store their top.
    if (!std::isnan(top)) side.projY[e.group->Key()] = int(top);
    return projectRow(a, ctx, *e.group);
  }
  if (k == "projmenu") return projectMenu(a, ctx, *e.group);
  if (k == "projrename") return projectRename(a, ctx, e.group->serverID, e.group->path);
  if (k == "threadmenu" || k == "recentthreadmenu") return threadMenu(a, ctx, *e.thread);
  if (k == "threadrename" || k == "recentthreadrename") return threadRenameRow(a, ctx, *e.thread);
  if (k == "recentthread") return threadRow(a, ctx, *e.thread, true);
  if (k == "empty") return note(ctx, "Пока нет чатов", p.Muted, Edges{2, 4, 10, 0}, false);
  if (k == "noservers") {
    return note(ctx, "Серверов пока нет. Откройте «Серверы» и вставьте ссылку приглашения с Codex-хоста.", p.Muted,
                Edges{12, 0, 10, 10}, true);
  }
  if (k == "recentempty") return note(ctx, "Чатов с этими фильтрами пока нет.", p.Muted, Edges{2, 4, 10, 0}, false);
  // Draws nothing and only takes up height.
  if (k == "newchatspace") return Dims{{0, ctx.Dp(kNewChatSpace)}};
  return threadRow(a, ctx, *e.thread, false);
}

// Draws the header and its collapse arrow. Clicks on the button are not handled here but in
// updateSectionToggles, so both must map the same key to the same button.
Dims sidebarSection(App& a, Ctx& ctx, std::string_view key, std::string_view title) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  Clickable& btn = key == kSectionRecent     ? side.recentSectionBtn
                   : key == kSectionProjects ? side.projectsSectionBtn
                                             : side.pinnedSectionBtn;
  const bool shut = a.collapsed.contains(std::string(key));
  return clickable(ctx, btn, [&](Ctx& c) {
    // The header takes the full width, so the empty space beside the title can be clicked too.
    c.cs.min.w = c.cs.max.w;
    c.cs.min.h = std::max(c.cs.min.h, c.Dp(kSectionMinHeight));
    const std::string quoted = "«" + std::string(title) + "»";
    return semantic(c, &btn,
                    {.role = Role::kButton, .name = std::string(title),
                     .description = (shut ? "Развернуть " : "Свернуть ") + quoted,
                     .states = uint16_t(shut ? kStateCollapsed : kStateExpanded)},
                    [&](Ctx& sc) { return Inset(sc, Edges{0, 0, 12, 6}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          in, {Flexed(1,
                      [&](Ctx& x) {
                        x.cs.min.w = 0;
                        return fullWidth(x, label(x, title, p.Muted, 12));
                      }),
               Rigid([&](Ctx& x) { return iconAt(x, shut ? iconChevronRight : iconChevronDown, 14, p.Muted); })});
    }); });
  });
}

}  // namespace nolt::ui
