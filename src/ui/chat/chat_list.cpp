#include "ui/chat/chat_list.h"

#include <algorithm>

#include "ui/ui_app.h"

namespace nolt::ui {

Dims messages(App& app, Ctx& ctx, const core::Thread& thread, const core::History* history) {
  (void)app;
  (void)thread;
  (void)history;
  return Dims{ctx.cs.max};
}

void chatListToEnd(App& app) {
  app.chatList.followEnd = true;
  app.chatList.scroll = 0;
}

Dims centerColumn(Ctx& ctx, float max_dp, const Widget& w) {
  const int avail = ctx.cs.max.w;
  const int width = std::min(ctx.Dp(max_dp), avail);
  Ctx c = ctx;
  c.cs.max.w = width;
  c.cs.min.w = std::min(c.cs.min.w, width);
  const Recording r = Record(c, w);
  Place(ctx, r, {float((avail - width) / 2), 0});
  return Dims{{avail, r.dims.size.h}, r.dims.baseline};
}

void WireChatList(App& app) { (void)app; }

}  // namespace nolt::ui
