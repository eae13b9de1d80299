/*
 * Lays out the screen header as a title column and actions over a rule, and draws the square icon
 * buttons for such rows. The header measures its body first, since the rule's position and the
 * reported height follow from it. Both buttons nest alike, tip around click area around icon, and
 * share squareIcon; the Clickable's state picks the background.
 */
#include "ui/chat/chat_header.h"

#include <vector>

#include "imgui.h"

#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// Side less twice the inset leaves an 18 dp icon in both sizes: 32 - 2 * 7 and 44 - 2 * 13.
constexpr float kHeaderIcon = 32;
constexpr float kHeaderIconInset = 7;
constexpr float kDialogueIcon = 44;
constexpr float kDialogueIconInset = 13;
constexpr float kIconCorner = 8;
constexpr float kFocusRing = 2;

Dims squareIcon(Ctx& ctx, const Icon& ic, Color c, float side_dp, float inset_dp, bool filled) {
  const int side = ctx.Dp(side_dp);
  const Size sz{side, side};
  if (filled) ctx.ops->FillRect(Rect::Of({0, 0}, sz), ctx.kit->p.Card2, float(ctx.Dp(kIconCorner)));
  const int in = ctx.Dp(inset_dp);
  ctx.ops->PushOffset(Point{float(in), float(in)});
  // The icon takes what the rounded inset leaves on both sides, so it stays centred at any scale.
  DrawIcon(ctx, ic, side - 2 * in, c);
  ctx.ops->PopOffset();
  return Dims{sz};
}

// A 2 dp Accent border with 8 dp corners along the inside of size px.
void focusBorder(Ctx& ctx, Size size) {
  const float w = float(ctx.Dp(kFocusRing));
  const float r = float(ctx.Dp(kIconCorner));
  const uint32_t col = ctx.kit->p.Accent.U32();
  ctx.ops->Paint([size, w, r, col](const PaintState& ps) {
    if (ps.dl == nullptr) return;
    const float h = w / 2;  // the stroke is centred on the path
    ps.dl->AddRect(ImVec2(ps.origin.x + h, ps.origin.y + h),
                   ImVec2(ps.origin.x + float(size.w) - h, ps.origin.y + float(size.h) - h), col, r, 0, w);
  });
}

}  // namespace

Dims header(Ctx& ctx, std::string_view title, const Widget& subtitle, std::span<const Widget> actions,
            bool sidebarCollapsed) {
  const Palette& p = ctx.kit->p;
  Ctx wide = ctx;
  // The raised minimum makes the body span the full width, so the flexed title pushes the actions
  // to the right edge; the height follows the content.
  wide.cs.min.w = wide.cs.max.w;
  wide.cs.min.h = 0;
  const Dims body = Inset(wide, Edges{12, 10, sidebarCollapsed ? 32.f : 18.f, 12}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    std::vector<FlexChild> children;
    children.push_back(Flexed(1, [&](Ctx& c) {
      std::vector<Widget> lines;
      lines.push_back([&](Ctx& x) {
        LabelStyle t = label(x, title, p.Fg, 17);
        t.maxLines = 1;
        const Dims d = t.Layout(x);
        describeHeading(x, d.size, title, 1);
        return d;
      });
      if (subtitle) lines.push_back(subtitle);
      return column(c, 2, lines);
    }));
    for (const Widget& a : actions) children.push_back(Rigid(a));
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(in, children);
  });
  ctx.ops->PushOffset(Point{0, float(body.size.h)});
  Ctx line = ctx;
  hline(line, p.Line);
  ctx.ops->PopOffset();
  // A body 50 px high puts the rule at y 50 and reports 51; the baseline needs no shift, as the
  // body starts at the top.
  return Dims{{ctx.cs.max.w, body.size.h + 1}, body.baseline};
}

Dims header(App& app, Ctx& ctx, std::string_view title, const Widget& subtitle, std::span<const Widget> actions) {
  return header(ctx, title, subtitle, actions, app.sidebarCollapsed);
}

Dims headerIconBtn(Ctx& ctx, hoverTip& tip, Clickable& click, const Icon& ic, Color c, std::string_view text) {
  return tip.Layout(ctx, desktopTip(text), [&](Ctx& t) {
    return clickable(t, click, [&](Ctx& x) {
      const Dims d = squareIcon(x, ic, c, kHeaderIcon, kHeaderIconInset, click.Hovered(x));
      describe(x, &click, d.size, {.role = Role::kButton, .name = std::string(text), .description = std::string(text)});
      return d;
    });
  });
}

Dims dialogueHeaderIconBtn(Ctx& ctx, hoverTip& tip, Clickable& click, const Icon& ic, Color c,
                           std::string_view text) {
  return tip.Layout(ctx, desktopTip(text), [&](Ctx& t) {
    return clickable(t, click, [&](Ctx& x) {
      const Dims d = squareIcon(x, ic, c, kDialogueIcon, kDialogueIconInset, click.Hovered(x) || click.Pressed(x));
      // Focus is matched by address, so the Clickable must stay in place between frames. The
      // border lies inside the square and leaves the size unchanged.
      if (!x.disabled && x.kit->focusTag == &click) focusBorder(x, d.size);
      describe(x, &click, d.size, {.role = Role::kButton, .name = std::string(text)});
      return d;
    });
  });
}

}  // namespace nolt::ui
