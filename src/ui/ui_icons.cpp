#include "ui/ui_icons.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/text/utf8.h"
#include "ui/kit/kit_style.h"

namespace nolt::ui {

namespace {

constexpr Icon kAll[] = {
    iconChevronDown, iconChevronUp, iconChevronRight, iconChevronLeft, iconArrowLeft, iconArrowUp,
    iconArrowDown, iconBoxArrowOut, iconArrowIntoBox, iconDotsVertical, iconCross, iconFullscreen, iconCheckMark,
    iconPlus, iconRefresh, iconMagnifier, iconPencil, iconTrash, iconTwoSheets,
    iconArchiveBox, iconDownloadTray, iconPlay, iconPause, iconStopSquare, iconPaperclip,
    iconMicrophone, iconSpeaker, iconSliders, iconGear, iconShieldOff, iconInfo,
    iconWarning, iconAlertCircle, iconShieldCheck, iconPadlock, iconClock, iconHourglass,
    iconCloudCheck, iconCloudSlash, iconStar, iconStarOutline, iconCalendarCheck, iconLightbulb,
    iconChatBubble, iconTwoBubbles, iconFolder, iconPage, iconBulletList, iconSquareList,
    iconCheckedBox, iconAngleBrackets, iconWrench, iconBarChart, iconServerStack, iconLaptop,
    iconMonitor, iconPersonCircle, iconTwoPersons, iconEnvelope, iconPuzzle, iconGlobe,
    iconPageSearch, iconBolt,
};

// The shield-off icon on its 24-unit box: an outlined shield 16 wide and 20
// high, its outline 2 units thick, crossed from the top-left corner to the
// bottom-right one by a bar 2 units wide with a gap of 1 unit on both sides.
constexpr float kShieldStroke = 2;
constexpr float kSlashWidth = 2;
constexpr float kSlashGap = 1;

Point Cubic(Point a, Point b, Point c, Point d, float t) {
  const float u = 1 - t;
  return {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
          u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
}

// The centre line of the shield's outline (inset by half the stroke), closed.
const std::vector<Point>& ShieldOutline() {
  static const std::vector<Point> pts = [] {
    std::vector<Point> out;
    auto line = [&](Point a, Point b, int n) {
      for (int i = 0; i < n; ++i) out.push_back({a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n});
    };
    auto curve = [&](Point a, Point b, Point c, Point d, int n) {
      for (int i = 0; i < n; ++i) out.push_back(Cubic(a, b, c, d, float(i) / float(n)));
    };
    line({12, 3}, {19, 6.1f}, 32);
    line({19, 6.1f}, {19, 11}, 20);
    curve({19, 11}, {19, 15.9f}, {16.1f, 19.7f}, {12, 21}, 48);
    curve({12, 21}, {7.9f, 19.7f}, {5, 15.9f}, {5, 11}, 48);
    line({5, 11}, {5, 6.1f}, 20);
    line({5, 6.1f}, {12, 3}, 32);
    return out;
  }();
  return pts;
}

void DrawShieldOff(Ctx& ctx, int side, Color c) {
  const float k = float(side) / 24.f;
  const auto& pts = ShieldOutline();
  // Distance from the slash's centre line y = x, in units.
  auto cut = [](Point p) { return std::fabs(p.x - p.y) / float(std::numbers::sqrt2) < kSlashWidth / 2 + kSlashGap + kShieldStroke / 2; };
  size_t start = 0;
  while (start < pts.size() && !cut(pts[start])) ++start;
  std::vector<Point> run;
  auto flush = [&] {
    if (run.size() >= 2) ctx.ops->Polyline(run, kShieldStroke * k, c);
    run.clear();
  };
  for (size_t n = 0; n <= pts.size(); ++n) {
    const Point p = pts[(start + n) % pts.size()];
    if (cut(p)) {
      flush();
      continue;
    }
    run.push_back({p.x * k, p.y * k});
  }
  flush();
  ctx.ops->Line({0.8f * k, 0.8f * k}, {23.2f * k, 23.2f * k}, c, kSlashWidth * k);
}

}  // namespace

std::span<const Icon> AllIcons() { return kAll; }

const Icon* IconByName(std::string_view name) {
  for (const Icon& i : kAll) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

void DrawIcon(Ctx& ctx, const Icon& ic, int side, Color c) {
  if (side <= 0) return;
  if (ic.codepoint == 0) {
    DrawShieldOff(ctx, side, c);
    return;
  }
  if (ctx.kit == nullptr || ctx.kit->fonts == nullptr) return;
  const FontRef f = ctx.kit->fonts->Get(Face::kIcons, side);
  if (f.font == nullptr) return;
  std::string glyph;
  AppendRune(glyph, ic.codepoint);
  // The icon font's glyphs fill the em box above the baseline: put the
  // baseline at the bottom of the square.
  ctx.ops->Text(f.font, f.size, Point{0, std::round(float(side) - f.ascent)}, c, glyph);
}

Dims icon(Ctx& ctx, const Icon& ic, Color c) {
  int side = ctx.cs.min.w > 0 ? ctx.cs.min.w : ctx.Dp(24);
  side = std::min({side, ctx.cs.max.w, ctx.cs.max.h});
  side = std::max(side, 0);
  DrawIcon(ctx, ic, side, c);
  return Dims{ctx.cs.Constrain({side, side})};
}

}  // namespace nolt::ui
