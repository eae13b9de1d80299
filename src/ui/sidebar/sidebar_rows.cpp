// Project rows with their group indicators, dialogue rows with status, pin
// and time, and the pin button of the conversation header.
#include <algorithm>

#include "ui/chat/chat_header.h"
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

// Draws the sidebar's project and dialogue rows from state that other code changes. Each row first
// reads its own clicks, then records its content to learn the size, paints backgrounds, and places
// the content on top. Clickables, menu tags and drags live in SidebarState under the row's key,
// because a click is matched to the same object from one frame to the next. projectRow wraps
// projectRowContent, which in turn uses groupIndicators and countBadge; threadRow does the same
// work for one dialogue.
const core::Server* serverOf(const App& a, std::string_view id) {
  for (const core::Server& s : a.core.state.Servers) {
    if (s.ID == id) return &s;
  }
  // Null for an id that is not in the list; the callers then leave the server name out.
  return nullptr;
}

// A linear search through the pinned list, run for each dialogue row drawn.
bool pinnedKey(const App& a, const std::string& key) {
  const auto& list = a.core.state.Pinned;
  return std::find(list.begin(), list.end(), key) != list.end();
}

// For text that must not make its row taller; titles of dialogues use a plain label instead.
LabelStyle oneLine(Ctx& ctx, std::string_view text, Color c, float sp) {
  LabelStyle l = label(ctx, text, c, sp);
  l.maxLines = 1;
  return l;
}

}  // namespace

// [SECTION] Project rows

Dims projectRow(App& a, Ctx& ctx, const projectGroup& g) {
  // Input comes first: toggling the group, opening its menu and the drag all change state that the
  // drawing below reads.
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const std::string key = g.Key();
  Clickable& btn = side.projectBtns[key];
  if (btn.Clicked(ctx)) {
    toggleSidebarGroup(a, key);
    ctx.Redraw();
  }
  // Only the address matters: it identifies the row's area for the secondary click, so it has to
  // come from stored state and not from a local.
  const char* tag = &side.projMenuTags[key];
  if (secondaryClicked(tag, ctx)) {
    // A second secondary click on the same project closes its menu. Opening one ends a project
    // rename in progress.
    if (a.projMenuKey == key) {
      a.projMenuKey.clear();
    } else {
      a.projMenuKey = key;
      a.projRenameKey.clear();
    }
    ctx.Redraw();
  }
  DragGesture& drag = side.projDrags[key];
  // Updates dragProj, dragMoved and dropBefore before they decide the highlight below.
  updateProjectDrag(a, ctx, key, drag);
  const core::Server* s = serverOf(a, g.serverID);
  const std::string server = s != nullptr ? s->Name : "";
  const Dims d = clickable(ctx, btn, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    // Recorded, not drawn yet: the fills need the content's size but must lie beneath it.
    const recorded content = recordWidget(c, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return projectRowContent(a, x, g, key, server);
    });
    const Size sz = content.dims.size;
    c.ops->PushClip(Rect::Of({0, 0}, sz));
    // The row being dragged gets a full background. Another row gets a 3 dp line along its top
    // edge when the dragged project would land before it.
    if (side.dragMoved && side.dragProj == key) {
      c.ops->FillRect(Rect::Of({0, 0}, sz), p.Card2, float(c.Dp(6)));
    } else if (side.dragMoved && side.dropBefore == key) {
      c.ops->FillRect(Rect{0, 0, float(sz.w), float(c.Dp(3))}, p.Accent, float(c.Dp(2)));
    }
    c.ops->PopClip();
    // After the fills and outside their clip, so the text lies over the background.
    content.Place(c, {0, 0});
    // Named by the text drawn in it; its click shows or hides the group's dialogues.
    describe(c, &btn, sz,
             {.role = Role::kButton, .states = uint16_t(a.collapsed.contains(key) ? kStateCollapsed : kStateExpanded)});
    sidebarFocusRing(c, &btn, sz, 6);
    return content.dims;
  });
  // Above the click area, passing presses on to it.
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), tag, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  // Takes the finished size, so the whole row can be dragged and not just its title.
  drag.Area(ctx, d.size, Cursor::kHand, true);
  return d;
}

