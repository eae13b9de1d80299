/*
 * Draws the dialogue actions menu and its header button, and moves the conversation list to the
 * user's last message. A press on the jump item first looks through the loaded rows; if none is
 * the user's and older history exists, a background search starts, and its result is taken in a
 * later frame by the pane. All parts share app.ownMessage: pending marks a running search, thread
 * names the dialogue the state belongs to, and fetched keeps a found message that the loaded rows
 * lack. ownMessagePane drops that state on a change of dialogue before it takes a result, so an
 * answer for one dialogue cannot move another.
 */
#include "ui/chat/chat_own_message.h"

#include <algorithm>
#include <mutex>

#include "imgui.h"

#include "ui/chat/chat_list.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/subagents/subagents_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// Sizes (dp, sp).
constexpr float kButton = 44;
constexpr float kMenuText = 13;
// Must match the insets in menuItem and ownMessageMenu: icon 22 + gap 8 + row insets 2 * 10 +
// panel insets 2 * 8 = 66.
constexpr float kMenuExtra = 66;  // icon, gap, insets
constexpr float kPaneMargin = 24;
constexpr float kBottomRoom = 64;
constexpr Color kLightOwnText{2, 86, 155, 255};

// Built anew on each use, while button points into the app's lasting state, so focus and press
// state survive. A null icon is allowed only with own set, which draws ownMessageIcon instead.
struct MenuItem {
  Clickable* button;
  const Icon* icon;
  std::string label;
  bool own, disabled;
};

bool searching(const App& app) { return bool(app.ownMessage.pending); }

// The order matters: the separator goes before index 1, and ownMessageHeader focuses items[1] when
// the jump at index 0 is disabled.
std::vector<MenuItem> menuItems(App& app, const core::Thread& t) {
  ChatState& st = chatState(app);
  const bool archived = app.core.Archived.contains(t.Key());
  return {
      {&app.ownMessage.jumpBtn, nullptr, std::string(kJumpToOwn), true, searching(app)},
      {&st.refreshBtn, &iconRefresh, std::string(kReloadHistory), false, false},
      {&st.archiveBtn, &iconArchiveBox, std::string(archived ? kRestoreDialogue : kArchiveDialogue), false, false},
  };
}

Dims iconAt(Ctx& ctx, const Icon& ic, float dp, Color c) {
  const int side = ctx.Dp(dp);
  DrawIcon(ctx, ic, side, c);
  return Dims{{side, side}};
}

// The chat bubble with a person badge in its lower right corner.
Dims ownMessageIcon(Ctx& ctx, Color c) {
  const int side = ctx.Dp(22), badge = ctx.Dp(12);
  DrawIcon(ctx, iconChatBubble, side, c);
  ctx.ops->PushOffset(Point{float(side - badge), float(side - badge)});
  // Covers the bubble's lines under the badge, which would otherwise show through the person icon;
  // the badge starts at 22 - 12 = 10 dp on both axes.
  ctx.ops->FillRect(Rect::Of({0, 0}, Size{badge, badge}), ctx.kit->p.Card2, 3);
  DrawIcon(ctx, iconPersonCircle, badge, c);
  ctx.ops->PopOffset();
  return Dims{{side, side}};
}

// A 2 dp Accent border with corners of radius dp while the button has the focus.
Dims focusRing(Ctx& ctx, Clickable& click, float radius, const Widget& w) {
  // Recorded first because the outline needs the final size; it is painted after the content and
  // so lies on top without changing the layout.
  const Recording r = Record(ctx, w);
  Place(ctx, r, {0, 0});
  if (wsFocused(ctx, click) && !ctx.disabled) {
    const float width = ctx.metric.DpF(2);
    roundedOutline(ctx, r.dims.size, ctx.kit->p.Accent, width, float(ctx.Dp(radius)));
  }
  return r.dims;
}

