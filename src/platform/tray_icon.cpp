// The tray's icons, drawn at start from a few shapes (4x4 supersampled).
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/tray.h"

namespace nolt::tray {
namespace {

constexpr int kSizes[] = {16, 24, 32, 48};
constexpr int kSubsamples = 4;  // per axis

struct Rgb {
  double r, g, b;
};
constexpr Rgb kDarkBlue{31, 58, 104};
constexpr Rgb kLightBlue{124, 196, 250};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kAmber{245, 166, 35};

// Shapes in unit coordinates, (0,0) the upper left corner.
bool inRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // The point is moved to the nearest spot of the rectangle shrunk by r on each side, and its
  // distance from there is tested. For the background (0.03 to 0.97, r 0.22), (0.05, 0.5) goes to
  // (0.25, 0.5) and is inside, while (0.05, 0.05) goes to (0.25, 0.25) and falls outside the round
  // corner. r may be at most half the shorter side, as std::clamp needs its bounds in order.
  const double cx = std::clamp(x, x0 + r, x1 - r);
  const double cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inDisc(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The colour of the topmost shape at a point; none outside every shape.
std::optional<Rgb> colourAt(double x, double y, bool alert) {
  // The tests run from the top shape down and the first hit wins, so their order is the stacking
  // order: dot, ring, bar, background.
  if (alert && inDisc(x, y, 0.80, 0.20, 0.17)) return kAmber;
  const double d2 = (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5);
  // Squared distances are compared with squared radii; points nearer than 0.16 fall through to the
  // bar or the background.
  if (d2 <= 0.27 * 0.27 && d2 >= 0.16 * 0.16) return kLightBlue;
  if (inRoundedRect(x, y, 0.15, 0.44, 0.85, 0.56, 0.06)) return kWhite;
  if (inRoundedRect(x, y, 0.03, 0.03, 0.97, 0.97, 0.22)) return kDarkBlue;
  return std::nullopt;
}

Pixmap draw(int size, bool alert) {
  Pixmap p;
  p.Size = size;
  p.ARGB.reserve(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSubsamples; ++sy) {
        for (int sx = 0; sx < kSubsamples; ++sx) {
          // Samples sit at the centres of a 4x4 grid within the pixel, scaled to unit coordinates,
          // so one set of shapes serves every size.
          const double x = (px + (sx + 0.5) / kSubsamples) / size;
          const double y = (py + (sy + 0.5) / kSubsamples) / size;
          if (const auto c = colourAt(x, y, alert)) {
            r += c->r;
            g += c->g;
            b += c->b;
            covered += 1;
          }
        }
      }
      const double n = kSubsamples * kSubsamples;
      auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
      // Alpha carries the coverage, and the colour is averaged over the covered samples alone, so
      // edges do not darken. A pixel with 8 of 16 samples in dark blue gets alpha 128 and still
      // 31, 58, 104. With no sample covered the division is skipped and all four bytes are 0.
      p.ARGB.push_back(byte(255 * covered / n));
      p.ARGB.push_back(covered > 0 ? byte(r / covered) : 0);
      p.ARGB.push_back(covered > 0 ? byte(g / covered) : 0);
      p.ARGB.push_back(covered > 0 ? byte(b / covered) : 0);
    }
  }
  return p;
}

Icon drawAll(bool alert) {
  Icon icon;
  for (int size : kSizes) icon.push_back(draw(size, alert));
  return icon;
}

}  // namespace

Icon IdleIcon() { return drawAll(false); }
Icon AlertIcon() { return drawAll(true); }

}  // namespace nolt::tray