Dims projectRowContent(App& a, Ctx& ctx, const projectGroup& g, const std::string& key, const std::string& server) {
  const Palette& p = a.th.p;
  const groupActivity counts = cachedGroupCounts(a, g);
  // The most urgent state wins: waiting, then unread, then running. With 0 waiting, 2 unread and 1
  // running the stripe is green, while groupIndicators still shows both counts.
  const Color stripe = counts.waiting > 0   ? p.Amber
                       : counts.unread > 0  ? p.Green
                       : counts.running > 0 ? p.Accent
                                            : p.Line;
  const bool shut = a.collapsed.contains(key);
  return Inset(ctx, Edges{12, 0, 0, 0}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    return Flex{Axis::kVertical}.Layout(
        in, {Rigid([&](Ctx& x) {
               x.cs.min.w = x.cs.max.w;
               return Inset(x, Edges{0, 6, 0, 6}, [&](Ctx& l) {
                 l.cs.min.w = l.cs.max.w;
                 return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                     l, {Rigid([&](Ctx& i) {
                           i.ops->FillRect(Rect::Of({0, 0}, {i.Dp(3), i.Dp(14)}), stripe, float(i.Dp(2)));
                           // Reports 12 dp for a stripe 3 dp wide; the other 9 dp are the gap
                           // before the folder icon.
                           return Dims{{i.Dp(3 + 9), i.Dp(14)}};
                         }),
                         Rigid([&](Ctx& i) { return iconAt(i, iconFolder, 16, p.Accent); }),
                         Rigid([](Ctx& i) { return Spacer(i, 7, 0); }),
                         Flexed(1,
                                [&](Ctx& i) {
                                  i.cs.min.w = 0;
                                  LabelStyle t = oneLine(i, a.core.ProjectTitle(g.serverID, g.path), p.Fg, 13.5f);
                                  t.face = Face::kBold;
                                  return fullWidth(i, t);
                                }),
                         Rigid([&](Ctx& i) { return groupIndicators(a, i, counts); }),
                         Rigid([&](Ctx& i) {
                           // An unknown server leaves the name empty, and no padding is reserved
                           // for it.
                           if (server.empty()) return Dims{};
                           // The cap keeps a long server name from taking the title's space.
                           i.cs.max.w = std::min(i.cs.max.w, i.Dp(110));
                           return Inset(i, Edges{0, 0, 6, 6}, [&](Ctx& t) { return oneLine(t, server, p.Muted, 11).Layout(t); });
                         }),
                         Rigid([&](Ctx& i) { return iconAt(i, shut ? iconChevronRight : iconChevronDown, 14, p.Muted); })});
               });
             }),
             Rigid([&](Ctx& x) {
               return Inset(x, Edges{0, 2, 12, 6}, [&](Ctx& l) { return hline(l, p.Line); });
             })});
  });
}

Dims groupIndicators(App& a, Ctx& ctx, const groupActivity& counts) {
  const Palette& p = a.th.p;
  // Returning early avoids the 6 dp inset, which would otherwise shorten the title of a quiet
  // group.
  if (counts.waiting == 0 && counts.running == 0 && counts.unread == 0) return Dims{};
  std::vector<Widget> items;
  if (counts.waiting > 0) {
    items.push_back([&](Ctx& x) {
      return row(x, 3, {[&](Ctx& i) { return iconAt(i, iconShieldCheck, 13, p.Amber); },
                        [&](Ctx& i) { return medium(i, std::to_string(counts.waiting), p.Amber, 11).Layout(i); }});
    });
  }
  if (counts.running > 0) {
    items.push_back([&](Ctx& x) {
      // One running dialogue shows the spinner alone; three show the spinner followed by "3".
      if (counts.running == 1) return a.spinner(x, 12);
      return row(x, 3, {[&](Ctx& i) { return a.spinner(i, 12); },
                        [&](Ctx& i) { return medium(i, std::to_string(counts.running), p.Link, 11).Layout(i); }});
    });
  }
  if (counts.unread > 0) items.push_back([&](Ctx& x) { return countBadge(a, x, counts.unread, p.Green); });
  // The widgets hold references to counts and p, which is fine as they run inside this call.
  return Inset(ctx, Edges{0, 0, 6, 0}, [&](Ctx& in) { return row(in, 8, items); });
}

