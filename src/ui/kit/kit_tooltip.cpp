#include "ui/kit/kit_tooltip.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"

namespace nolt::ui {

namespace {

// Gap between the content and its tip, and the widest a tip grows (dp).
constexpr float kTipGapDp = 4;
constexpr float kTipMaxWidthDp = 320;

}  // namespace

TipStyle desktopTip(std::string_view text) { return TipStyle{std::string(text)}; }

Dims TipStyle::Layout(Ctx& ctx, float alpha) const {
  const Palette p = ctx.kit != nullptr ? ctx.kit->p : kDarkPalette;
  const auto a = [alpha](uint8_t base) { return uint8_t(std::lround(float(base) * alpha)); };
  // Inverted against the palette, as desktop tips are.
  const Color bg = p.Fg.WithAlpha(a(235));
  const Color fg = p.Bg.WithAlpha(a(255));
  return surface(ctx, bg, 4, Edges{4, 4, 8, 8}, [&](Ctx& c) {
    if (c.kit == nullptr || c.kit->fonts == nullptr) return Dims{};
    return label(c, text, fg, 12).Layout(c);
  });
}

void hoverTip::expire(TimePoint now) {
  if (shownAt == TimePoint{}) return;
  const TipState st = area.State(now);
  const TimePoint limit = shownAt + kTipLimit;
  if ((st == TipState::kVisible || st == TipState::kAppearing) && now >= limit) {
    if (now - limit < area.fade()) {
      if (st == TipState::kVisible) area.Disappear(now);
    } else {
      area.Hide();
    }
  }
  if (area.State(now) == TipState::kInvisible) shownAt = TimePoint{};
}

void hoverTip::track(Ctx& ctx) {
  const TipState st = area.State(ctx.now);
  if (st == TipState::kVisible || st == TipState::kAppearing) {
    if (shownAt == TimePoint{}) shownAt = ctx.now;
    ctx.RedrawAt(shownAt + kTipLimit);
  } else if (st == TipState::kInvisible) {
    shownAt = TimePoint{};
  }
}

Dims hoverTip::Layout(Ctx& ctx, const TipStyle& tip, const Widget& content) {
  expire(ctx.now);
  const Dims d = content(ctx);
  const bool hovered = !ctx.disabled && ctx.input != nullptr && ctx.input->Hovered(&area);
  area.Update(hovered, ctx.now);
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), &area,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));

  const TipState st = area.State(ctx.now);
  if (st != TipState::kInvisible) {
    const float alpha = area.Alpha(ctx.now);
    const Constraints cs = Constraints::Loose({ctx.Dp(kTipMaxWidthDp), std::max(ctx.cs.max.h, ctx.Dp(200))});
    deferAt(ctx, Point{0, float(d.size.h + ctx.Dp(kTipGapDp))}, cs,
            [&tip, alpha](Ctx& c) { return tip.Layout(c, alpha); });
  }
  // Fades draw every frame while they run; otherwise one redraw when the
  // hover delay ends.
  if (st == TipState::kAppearing || st == TipState::kDisappearing) {
    ctx.Redraw();
  } else if (auto next = area.NextChange()) {
    ctx.RedrawAt(*next);
  }
  track(ctx);
  return d;
}

bool hoverReveal::Visible(bool hovered, Ctx& ctx) {
  if (!hovered) {
    since = TimePoint{};
    return false;
  }
  if (since == TimePoint{}) since = ctx.now;
  if (ctx.now < since + kTipLimit) {
    ctx.RedrawAt(since + kTipLimit);
    return true;
  }
  return false;
}

}  // namespace nolt::ui
