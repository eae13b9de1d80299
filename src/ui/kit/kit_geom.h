// Geometry of the drawing kit: points, sizes, rectangles, constraints and the
// metric that turns dp and sp into pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nolt::ui {

// Where a line of text sits across its box.
enum class TextAlign : uint8_t { kStart, kMiddle, kEnd };

struct Point {
  float x = 0, y = 0;
  friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

// A size in whole pixels.
struct Size {
  int w = 0, h = 0;
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

// A rectangle in pixels, from (x0, y0) to (x1, y1), end exclusive.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static constexpr Rect Of(Point at, Size s) { return {at.x, at.y, at.x + s.w, at.y + s.h}; }
  constexpr bool Contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  constexpr bool Empty() const { return x1 <= x0 || y1 <= y0; }
  constexpr Rect Offset(Point d) const { return {x0 + d.x, y0 + d.y, x1 + d.x, y1 + d.y}; }
  constexpr Rect Intersect(const Rect& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The sizes a widget may take: at least min, at most max.
struct Constraints {
  Size min, max;

  static constexpr Constraints Exact(Size s) { return {s, s}; }
  static constexpr Constraints Loose(Size max) { return {{0, 0}, max}; }
  // The size clamped into [min, max].
  constexpr Size Constrain(Size s) const {
    return {std::clamp(s.w, min.w, std::max(min.w, max.w)), std::clamp(s.h, min.h, std::max(min.h, max.h))};
  }
  friend constexpr bool operator==(const Constraints&, const Constraints&) = default;
};

// What a widget reports: its size and the baseline of its first text line
// from the top (0 when it has none).
struct Dims {
  Size size;
  int baseline = 0;
};

// Whole pixels of a fractional length, halves away from zero.
inline int RoundPx(float v) { return int(std::lround(v)); }

// Pixels per dp and per sp, already multiplied by the interface scale.
struct Metric {
  float pxPerDp = 1, pxPerSp = 1;

  int Dp(float v) const { return RoundPx(v * pxPerDp); }
  int Sp(float v) const { return RoundPx(v * pxPerSp); }
  float DpF(float v) const { return v * pxPerDp; }
  friend constexpr bool operator==(const Metric&, const Metric&) = default;
};

}  // namespace nolt::ui