// A filled pill with the number in its middle. The text is recorded first, because the width of
// the fill depends on it and the fill must lie below.
Dims countBadge(App& a, Ctx& ctx, int n, Color c) {
  const recorded text = recordWidget(ctx, [&](Ctx& x) {
    return Inset(x, Edges{1, 1, 5, 5}, [&](Ctx& i) {
      LabelStyle l = label(i, std::to_string(n), a.th.p.Bg, 11);
      l.face = Face::kBold;
      return l.Layout(i);
    });
  });
  const int h = ctx.Dp(18);
  // Never narrower than it is high. At one pixel per dp a 16 px text gives an 18 by 18 circle with
  // the text moved in by (18 - 16) / 2 = 1, and a 24 px text gives a 24 by 18 pill.
  const int w = std::max(h, text.dims.size.w);
  ctx.ops->FillRect(Rect::Of({0, 0}, {w, h}), c, float(h / 2));
  text.Place(ctx, Point{float((w - text.dims.size.w) / 2), float((h - text.dims.size.h) / 2)});
  return Dims{{w, h}};
}

// [SECTION] Dialogue rows

Dims threadRow(App& a, Ctx& ctx, const core::Thread& t, bool recent) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const std::string key = t.Key();
  // The same dialogue can appear in the recent list and in its project group. Widget state goes by
  // row_key, so that the two rows do not share clicks; what concerns the dialogue itself goes by
  // key.
  const std::string row_key = recent ? "recent:" + key : key;
  Clickable& btn = side.threadBtns[row_key];
  if (btn.Clicked(ctx)) {
    a.openThread(key);
    ctx.Redraw();
  }
  const char* tag = &side.threadMenuTags[row_key];
  // Dialogues of kClaudeRuntime have no menu here, and a secondary click on them changes nothing.
  if (secondaryClicked(tag, ctx) && t.Runtime != core::kClaudeRuntime) {
    // threadMenuRecent records which of the two rows owns the menu. A secondary click on the other
    // row moves the menu there instead of closing it.
    if (a.threadMenuKey == key && side.threadMenuRecent == recent) {
      a.threadMenuKey.clear();
    } else {
      a.threadMenuKey = key;
      a.projMenuKey.clear();
      side.threadMenuRecent = recent;
    }
    ctx.Redraw();
  }
  // A selected dialogue is highlighted only while the chats screen is showing.
  const bool active = a.selected == key && a.screen == kScreenChats;
  const auto [color, text] = threadStatus(a, t);
  const bool unread = [&] {
    // An entry can exist and be false, so both are checked. find adds no entry, which matters as
    // the core is held only for reading.
    auto u = a.core.Unread.find(key);
    return u != a.core.Unread.end() && u->second;
  }();
  const bool device = a.core.HasPendingExecutorApproval(key) != nullptr ||
                      a.core.HasPendingGUISession(key);
  const Json updated = t.Data["updatedAt"];
  const std::string when = timeLabel(looseNum(updated), ctx.now);
  const Dims d = clickable(ctx, btn, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    const recorded content = recordWidget(c, [&](Ctx& r) {
      r.cs.min.w = r.cs.max.w;
      return Inset(r, Edges{6, 6, 10, 8}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kStart}.Layout(
            in, {Flexed(1,
                        [&](Ctx& x) {
                          x.cs.min.w = 0;
                          std::vector<Widget> lines;
                          lines.push_back([&](Ctx& l) {
                            LabelStyle title = label(l, t.Title(), p.Muted, 13);
                            // The title stays muted only for a row that is not active and whose
                            // status colour is muted too.
                            if (color != p.Muted || active) {
                              title.color = p.Fg;
                              title.face = Face::kMedium;
                            }
                            return title.Layout(l);
                          });
                          if (recent) {
                            lines.push_back([&](Ctx& l) {
                              std::string where = a.core.ProjectTitle(t.ServerID, threadFolder(t));
                              // The server's name is added only when the server is still in the
                              // list.
                              if (const core::Server* s = serverOf(a, t.ServerID)) where += " · " + s->Name;
                              return oneLine(l, where, p.Muted, 11).Layout(l);
                            });
                            // The recent list leaves out every status but this one. The test
                            // compares the visible label, so it must be kept in step with the text
                            // threadStatus returns.
                            if (text == "Выполняется") lines.push_back([&](Ctx& l) { return status(l, color, text); });
                          } else {
                            lines.push_back([&](Ctx& l) { return status(l, color, text); });
                          }
                          return fullWidth(x, [&](Ctx& l) { return column(l, 0, lines); });
                        }),
                 Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
                 Rigid([&](Ctx& x) {
                   std::vector<Widget> items;
                   if (device) items.push_back([&](Ctx& i) { return iconAt(i, iconLaptop, 14, p.Amber); });
                   if (pinnedKey(a, key)) items.push_back([&](Ctx& i) { return iconAt(i, iconStar, 12, p.Amber); });
                   items.push_back([&](Ctx& i) { return label(i, when, p.Muted, 11).Layout(i); });
                   const recorded first = recordWidget(x, [&](Ctx& i) { return row(i, 4, items); });
                   // The unread dot hangs below the icons and time, aligned right. At one pixel
                   // per dp, a 40 by 16 line with a dot becomes 40 by 16 + 4 + 8 = 28, and the dot
                   // is drawn at (32, 20).
                   int w = first.dims.size.w, h = first.dims.size.h;
                   const int dot_d = x.Dp(8);
                   if (unread) {
                     w = std::max(w, dot_d);
                     h += x.Dp(4) + dot_d;
                   }
                   // Shifts the line right only when the dot is wider than it; otherwise the
                   // offset is zero.
                   first.Place(x, Point{float(w - first.dims.size.w), 0});
                   if (unread) {
                     x.ops->PushOffset(Point{float(w - dot_d), float(first.dims.size.h + x.Dp(4))});
                     dot(x, p.Green, 8);
                     x.ops->PopOffset();
                   }
                   return Dims{{w, h}};
                 })});
      });
    });
    const Size sz = content.dims.size;
    // Active wins over hover, so the selected row does not change under the pointer.
    if (active) {
      c.ops->FillRect(Rect::Of({0, 0}, sz), p.Card2, float(c.Dp(9)));
      c.ops->FillRect(Rect::Of({0, 0}, {c.Dp(3), sz.h}), p.Accent, float(c.Dp(2)));
    } else if (btn.Hovered(c)) {
      c.ops->FillRect(Rect::Of({0, 0}, sz), p.Card, float(c.Dp(9)));
    }
    // Named by the title, described by the status and the time: also while
    // placed out of view, where nothing of it is drawn.
    std::string about = text;
    // The separator appears only between two parts: without a status the description is just the
    // time.
    if (!when.empty()) about += (about.empty() ? "" : " · ") + when;
    // A row that has a menu tells whether it is open.
    uint16_t states = active ? kStateSelected : 0;
    if (t.Runtime != core::kClaudeRuntime) {
      // Only the row the menu was opened from counts as expanded; its twin in the other list stays
      // collapsed.
      states |= a.threadMenuKey == key && side.threadMenuRecent == recent ? kStateExpanded : kStateCollapsed;
    }
    describe(c, &btn, sz,
             {.role = Role::kListItem, .name = boundedText(t.Title()), .description = std::move(about),
              .states = states});
    content.Place(c, {0, 0});
    sidebarFocusRing(c, &btn, sz, 9);
    return content.dims;
  });
  // Uses the tag that secondaryClicked reads at the top, and is added after the clickable so that
  // it lies above it. A disabled context disables this area too.
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), tag, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return d;
}

// Draws the button without reading its click. Icon, colour and tip all follow one lookup, so they
// cannot disagree.
Dims pinChip(App& a, Ctx& ctx, const std::string& key) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const bool pinned = pinnedKey(a, key);
  const char* tip = pinned ? "Открепить диалог" : "Закрепить диалог";
  return dialogueHeaderIconBtn(ctx, side.pinTip, side.pinBtn, pinned ? iconStar : iconStarOutline,
                               pinned ? p.Amber : p.Muted, tip);
}

}  // namespace nolt::ui