// A disabled item is laid out in a blocked context, but keeps its semantics and gains a
// description that tells why it does not react. The nested widgets refer to the item by reference,
// so it must outlive the layout call.
Dims menuItem(App&, Ctx& ctx, const MenuItem& it) {
  const Palette& p = ctx.kit->p;
  Ctx c = it.disabled ? ctx.Blocked() : ctx;
  c.cs.min.w = c.cs.max.w;
  Semantics sem{.role = Role::kMenuItem, .name = it.label};
  if (it.disabled) sem.description = kOwnSearchRunning;
  return focusRing(c, *it.button, 6, [&](Ctx& x) {
    return semantic(x, it.button, std::move(sem), [&](Ctx& sx) { return clickable(sx, *it.button, [&](Ctx& y) {
      Color bg = it.own ? p.Card2 : p.Panel;
      if (!it.disabled && (it.button->Hovered(y) || it.button->Pressed(y))) {
        // One eighth foreground, seven eighths background: fg 0 over b 255 gives 1785 / 8 = 223.
        // The sum is at most 8 * 255, so the result fits a byte.
        auto mix = [](uint8_t fg, uint8_t b) { return uint8_t((unsigned(fg) + 7 * unsigned(b)) / 8); };
        bg = Color{mix(p.Fg.r, bg.r), mix(p.Fg.g, bg.g), mix(p.Fg.b, bg.b), bg.a};
      }
      Color fg = p.Fg;
      if (it.own) fg = p.Bg == kLightPalette.Bg ? kLightOwnText : p.Accent;
      // Comes last so that the muted colour wins over the own-message colour while a search runs.
      if (it.disabled) fg = p.Muted;
      y.cs.min.w = y.cs.max.w;
      return surface(y, bg, 6, Edges{8, 8, 10, 10}, [&](Ctx& z) {
        z.cs.min.w = z.cs.max.w;
        // The content's minimum is the 32 dp row less the 8 dp insets above and below it, which
        // surface adds.
        z.cs.min.h = std::max(z.cs.min.h, z.Dp(32) - z.Dp(16));
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            z, {Rigid([&](Ctx& w) { return it.own ? ownMessageIcon(w, fg) : iconAt(w, *it.icon, 22, fg); }),
                Rigid([](Ctx& w) { return Spacer(w, 8, 0); }),
                Flexed(1, [&](Ctx& w) { return label(w, it.label, fg, kMenuText).Layout(w); })});
      });
    }); });
  });
}

// The focus moves among the items with the arrow keys, past a disabled one.
void focusItem(App& app, Clickable* item) {
  // Kept beside focusTag because menuKeys accepts either record as the current item.
  app.ownMessage.focused = item;
  app.th.focusTag = item;
}

void menuKeys(App& app, Ctx& ctx, const std::vector<MenuItem>& items) {
  if (ctx.input == nullptr || ctx.disabled) return;
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    if (!wsFocused(ctx, *items[i].button) && app.ownMessage.focused != items[i].button) continue;
    const int up = ctx.input->TakeKeyPresses(Key::kUp), down = ctx.input->TakeKeyPresses(Key::kDown);
    size_t at = i;
    // Only counts are known, not the order of the presses, so all ups are applied before the
    // downs. With three items, up adds 2 modulo 3: from 0 to 2. Down from 2 gives 0, and 1 if item
    // 0 is disabled. One extra step is enough because only the jump item can be disabled.
    for (int k = 0; k < up + down; ++k) {
      const size_t step = k < up ? n - 1 : 1;
      at = (at + step) % n;
      if (items[at].disabled) at = (at + step) % n;
    }
    if (up + down > 0) ctx.Redraw();
    focusItem(app, items[at].button);
    return;
  }
}

