/*
 * Decides when popovers close and draws their panel. Drawing registers areas tagged with the
 * addresses of the popover's int members, and handle reads the presses found under those tags, so
 * a popover must keep its address from one frame to the next.
 */
#include "ui/kit/kit_popover.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/kit_style.h"

namespace nolt::ui {

namespace {

constexpr float kInsetDp = 12;
constexpr float kRadiusDp = 12;
// Shadow passes, outer first: spread and alpha of Bg.
constexpr struct {
  float spread_dp;
  uint8_t alpha;
} kShadow[] = {{10, 48}, {5, 96}};
// Wider than any window.
constexpr float kFar = 1e7f;

// Takes the tag's events even when disabled; the presses then count for nothing.
bool AnyPress(Ctx& ctx, const void* tag) {
  bool any = false;
  for (const PointerEvent& e : ctx.input->Take(tag)) {
    if (e.kind == PointerEvent::kPress) any = true;
  }
  return any && !ctx.disabled;
}

}  // namespace

void popover::handle(const std::string& k, Ctx& ctx) {
  bool pressed_inside = false, pressed_anywhere = false;
  if (ctx.input != nullptr) {
    pressed_inside = AnyPress(ctx, &inside);
    // AnyPress stands first so that the anchor's events are taken even when the panel was pressed
    // too.
    pressed_inside = AnyPress(ctx, &anchor) || pressed_inside;
    // A press on the panel shows up here as well, because the window-wide area passes it on; only
    // the pair of flags tells outside from inside.
    pressed_anywhere = AnyPress(ctx, &dismiss);
  }
  if (!open) return;
  if (k != key) {
    close();
  } else if (pressed_anywhere && !pressed_inside) {
    close();
  }
}

void popover::track(Ctx& ctx) {
  if (!open) return;
  ctx.ops->AddArea(Rect{-kFar, -kFar, kFar, kFar}, &dismiss,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
}

Dims popoverPanel(Ctx& ctx, popover& pop, const Widget& content) {
  const Palette p = ctx.kit != nullptr ? ctx.kit->p : kDarkPalette;
  const int inset = ctx.Dp(kInsetDp);
  Ctx inner = ctx;
  inner.cs.max.w = std::max(0, ctx.cs.max.w - 2 * inset);
  inner.cs.max.h = std::max(0, ctx.cs.max.h - 2 * inset);
  // The minimum is clamped to the reduced maximum. With a 12 px inset, 90 to 100 becomes 66 to 76,
  // and 20 to 20 becomes 0 to 0.
  inner.cs.min.w = std::clamp(ctx.cs.min.w - 2 * inset, 0, inner.cs.max.w);
  inner.cs.min.h = std::clamp(ctx.cs.min.h - 2 * inset, 0, inner.cs.max.h);
  const Recording body = Record(inner, content);
  const float W = float(body.dims.size.w + 2 * inset), H = float(body.dims.size.h + 2 * inset);
  const float r = float(ctx.Dp(kRadiusDp));

  Ops& ops = *ctx.ops;
  for (const auto& s : kShadow) {
    const float d = float(ctx.Dp(s.spread_dp));
    // Shifts the shadow downwards: for d = 10 it reaches 5 px above the panel, 10 px to each side
    // and 15 px below.
    const float half = std::floor(d / 2);
    ops.FillRect(Rect{-d, -half, W + d, H + d + half}, p.Bg.WithAlpha(s.alpha), r + d);
  }
  ops.FillRect(Rect{0, 0, W, H}, p.Line, r);
  ops.FillRect(Rect{1, 1, W - 1, H - 1}, p.Panel, r - 1);
  const uint8_t off = ctx.disabled ? kAreaDisabled : 0;
  // Background presses stop here; the content's own areas lie above it, and
  // the wrapper that reports presses under inside lies above everything.
  ops.AddArea(Rect{0, 0, W, H}, &pop.block, off);
  Place(ctx, body, Point{float(inset), float(inset)});
  ops.AddArea(Rect{0, 0, W, H}, &pop.inside, uint8_t(kAreaPassThrough | off));
  return Dims{Size{int(W), int(H)}, body.dims.baseline + inset};
}

void handlePopovers(std::span<popover* const> pops, const std::string& selected, bool allowed, Ctx& ctx) {
  // Runs even when popovers are not allowed, so that their presses are still taken.
  for (popover* p : pops) p->handle(selected, ctx);
  if (allowed) return;
  for (popover* p : pops) p->close();
}

}  // namespace nolt::ui
