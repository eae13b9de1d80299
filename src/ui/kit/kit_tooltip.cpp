#include "ui/kit/kit_tooltip.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"

namespace nolt::ui {

namespace {

// Gap between the content and its tip, and the widest a tip grows (dp).
constexpr float kTipGapDp = 4;
constexpr float kTipMaxWidthDp = 320;

// Where the content of a hover area was placed in the last frame, in window
// pixels; nullopt before it was.
std::optional<Rect> lastPlace(const Ctx& ctx, const void* tag) {
  if (ctx.input == nullptr) return std::nullopt;
  for (const Area& a : ctx.input->areas()) {
    if (a.tag == tag) return a.rect;
  }
  return std::nullopt;
}

}  // namespace

// The tip measured first, then placed: below the content (or above), moved
// left or up to stay inside the window. The content's window position is
// that of its area in the last frame (a tip shows only after a hover there).
void hoverTip::placeTip(Ctx& ctx, const TipStyle& tip, float alpha, Size content) {
  const Size window = ctx.kit != nullptr ? ctx.kit->window : Size{};
  const int gap = ctx.Dp(kTipGapDp);
  int max_w = ctx.Dp(kTipMaxWidthDp);
  if (window.w > 0) max_w = std::min(max_w, window.w);
  const Constraints cs = Constraints::Loose({max_w, std::max({ctx.cs.max.h, ctx.Dp(200), window.h})});
  Ctx tc = ctx.With(cs);
  const Recording rec = Record(tc, [&tip, alpha](Ctx& c) { return tip.Layout(c, alpha); });
  const Size ts = rec.dims.size;
  Point at{0, float(content.h + gap)};
  const std::optional<Rect> place = lastPlace(ctx, &area);
  if (place && window.w > 0 && window.h > 0) {
    // The area may be clipped; its top-left corner is the content's as long
    // as the content is not scrolled partly out of view.
    const float x0 = place->x0, y0 = place->y0;
    const float below = y0 + float(content.h + gap);
    const float above = y0 - float(gap + ts.h);
    const bool fits_below = below + float(ts.h) <= float(window.h);
    const bool fits_above = above >= 0;
    float y = below;
    if ((tip.above && fits_above) || (!fits_below && fits_above)) y = above;
    float x = std::min(x0, float(window.w - ts.w));
    x = std::max(x, 0.f);
    if (!fits_below && !fits_above) y = std::max(0.f, float(window.h - ts.h));
    at = Point{x - x0, y - y0};
  }
  deferAt(ctx, at, cs, [&rec](Ctx& c) {
    Place(c, rec, Point{0, 0});
    // Its text is already the control's name or description.
    describeReadElsewhere(c, rec.dims.size);
    return rec.dims;
  });
}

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
  describeTip(ctx, d.size, tip.text);
  const bool hovered = !ctx.disabled && ctx.input != nullptr && ctx.input->Hovered(&area);
  area.Update(hovered, ctx.now);
  if (hovered) {
    const std::vector<PointerEvent> events = ctx.input->Take(&area);
    if (std::any_of(events.begin(), events.end(), [](const PointerEvent& e) { return e.kind == PointerEvent::kPress; })) {
      area.Press();
    }
  }
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), &area,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));

  const TipState st = area.State(ctx.now);
  if (st != TipState::kInvisible) {
    const float alpha = area.Alpha(ctx.now);
    placeTip(ctx, tip, alpha, d.size);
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