// The caller checks that no search is running: the cancel function and queue stored here replace
// the previous ones.
void startSearch(App& app, const std::string& key) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kOwnSearchLimit);
  // One slot holds the only result, so the task never waits for a reader. The task shares
  // ownership of the queue; after a cancel its late result lands in a queue that no frame reads.
  auto queue = std::make_shared<Chan<OwnMessageResult>>(1);
  app.ownMessage.cancel = cancel;
  app.ownMessage.pending = queue;
  app.ownMessage.open = false;
  app.Go([&app, ctx = ctx, queue, key] {
    auto r = app.core.FindLastOwnMessage(ctx, key);
    OwnMessageResult out;
    if (!r) {
      out.err = r.error();
    } else if (!r->TurnID.empty()) {
      // With an empty TurnID neither field is set, which takeSearchResult treats as a finished
      // search without a match.
      out.turn = r->TurnID;
      out.item = r->Item;
    }
    // Sent before the redraw is requested, so that the frame it causes finds the result.
    queue->TrySend(std::move(out));
    app.Invalidate();
  });
}

// A finished search, read without waiting.
void takeSearchResult(App& app, const core::Thread& t, const core::History* h) {
  OwnMessageState& om = app.ownMessage;
  if (!om.pending) return;
  std::optional<OwnMessageResult> r = om.pending->TryRecv();
  if (!r) return;
  // The result is already moved out of the queue; this releases the timeout context and ends the
  // busy state before the jump.
  cancelOwnMessageSearch(app);
  if (r->err) {
    setSendErr(app, std::string(kSearchFailed) + r->err->Message());
  } else if (r->item) {
    // The row points at turn and item of the same object, so it lives on the heap at a fixed
    // address. Rows copied from it hold the same pointers and must not outlive fetched.
    auto f = std::make_shared<FetchedOwnMessage>();
    // A turn with only its id serves when the found turn is not among the loaded ones; otherwise
    // the loop below replaces it with the loaded turn.
    f->turn = Json{{"id", r->turn}};
    if (h != nullptr) {
      for (const Json& turn : h->Turns) {
        if (StrAt(turn, "id") == r->turn) f->turn = turn;
      }
    }
    f->item = *r->item;
    f->row.kind = "user";
    f->row.turn = &f->turn;
    f->row.item = &f->item;
    f->row.text = userText(f->item);
    om.fetched = std::move(f);
    // Read before the jump, which closes the menu: it may have been reopened during the search,
    // and then the focus must leave its vanished items.
    const bool was_open = om.open;
    jumpToOwnMessage(app, t, h);
    if (was_open) app.th.focusTag = &om.moreBtn;
  } else {
    // Stops canJumpToOwnMessage from offering the same fruitless search again; cleared when the
    // pane shows another dialogue.
    om.searchedEmpty = true;
    setSendErr(app, kNoOwnMessages);
  }
}

bool hasUserRow(const std::vector<chatRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const chatRow& r) { return r.kind == "user"; });
}

