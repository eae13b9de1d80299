/*
 * Turns PNG bytes into logo images and paints the brand in two ways: as a decoded bitmap, or as a
 * mark built from strokes, discs and a ring. Both painters pick their variant by the kit's light
 * setting and return the pixel size they occupy. A logo that is empty or fails to decode is null,
 * and brandLogo then draws nothing and takes no space.
 */
#include "ui/ui_brand.h"

#include <algorithm>
#include <cmath>

#include "platform/clipboard.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

std::unique_ptr<logoImage> decodeLogo(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  Result<clipboard::Image> img = clipboard::DecodePNG(bytes);
  if (!img) return nullptr;
  auto logo = std::make_unique<logoImage>();
  logo->size = {img->Width, img->Height};
  logo->rgba = std::move(img->RGBA);
  logo->png = bytes;
  return logo;
}

Dims brandLogo(Ctx& ctx, float height, const logoImage* light, const logoImage* dark) {
  const logoImage* logo = ctx.kit->lightSetting ? light : dark;
  const int h = ctx.Dp(height);
  if (logo == nullptr || h <= 0 || logo->size.h <= 0) return Dims{};
  // The width keeps the bitmap's proportions: 300 x 100 shown 20 px high becomes 60 px wide.
  const int w = RoundPx(float(logo->size.w) * float(h) / float(logo->size.h));
  // Only the clip and the returned size shrink to the constraints; the image keeps its full
  // rectangle, so a 60 px logo in 40 px is cropped, not squeezed.
  const Size shown{std::min(w, ctx.cs.max.w), std::min(h, ctx.cs.max.h)};
  ctx.ops->PushClip(Rect::Of({0, 0}, shown));
  ctx.ops->Image(&logo->op, Rect{0, 0, float(w), float(h)});
  ctx.ops->PopClip();
  return Dims{shown};
}

namespace {

// A disc: the ellipse inscribed in the square from the centre minus the
// radius, rounded down, to the centre plus the radius, rounded to nearest.
void Disc(Ctx& ctx, float cx, float cy, float r, Color c) {
  ctx.ops->Ellipse(Rect{std::floor(cx - r), std::floor(cy - r), std::round(cx + r), std::round(cy + r)}, c);
}

// A straight stroke with a disc of half its width at each end.
void RoundLine(Ctx& ctx, Point a, Point b, float width, Color c) {
  ctx.ops->Line(a, b, c, width);
  Disc(ctx, a.x, a.y, width / 2, c);
  Disc(ctx, b.x, b.y, width / 2, c);
}

}  // namespace

Dims brandMark(Ctx& ctx, float width) {
  const int w = ctx.Dp(width);
  // Coordinates below lie on a grid 186 units wide and 88 high; the end discs, radius 15 at x 15
  // and 171, reach both edges.
  const float u = float(w) / 186.f;
  const bool light = ctx.kit->lightSetting;
  const Color right = light ? kBrandDeepBlue : rgb(0xFFFFFF);
  const Color centre = light ? kBrandDeepBlue : kBrandSky;
  RoundLine(ctx, {15 * u, 44 * u}, {49 * u, 44 * u}, 9 * u, kBrandSky);
  RoundLine(ctx, {137 * u, 44 * u}, {171 * u, 44 * u}, 9 * u, right);
  Disc(ctx, 15 * u, 44 * u, 15 * u, kBrandSky);
  Disc(ctx, 171 * u, 44 * u, 15 * u, right);
  ctx.ops->Ring({93 * u, 44 * u}, 38 * u, 12 * u, kBrandBlue);
  Disc(ctx, 93 * u, 44 * u, 13 * u, centre);
  return Dims{{w, RoundPx(88 * u)}};
}

}  // namespace nolt::ui
