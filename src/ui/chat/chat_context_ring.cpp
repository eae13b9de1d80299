/*
 * Shows a dialogue's context usage as a pill with a ring, a label and a tip. contextIndicator
 * copies the usage out of the core's workspace state, contextIndicatorText turns the copy into
 * texts and an optional fraction, and contextRing draws that fraction. Without a valid token count
 * nothing is drawn; with a count but no usable window the pill has text alone. The core is read
 * under the lock the frame already holds, so the code takes none itself.
 */
#include "ui/chat/chat_context_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {

namespace {

constexpr float kRingSize = 14;
constexpr float kRingStroke = 2.5f;
constexpr float kRingGap = 6;
constexpr float kIndicatorGap = 8;
constexpr double kRedAbove = 0.9;
constexpr double kAmberFrom = 0.7;

// One decimal with a decimal comma; a trailing ",0" dropped.
std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string s(buf);
  // Works on the point, so it must come before the replacement: "2.0" becomes "2", while "1.5"
  // becomes "1,5".
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

std::optional<int64_t> workspaceCount(const Json& v) { return core::workspaceCount(v); }

std::string workspaceNumber(int64_t n) {
  // The limit sits where rounding would reach a thousand thousands: 999949 still gives "999,9
  // тыс.", while 999950 moves on and gives "1 млн" rather than "1000 тыс.".
  if (n > 999949) return oneDecimal(double(n) / 1e6) + " млн";
  if (n > 999) return oneDecimal(double(n) / 1e3) + " тыс.";
  return std::to_string(n);
}

std::optional<double> ContextFraction(const ContextUsage& usage) {
  // The negated comparison also refuses NaN, which a plain <= 0 test would let through to the
  // division.
  if (!usage.window || !(*usage.window > 0)) return std::nullopt;
  auto it = usage.last.find("inputTokens");
  if (it == usage.last.end()) return std::nullopt;
  const auto n = workspaceCount(*it);
  if (!n) return std::nullopt;
  // A request larger than its window is cut to 1, so the label never exceeds 100%.
  return std::min(1.0, double(*n) / *usage.window);
}

ContextIndicatorText contextIndicatorText(const std::optional<ContextUsage>& usage) {
  ContextIndicatorText out;
  if (!usage || !usage->last.is_object()) return out;
  auto it = usage->last.find("inputTokens");
  if (it == usage->last.end()) return out;
  const auto count = workspaceCount(*it);
  if (!count) return out;
  const std::string n = workspaceNumber(*count);
  std::vector<std::string> lines;
  out.fraction = ContextFraction(*usage);
  // The count is known to be valid here, so a missing fraction means that the window is absent or
  // not positive. For 50000 of 200000 the fraction is 0.25: the label says 25% and the tip "50
  // тыс. из 200 тыс.".
  if (out.fraction) {
    const long p = std::lround(100 * *out.fraction);  // halves away from zero
    out.label = "Контекст " + std::to_string(p) + "%";
    lines.push_back("Контекст: " + std::to_string(p) + "% окна");
    lines.push_back("Последний запрос: " + n + " из " + workspaceNumber(int64_t(*usage->window)) + " токенов");
  } else {
    out.label = "Контекст " + n;
    lines.push_back("Последний запрос: " + n + " токенов");
    lines.push_back("Размер окна неизвестен");
  }
  if (usage->stale) lines.push_back("Данные сохранены до переподключения");
  lines.push_back("Нажмите, чтобы открыть «Контекст и режим»");
  out.tip = joinLines(lines);
  out.shown = true;
  return out;
}

Color contextRingColor(const Palette& p, double fraction) {
  // The limits differ in kind: exactly 0.9 is still Amber, and exactly 0.7 already is.
  if (fraction > kRedAbove) return p.Red;
  if (fraction >= kAmberFrom) return p.Amber;
  return p.Accent;
}

Dims contextRing(Ctx& ctx, float size_dp, double fraction) {
  const float s = ctx.metric.DpF(size_dp);
  const float w = ctx.metric.DpF(kRingStroke);
  const Point centre{s / 2, s / 2};
  // The stroke is centred on the radius, so half of it lies outside: a 14 px ring with a 2.5 px
  // stroke has radius 5.75, and its outer edge is at 7, just inside the square.
  const float r = (s - w) / 2;
  const Palette& pal = ctx.kit->p;
  ctx.ops->Ring(centre, r, w, pal.Line);
  const double f = std::clamp(fraction, 0.0, 1.0);
  // At zero only the track is drawn. A fraction of 0.25 runs from -pi/2 to 0, that is from the top
  // to the right.
  if (f > 0) {
    // Angles grow clockwise on the screen (y points down); the top is -pi/2.
    const float from = float(-std::numbers::pi / 2);
    ctx.ops->Arc(centre, r, from, from + float(f * 2 * std::numbers::pi), w, contextRingColor(pal, f));
  }
  const int side = ctx.Dp(size_dp);
  return Dims{{side, side}};
}

Dims contextIndicator(App& app, Ctx& ctx, const std::string& key) {
  // Asked before the early return below, so a click still opens the section when the usage has
  // gone in this frame.
  if (app.workspace.context.Clicked(ctx)) openWorkspace(app, "context", key);
  // The frame holds the core's read lock.
  std::optional<ContextUsage> usage;
  if (const core::CodexWorkspaceState* w = app.core.WorkspaceState(key); w != nullptr && w->Usage) {
    ContextUsage u;
    for (const auto& [name, n] : w->Usage->Last) u.last[name] = n;
    if (w->Usage->Window) u.window = double(*w->Usage->Window);
    u.stale = w->UsageStale;
    usage = std::move(u);
  }
  const ContextIndicatorText t = contextIndicatorText(usage);
  // Returns before the inset, so a hidden indicator leaves no gap in the selector row.
  if (!t.shown) return Dims{};
  return Inset(ctx, Edges{0, 0, kIndicatorGap, 0}, [&](Ctx& c) {
    return app.workspace.contextTip.Layout(c, desktopTip(t.tip), [&](Ctx& tc) {
      return outlinedPill(tc, app.workspace.context, false, Edges{5, 5, 8, 11}, [&](Ctx& pc) {
        std::vector<Widget> parts;
        if (t.fraction) {
          parts.push_back([&](Ctx& x) { return contextRing(x, kRingSize, *t.fraction); });
          parts.push_back([](Ctx& x) { return Spacer(x, kRingGap, 0); });
        }
        parts.push_back([&](Ctx& x) { return label(x, t.label, x.kit->p.Fg, 12).Layout(x); });
        const Dims d = row(pc, 0, parts);
        // Comes after the row because it needs the laid out size. The tip serves as the
        // description, so the details do not depend on hovering.
        describe(pc, &app.workspace.context, d.size,
                 {.role = Role::kButton, .name = t.label, .description = t.tip});
        return d;
      });
    });
  });
}

}  // namespace nolt::ui