Dims ownMessageMenu(App& app, Ctx& ctx, const core::Thread& t, const core::History* h) {
  OwnMessageState& om = app.ownMessage;
  if (!om.open) return Dims{};
  if (om.jumpBtn.Clicked(ctx) && !searching(app)) {
    if (canJumpToOwnMessage(app, t, h)) {
      // The jump over loaded rows comes first; a search starts only when it finds no message of
      // the user.
      if (!jumpToOwnMessage(app, t, h) && !searching(app)) startSearch(app, t.Key());
      app.th.focusTag = &om.moreBtn;
      ctx.Redraw();
    } else {
      // Without any loaded history it would be wrong to claim that the user wrote nothing, so that
      // case has its own text.
      setSendErr(app, h != nullptr && (h->Loaded || !h->Turns.empty()) ? kNoOwnMessages : kHistoryNotLoaded);
      closeOwnMessageMenu(app, true);
    }
    return Dims{};
  }
  const std::vector<MenuItem> items = menuItems(app, t);
  menuKeys(app, ctx, items);
  int widest = 0;
  for (const MenuItem& it : items) {
    LabelStyle l = label(ctx, it.label, ctx.kit->p.Fg, kMenuText);
    l.wrap = false;
    // Measures each label on one line with practically unlimited space; the recording is never
    // placed, so nothing of it is drawn.
    Ctx probe = ctx.Blocked();
    probe.cs = Constraints::Loose(Size{1 << 20, 1 << 20});
    const Recording r = Record(probe, [&](Ctx& c) { return l.Layout(c); });
    widest = std::max(widest, r.dims.size.w);
  }
  const Size pane = ctx.cs.max;
  // At 1 px per dp, a 250 px label gives 316 in a 360 px pane (limit 336), but 276 in a 300 px
  // pane. The inner max keeps the upper bound of clamp from falling below the lower one.
  const int width = std::clamp(widest + ctx.Dp(kMenuExtra), 0, std::max(0, pane.w - ctx.Dp(kPaneMargin)));
  if (width <= 0) return Dims{};
  // The menu overlaps the header by 8 dp, yet starts at least 64 dp above the pane's bottom if it
  // can: header 56 and pane 100 give min(48, 36) = 36.
  const int top = std::min(std::max(0, om.headerHeight - ctx.Dp(8)), std::max(0, pane.h - ctx.Dp(kBottomRoom)));
  Ctx m = ctx;
  m.cs = Constraints{Size{width, 0}, Size{width, std::max(0, pane.h - top)}};
  const Recording r = Record(m, [&](Ctx& c) {
    // Presses inside the menu arrive under menuTag, which lets handleOwnMessageDismiss tell them
    // from outside ones.
    return pointerArea(c, &om.menuTag, [&](Ctx& mx) { return group(mx, &om.menuTag, {.role = Role::kMenu, .name = std::string(kDialogueActions)}, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return surface(x, x.kit->p.Panel, 12, Edges::All(8), [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        std::vector<Widget> rows;
        for (size_t i = 0; i < items.size(); ++i) {
          if (i == 1) {
            rows.push_back([](Ctx& y) {
              return Inset(y, Edges{8, 8, 4, 4}, [](Ctx& z) {
                z.cs.min.w = z.cs.max.w;
                return hline(z, z.kit->p.Line);
              });
            });
          }
          // i is copied because the widget runs later, in column, when the loop variable is gone.
          rows.push_back([&, i](Ctx& y) {
            y.cs.min.w = y.cs.max.w;
            return menuItem(app, y, items[i]);
          });
        }
        return column(in, 0, rows);
      });
    }); });
  });
  Place(ctx, r, {float(pane.w - ctx.Dp(12) - width), float(top)});
  return Dims{pane};
}

}  // namespace

void cancelOwnMessageSearch(App& app) {
  // The stored function is emptied before the call, so a repeated cancel does nothing.
  if (app.ownMessage.cancel) std::exchange(app.ownMessage.cancel, nullptr)();
  app.ownMessage.pending.reset();
}

Dims ownMessageFocus(Ctx& ctx, Clickable& click, float radius, const Widget& w) {
  return focusRing(ctx, click, radius, w);
}

void closeOwnMessageMenu(App& app, bool return_focus) {
  app.ownMessage.open = false;
  app.ownMessage.focused = nullptr;
  if (return_focus) app.th.focusTag = &app.ownMessage.moreBtn;
}

// The order of the steps matters: a press or scroll cancels the search before its result could
// move the list, and both the subagent view and a change of dialogue discard old state before a
// result is taken.
Dims ownMessagePane(App& app, Ctx& ctx, const core::Thread& t, const Widget& content) {
  OwnMessageState& om = app.ownMessage;
  const std::string key = t.Key();
  // 1.
  handleOwnMessageReading(app, ctx);
  auto hit = app.core.Histories.find(key);
  const core::History* h = hit != app.core.Histories.end() ? &hit->second : nullptr;
  // 2.
  if (subagentViewing(app, t)) {
    cancelOwnMessageSearch(app);
    om.open = false;
    om.allHistory = false;
    om.fetched.reset();
    om.highlightID.clear();
    return content(ctx);
  }
  // 3.
  if (om.thread != key) {
    cancelOwnMessageSearch(app);
    om.thread = key;
    om.open = om.allHistory = om.searchedEmpty = false;
    om.highlightID.clear();
    om.fetched.reset();
  }
  // 4.
  takeSearchResult(app, t, h);
  // 5.
  return Stack(ctx, Direction::kNW,
               {Stacked(content), Expanded([&](Ctx& c) { return ownMessageMenu(app, c, t, h); })});
}

