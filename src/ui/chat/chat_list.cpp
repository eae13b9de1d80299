/*
 * Shows a dialogue's rows in an end-anchored list and lays a jump button over it while the list is
 * away from its end. A frame settles the position requests first, then picks the rows, lets
 * endList lay out those it needs, and writes the resulting follow state back to the App. That
 * state is held twice, in app.chatList and in the view's list, and the two must agree when a frame
 * ends.
 */
#include "ui/chat/chat_list.h"

#include <algorithm>
#include <unordered_map>

#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// The row column, and the list's side insets (dp).
constexpr float kRowColumnMax = 1200;
constexpr float kListLeft = 18, kListRight = 10;
// The jump button: diameter, ring, icon inset, distance from the bottom (dp).
constexpr float kJumpSide = 40, kJumpRing = 1, kJumpIconInset = 8, kJumpBottom = 12;

Dims jumpLatestButton(Ctx& ctx, Clickable& click) {
  const Palette& p = ctx.kit->p;
  return clickable(ctx, click, [&](Ctx& c) {
    const int side = c.Dp(kJumpSide);
    const float ring = c.metric.DpF(kJumpRing);
    c.ops->Ellipse(Rect::Of({0, 0}, {side, side}), p.Line);
    const bool lit = click.Hovered(c) || click.Pressed(c);
    // The smaller disc covers all but the rim of the first, which is left showing as the ring.
    c.ops->Ellipse(Rect{ring, ring, float(side) - ring, float(side) - ring}, lit ? p.Card2 : p.Bg);
    const int inset = c.Dp(kJumpIconInset);
    const int icon = side - 2 * inset;
    c.ops->PushOffset({float(inset), float(inset)});
    Ctx ic = c.With(Constraints::Exact({icon, icon}));
    DrawIcon(ic, iconArrowDown, icon, p.Fg);
    c.ops->PopOffset();
    describe(c, &click, {side, side},
             {.role = Role::kButton, .name = "К последнему сообщению", .description = "К последнему сообщению"});
    return Dims{{side, side}};
  });
}

}  // namespace

std::vector<std::string> rowIdentities(const std::vector<chatRow>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  std::unordered_map<std::string, int> seen;
  for (const chatRow& r : rows) {
    std::string id = ownRowID(r);
    // Counts are kept under the plain identity, so three rows "a" become "a", "a#2", "a#3".
    // endList caches heights by these strings.
    if (int& n = seen[id]; n++ > 0) id += "#" + std::to_string(n);
    ids.push_back(std::move(id));
  }
  return ids;
}

Dims messages(App& app, Ctx& ctx, const core::Thread& thread, const core::History* history) {
  ChatView& v = chatView(app);
  const std::string key = thread.Key();
  if (v.listKey != key) {
    // Drops the cached heights and sums but not the position; chatListToEnd resets that.
    v.list.forget();
    v.listKey = key;
  }
  // Read before the layout, so the list already stands at its end in this frame.
  if (v.jumpLatestBtn.Clicked(ctx)) {
    cancelOwnMessageSearch(app);  // a pending jump to the user's own message is given up
    chatListToEnd(app);
  }
  // Others send the list back to its end through App::chatList.
  if (app.chatList.followEnd && !v.list.followEnd) v.list.toEnd();

  // The kept rows; while a jump shows the found message of the user before
  // rows that hold none of the user's, rows made for the frame.
  const OwnMessageState& om = app.ownMessage;
  const bool all = om.allHistory && (om.thread.empty() || om.thread == key);
  chatHistory h;
  v.rows.update(chatRowInputOf(app, thread, history, all, h));
  std::vector<chatRow> found;
  std::vector<std::string> foundIDs;
  if (all && om.fetched && !v.rows.hasUserRow()) {
    found = ownMessageRows(app, thread, history);
    foundIDs = rowIdentities(found);
  }
  // An empty search result falls back to the kept rows. Found rows have no version, so endList
  // gets 0 for them and rebuilds its scroll bar sums.
  const bool own = !foundIDs.empty();
  const std::vector<std::string>& ids = own ? foundIDs : v.rows.ids();
  // Taken after the requests above and before endList, so the comparison below sees only what the
  // layout itself changed.
  const bool awayBefore = !v.list.followEnd;

  const Size box = ctx.cs.max;
  pointerArea(ctx, &app.ownMessage.readTag, [&](Ctx& area) {
    return Inset(area, Edges{0, 0, kListLeft, kListRight}, [&](Ctx& c) {
      return messageList(c, &v.list, thread.Title(), [&](Ctx& lc) {
        return endList(lc, v.list, ids, [&](Ctx& x, size_t i) {
          return centerColumn(x, kRowColumnMax, [&](Ctx& y) {
            if (own) return chatRowView(app, y, found[i]);
            const chatRowCache::bound row(v.rows, i);
            return chatRowView(app, y, *row);
          });
        }, own ? 0 : v.rows.version(), own ? 0 : v.rows.keptSince(v.list.sumsIDs));
      });
    });
  });
  // Must follow the layout, whose row callback still reads the kept rows.
  v.rows.release();
  // Without this a list scrolled up would be sent back to its end next frame, as the old flag
  // would still ask for it.
  app.chatList.followEnd = v.list.followEnd;
  app.chatList.scroll = 0;

  const bool away = !v.list.followEnd;
  if (away != awayBefore) ctx.Redraw();
  if (away) {
    const int side = ctx.Dp(kJumpSide);
    const Recording r = Record(ctx, [&](Ctx& c) { return jumpLatestButton(c, v.jumpLatestBtn); });
    // Placed after the list, so it lies on top. In a 1000 by 600 box at scale 1 it stands at x
    // 480, y 548.
    Place(ctx, r, {float((box.w - side) / 2), float(box.h - ctx.Dp(kJumpBottom) - side)});
  }
  return Dims{box};
}

Dims messageList(Ctx& ctx, const void* tag, std::string title, const Widget& content) {
  return group(ctx, tag, {.role = Role::kList, .name = std::move(title)}, content);
}

Dims messageItem(Ctx& ctx, const void* tag, std::string author, std::string when, SharedText text,
                 const Widget& content) {
  return group(ctx, tag,
               {.role = Role::kListItem, .name = std::move(author), .description = std::move(when),
                .text = std::move(text)},
               content);
}

void chatListToEnd(App& app) {
  app.chatList.followEnd = true;
  app.chatList.scroll = 0;
  // The view may not exist yet; a new list state follows the end by default.
  if (app.chatView) app.chatView->list.toEnd();
}

Dims centerColumn(Ctx& ctx, float max_dp, const Widget& w) {
  const int avail = ctx.cs.max.w;
  const int width = std::min(ctx.Dp(max_dp), avail);
  Ctx c = ctx;
  c.cs.max.w = width;
  // Keeps the minimum from exceeding the narrowed maximum.
  c.cs.min.w = std::min(c.cs.min.w, width);
  const Recording r = RecordAt(c, w, 0);
  // At scale 1 with a 1200 dp limit, 1500 px of room gives a 1200 px column at x 150; 1000 px
  // gives 1000 at x 0.
  Place(ctx, r, {float((avail - width) / 2), 0});
  return Dims{{avail, r.dims.size.h}, r.dims.baseline};
}

void WireChatList(App& app) { chatView(app); }

}  // namespace nolt::ui