Dims ownMessageHeader(App& app, Ctx& ctx, const core::Thread& t, const core::History& h) {
  OwnMessageState& om = app.ownMessage;
  if (om.moreBtn.Clicked(ctx)) {
    om.open = !om.open;
    if (om.open) {
      // The items are local, but their buttons are not, so the focus may keep the pointer. While a
      // search runs the jump is disabled and the focus starts at the second item.
      const std::vector<MenuItem> items = menuItems(app, t);
      focusItem(app, items[0].disabled ? items[1].button : items[0].button);
    }
  }
  (void)h;
  Semantics sem{.role = Role::kButton, .name = std::string(kDialogueActions)};
  sem.states = om.open ? kStateExpanded : kStateCollapsed;
  if (searching(app)) {
    sem.description = kOwnSearch;
    sem.states |= kStateBusy;
  }
  return pointerArea(ctx, &om.buttonTag, [&](Ctx& c) {
    return om.tip.Layout(c, desktopTip(kDialogueActions), [&](Ctx& x) {
      return focusRing(x, om.moreBtn, 8, [&](Ctx& fy) { return semantic(fy, &om.moreBtn, sem, [&](Ctx& y) {
        return clickable(y, om.moreBtn, [&](Ctx& z) {
          const Palette& p = z.kit->p;
          const int side = z.Dp(kButton);
          const bool lit = om.open || om.moreBtn.Hovered(z) || om.moreBtn.Pressed(z) || wsFocused(z, om.moreBtn);
          z.ops->FillRect(Rect::Of({0, 0}, Size{side, side}), lit ? p.Card2 : p.Bg, float(z.Dp(8)));
          if (!searching(app)) {
            const int in = z.Dp(11);
            z.ops->PushOffset(Point{float(in), float(in)});
            DrawIcon(z, iconDotsVertical, side - 2 * in, p.Fg);
            z.ops->PopOffset();
          } else {
            // The busy button keeps its size: 6 + 32 + 6 = 44 dp, with the 20 dp dots centred in
            // the spinner at (32 - 20) / 2 = 6.
            const int in = z.Dp(6);
            z.ops->PushOffset(Point{float(in), float(in)});
            (void)app.spinner(z, 32);
            const int icon = z.Dp(20), at = (z.Dp(32) - icon) / 2;
            z.ops->PushOffset(Point{float(at), float(at)});
            DrawIcon(z, iconDotsVertical, icon, p.Fg);
            z.ops->PopOffset();
            z.ops->PopOffset();
          }
          return Dims{{side, side}};
        });
      }); });
    });
  });
}

std::vector<chatRow> ownMessageRows(App& app, const core::Thread& t, const core::History* h) {
  OwnMessageState& om = app.ownMessage;
  // State of another dialogue must not widen this one's history or add a foreign message; an empty
  // thread means no pane has claimed the state yet.
  if (!om.thread.empty() && om.thread != t.Key()) return chatRows(app, t, h, false);
  std::vector<chatRow> rows = chatRows(app, t, h, om.allHistory);
  if (om.allHistory && om.fetched && !hasUserRow(rows)) rows.insert(rows.begin(), om.fetched->row);
  return rows;
}

bool canJumpToOwnMessage(App& app, const core::Thread& t, const core::History* h) {
  OwnMessageState& om = app.ownMessage;
  if ((!om.thread.empty() && om.thread != t.Key()) || h == nullptr) return false;
  if (hasUserRow(chatRows(app, t, h, true)) || om.fetched) return true;
  // Nothing is loaded or fetched here, so the jump is worth offering only if older history is left
  // to search.
  return h->HasOlder && !om.searchedEmpty;
}

bool jumpToOwnMessage(App& app, const core::Thread& t, const core::History* h) {
  OwnMessageState& om = app.ownMessage;
  std::vector<chatRow> rows = chatRows(app, t, h, true);
  if (!hasUserRow(rows) && om.fetched) rows.insert(rows.begin(), om.fetched->row);
  // rows.size() stands for not found. The scan goes on to the end to keep the last match: user,
  // agent, user, agent gives 2.
  size_t last = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == "user") last = i;
  }
  if (last == rows.size()) return false;
  // Computed after the fetched row is inserted, so the anchor's identity and index fit the list
  // that ownMessageRows returns once allHistory is set.
  const std::vector<std::string> ids = rowIdentities(rows);
  om.allHistory = true;
  ChatView& v = chatView(app);
  // Following the end must be off here and in app.chatList, or the list could be drawn back to its
  // newest row.
  v.list.followEnd = false;
  v.list.firstID = ids[last];
  v.list.first = last;
  v.list.offset = 0;
  app.chatList.followEnd = false;
  om.highlightID = ownRowID(rows[last]);
  om.highlightUntil = app.clock().Now() + kOwnHighlight;
  om.open = false;
  return true;
}

bool ownMessageHighlighted(App& app, Ctx& ctx, const chatRow& row) {
  const OwnMessageState& om = app.ownMessage;
  if (row.kind != "user" || om.highlightID.empty() || ownRowID(row) != om.highlightID) return false;
  if (ctx.now >= om.highlightUntil) return false;
  // Without input no frame might come, and the outline would stay past its time.
  ctx.RedrawAt(om.highlightUntil);
  return true;
}

Dims ownMessageBubble(App& app, Ctx& ctx, const chatRow& row, const Widget& bubble) {
  if (!ownMessageHighlighted(app, ctx, row)) return bubble(ctx);
  const Recording r = Record(ctx, bubble);
  Place(ctx, r, {0, 0});
  roundedOutline(ctx, r.dims.size, ctx.kit->p.Accent, ctx.metric.DpF(2), float(ctx.Dp(14)));
  return r.dims;
}

void handleOwnMessageReading(App& app, Ctx& ctx) {
  if (ctx.input == nullptr) return;
  for (const PointerEvent& e : ctx.input->Take(&app.ownMessage.readTag)) {
    // Reading on shows that the user has moved elsewhere; a late result would pull the list away
    // from that place.
    if (e.kind == PointerEvent::kPress || e.kind == PointerEvent::kScroll) cancelOwnMessageSearch(app);
  }
}

void handleOwnMessageDismiss(App& app, Ctx& ctx) {
  OwnMessageState& om = app.ownMessage;
  if (app.screen != kScreenChats || app.newTaskOpen || (!om.thread.empty() && om.thread != app.selected)) {
    cancelOwnMessageSearch(app);
    om.open = false;
  }
  if (ctx.input == nullptr) return;
  // The dismiss area spans the window and lets presses through, so it also reports those on the
  // menu and its button. Closing on a button press would make the following click open the menu
  // again.
  bool own = false;
  for (const void* tag : {static_cast<const void*>(&om.menuTag), static_cast<const void*>(&om.buttonTag)}) {
    for (const PointerEvent& e : ctx.input->Take(tag)) own = own || e.kind == PointerEvent::kPress;
  }
  for (const PointerEvent& e : ctx.input->Take(&om.dismissTag)) {
    if (e.kind == PointerEvent::kPress && !own) om.open = false;
  }
}

void trackOwnMessageDismiss(App& app, Ctx& ctx) {
  if (!app.ownMessage.open) return;
  passThroughArea(ctx, &app.ownMessage.dismissTag, ctx.cs.max);
}

}  // namespace nolt::ui
