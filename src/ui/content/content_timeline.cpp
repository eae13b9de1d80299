// The work timeline's text functions and views.
#include "ui/content/content_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "base/text/strings.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// Shared by timelineRail, which shifts content right by this much, and stageTool, which undoes the
// shift. Both must use the same value.
constexpr float kRailInsetDp = 26;

// Russian plural: singular, few, many.
const char* plural(int n, const char* one, const char* few, const char* many) {
  // 1 and 21 take the singular, 3 and 22 the few form, 5 and 0 the many form. The last two digits
  // catch the exceptions: 11 and 12 end in 1 and 2 but take the many form.
  const int r10 = n % 10, r100 = n % 100;
  if (r10 == 1 && r100 != 11) return one;
  if (r10 >= 2 && r10 <= 4 && (r100 < 10 || r100 > 19)) return few;
  return many;
}

Dims iconBox(Ctx& ctx, const Icon& icon, float dp, Color c) {
  const int side = ctx.Dp(dp);
  Ctx x = ctx.With(Constraints::Exact({side, side}));
  DrawIcon(x, icon, side, c);
  return Dims{{side, side}};
}

// The widget exactly min(max_dp, available) wide.
Dims timelineWidth(Ctx& ctx, const Widget& w) {
  // Works on a copy, so the narrowed constraints do not leak back to the caller. Setting the
  // minimum equal to the maximum is what makes the width exact.
  Ctx c = ctx;
  c.cs.max.w = std::min(c.cs.max.w, ctx.Dp(kTimelineMaxDp));
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

// The animations below take their phase from this wall-clock value, so they store no start time
// and rows drawn in the same frame move together.
int64_t unixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A toggle's click area, reported as a button expanded or collapsed.
Dims toggleArea(Ctx& ctx, Clickable& click, bool open, const Widget& content) {
  return semantic(ctx, &click, {.role = Role::kButton, .states = uint16_t(open ? kStateExpanded : kStateCollapsed)},
                  [&](Ctx& c) { return clickable(c, click, content); });
}

// Text laid out in the width of a wider placeholder, so the box keeps its
// width as the text changes; aligned to the box's right edge when right.
Dims steadyText(Ctx& ctx, const LabelStyle& shown, LabelStyle placeholder, bool right) {
  // The minimum is dropped so that both texts report their natural size; the caller's minimum
  // width is applied again below.
  Ctx loose = ctx.With(Constraints{{0, 0}, ctx.cs.max});
  // Recorded for its size alone and not placed, so the placeholder is never seen.
  const Recording wide = Record(loose, [&](Ctx& c) { return placeholder.Layout(c); });
  const Recording text = Record(loose, [&](Ctx& c) { return shown.Layout(c); });
  // The box still grows if the text turns out wider than its placeholder. With a placeholder of 60
  // and a text of 40, right alignment puts the text at x 20.
  const int w = std::max({wide.dims.size.w, text.dims.size.w, ctx.cs.min.w});
  const int h = std::max(wide.dims.size.h, text.dims.size.h);
  const float x = right ? float(w - text.dims.size.w) : 0;
  Place(ctx, text, Point{x, float(h - text.dims.size.h) / 2});
  return Dims{{w, h}, text.dims.baseline};
}

}  // namespace

// [SECTION] Texts

std::string workCounts(const workSummary& s) {
  char buf[96];
  // Stages lead, and tools are added when there are some: 2 stages and 5 tools give "2 этапа · 5
  // действий". Without stages the tool count is printed even when it is zero, as "0 действий".
  if (s.stages > 0) {
    std::snprintf(buf, sizeof buf, "%d %s", s.stages, plural(s.stages, "этап", "этапа", "этапов"));
    std::string out = buf;
    if (s.tools > 0) {
      std::snprintf(buf, sizeof buf, " · %d %s", s.tools, plural(s.tools, "действие", "действия", "действий"));
      out += buf;
    }
    return out;
  }
  std::snprintf(buf, sizeof buf, "%d %s", s.tools, plural(s.tools, "действие", "действия", "действий"));
  return buf;
}

std::string elapsedLabel(int64_t started, TimePoint now) {
  // started is in Unix seconds; zero or less means there is no start time, and callers get an
  // empty label.
  if (started <= 0) return {};
  const int64_t nowS = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A start time ahead of the local clock counts as zero seconds rather than a negative span.
  const int64_t d = std::max<int64_t>(0, nowS - started);
  char buf[64];
  // Two units at most: 59 gives "59 с", 125 gives "2 мин 05 с" and 3725 gives "1 ч 02 мин".
  // workFolded searches the result for these unit names, so changing them means changing its
  // placeholders too.
  if (d < 60) {
    std::snprintf(buf, sizeof buf, "%lld с", static_cast<long long>(d));
  } else if (d >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld ч %02lld мин", static_cast<long long>(d / 3600),
                  static_cast<long long>(d / 60 % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld мин %02lld с", static_cast<long long>(d / 60), static_cast<long long>(d % 60));
  }
  return buf;
}

// Skips blank lines up to the first line with text, which is the heading, and returns the trimmed
// rest. "\nPlan\nA\nB" gives "A\nB".
std::string stageDetails(std::string_view text) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (!TrimSpace(text.substr(at, end - at)).empty()) {
      // The heading is the last line, so there are no details. Without this return, substr(end +
      // 1) would start past the end and throw.
      if (end >= text.size()) return {};
      return std::string(TrimSpace(text.substr(end + 1)));
    }
    at = end + 1;
  }
  return {};
}

// [SECTION] Views

void toggleWork(App& a, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(a);
  Clickable& b = v.workBtns[row.group];
  if (!b.Clicked(ctx) || row.work == nullptr) return;
  auto it = v.workFold.find(row.group);
  // A group with no entry counts as folded, so the first click stores false and unfolds it.
  const bool folded = it == v.workFold.end() || it->second;
  v.workFold[row.group] = !folded;
}

Dims workHeader(App& a, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(a);
  // The click is handled before layout, here and in workFolded, so both forms of the row share one
  // button and one fold entry per group.
  toggleWork(a, ctx, row);
  const Palette& p = ctx.kit->p;
  return timelineWidth(ctx, [&](Ctx& w) {
    return toggleArea(w, v.workBtns[row.group], true, [&](Ctx& x) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& z) { return iconBox(z, iconLightbulb, 16, p.Link); }),
              Rigid([&](Ctx& z) { return Spacer(z, 8, 0); }),
              Flexed(1, [&](Ctx& z) {
                LabelStyle l = label(z, "Ход работы", p.Muted, 12);
                l.maxLines = 1;
                return l.Layout(z);
              }),
              Rigid([&](Ctx& z) { return label(z, "Свернуть", p.Muted, 12).Layout(z); }),
              Rigid([&](Ctx& z) { return Spacer(z, 4, 0); }),
              Rigid([&](Ctx& z) { return iconBox(z, iconChevronDown, 18, p.Muted); })});
    });
  });
}

Dims pulseDot(Ctx& ctx) {
  const int s = ctx.Dp(16);
  const Palette& p = ctx.kit->p;
  const double t = double(unixMillis(ctx.now) % 1400);
  // A cosine eases k from 0 to 1 and back every 1400 ms: 0 at the start, 1 at 700 ms. The dot
  // requests no redraw itself; workFolded does that.
  const double k = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / 1400);
  const float c = float(s / 2);
  // The halo's radius grows from 0.3 to 0.5 of the box, so at its widest it just reaches the edge.
  // It fades from alpha 70 to 0 as it grows, while the core brightens from 140 to 255.
  const float halo = std::floor(float((0.3 + 0.2 * k) * s));
  const float core = float(s * 3 / 16);
  ctx.ops->Ellipse(Rect{c - halo, c - halo, c + halo, c + halo}, p.Link.WithAlpha(uint8_t((1 - k) * 70)));
  ctx.ops->Ellipse(Rect{c - core, c - core, c + core, c + core}, p.Link.WithAlpha(uint8_t((0.55 + 0.45 * k) * 255)));
  return Dims{{s, s}};
}

Dims progressStripe(Ctx& ctx) {
  const int w = ctx.cs.max.w, h = 2;
  const Palette& p = ctx.kit->p;
  ctx.ops->FillRect(Rect{0, 0, float(w), float(h)}, p.Line);
  const double prog = double(unixMillis(ctx.now) % 1600) / 1600;
  // A segment a quarter of the width slides in from the left and out at the right, once per 1600
  // ms. At width 400 and 800 ms, x is 250 and the segment covers 150 to 250.
  const int q = w / 4;
  const int x = int(std::floor(double(w + q) * prog));
  // Clips the segment to the track. At the very start of a cycle nothing is left of it, and the
  // test below skips the fill.
  const int x0 = std::max(0, x - q), x1 = std::min(w, x);
  if (x1 > x0) ctx.ops->FillRect(Rect{float(x0), 0, float(x1), float(h)}, p.Link);
  return Dims{{w, h}};
}

Dims workFolded(App& a, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(a);
  toggleWork(a, ctx, row);
  const Palette& p = ctx.kit->p;
  // Stands in for a row without a summary, which is then drawn as inactive with zero counts.
  static const workSummary kNone;
  const workSummary& s = row.work ? *row.work : kNone;
  const bool active = s.active;
  // Keeps the dot, the ellipsis and the stripe moving at about 20 frames a second. A finished row
  // asks for no redraws.
  if (active) ctx.RedrawAt(ctx.now + std::chrono::milliseconds(50));
  auto header = [&](Ctx& y) {
    std::vector<FlexChild> line;
    line.push_back(Rigid([&](Ctx& z) { return active ? pulseDot(z) : iconBox(z, iconLightbulb, 16, p.Muted); }));
    line.push_back(Rigid([&](Ctx& z) { return Spacer(z, 8, 0); }));
    line.push_back(Flexed(1, [&](Ctx& z) {
      if (!active) {
        LabelStyle l = label(z, "Ход работы · " + workCounts(s), p.Muted, 13);
        l.maxLines = 1;
        return l.Layout(z);
      }
      // Cycles through one, two and three dots, 400 ms each. The three-dot placeholder below keeps
      // the width steady.
      const int dots = int(unixMillis(z.now) / 400 % 3) + 1;
      return steadyText(z, medium(z, "Codex работает" + std::string(size_t(dots), '.'), p.Link, 13),
                        medium(z, "Codex работает...", p.Link, 13), false);
    }));
    if (active) {
      line.push_back(Rigid([&](Ctx& z) {
        // The next whole second strictly after now. Without the added millisecond, a frame falling
        // exactly on a second would get its own time back.
        const auto next = std::chrono::ceil<std::chrono::seconds>(z.now + std::chrono::milliseconds(1));
        z.RedrawAt(TimePoint(next));
        const std::string elapsed = elapsedLabel(s.started, z.now);
        char stage[32];
        std::snprintf(stage, sizeof stage, "Этап %d", s.currentStage);
        const std::string stageText = s.currentStage > 0 ? std::string(stage) : workCounts(s);
        return Inset(z, Edges{0, 0, 0, 6}, [&](Ctx& q) {
          std::vector<Widget> right;
          if (!elapsed.empty()) {
            // Picks the placeholder by the units in the label. Hours must be tested first, because
            // "1 ч 02 мин" contains "мин" as well.
            const char* holder = elapsed.find("ч") != std::string::npos     ? "88 ч 88 мин"
                                 : elapsed.find("мин") != std::string::npos ? "88 мин 88 с"
                                                                             : "88 с";
            // holder is captured by value because it goes out of scope with this block, before the
            // row below runs the widget.
            right.push_back([&, holder](Ctx& r) {
              return steadyText(r, label(r, elapsed, p.Link, 12), label(r, holder, p.Link, 12), true);
            });
          }
          right.push_back([&](Ctx& r) { return label(r, stageText, p.Muted, 12).Layout(r); });
          // Qualified because the row parameter hides the layout function of the same name.
          return ui::row(q, 10, right);
        });
      }));
    }
    line.push_back(Rigid([&](Ctx& z) { return iconBox(z, iconChevronRight, 18, p.Muted); }));
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(y, line);
  };
  return timelineWidth(ctx, [&](Ctx& w) {
    return toggleArea(w, v.workBtns[row.group], false, [&](Ctx& x) {
      return surface(x, active ? p.Card2 : p.Card, 12, Edges{10, 10, 12, 10}, [&](Ctx& y) {
        if (!active) return header(y);
        return column(y, 6, {header,
                             [&](Ctx& z) {
                               return Inset(z, Edges{0, 0, 24, 0}, [&](Ctx& q) {
                                 // An empty thesis is drawn as a space so its line keeps its
                                 // height and the card does not jump when text arrives.
                                 LabelStyle l = label(q, s.thesis.empty() ? " " : s.thesis, p.Fg, 13);
                                 l.maxLines = 1;
                                 return l.Layout(q);
                               });
                             },
                             [&](Ctx& z) { return progressStripe(z); }});
      });
    });
  });
}

Dims timelineRail(Ctx& ctx, bool dot, bool active, const Widget& content) {
  const Palette& p = ctx.kit->p;
  const int inset = ctx.Dp(kRailInsetDp);
  Ctx c = ctx;
  c.cs.max.w = std::max(0, ctx.cs.max.w - inset);
  c.cs.min.w = c.cs.max.w;
  c.cs.min.h = 0;
  // Recorded before anything is painted, because the rail needs the content's height. It is placed
  // last and so lies over the rail.
  const Recording r = Record(c, content);
  const Size size{r.dims.size.w + inset, r.dims.size.h};
  // The rail runs past both ends of the row so that the rails of neighbouring rows can meet across
  // the gap between them.
  const float reach = ctx.metric.DpF(6);
  ctx.ops->FillRect(Rect{ctx.metric.DpF(7), -reach, ctx.metric.DpF(9), float(size.h) + reach}, active ? p.Accent : p.Line);
  if (dot) {
    // The dot spans 3 to 13 dp, centred on 8 like the rail, which runs from 7 to 9. The outer disc
    // in the background colour leaves a 2 dp ring that separates the dot from the rail.
    const float o = ctx.metric.DpF(3), d = ctx.metric.DpF(10), in = ctx.metric.DpF(2);
    ctx.ops->Ellipse(Rect{o, o, o + d, o + d}, p.Bg);
    ctx.ops->Ellipse(Rect{o + in, o + in, o + d - in, o + d - in}, active ? p.Accent : p.Muted);
  }
  Place(ctx, r, Point{float(inset), 0});
  return Dims{size, r.dims.baseline};
}

Dims stageRow(App& a, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(a);
  Clickable& b = v.stageBtns[row.stageKey];
  // Runs before open is read, so the click shows in the same frame. A stage seen for the first
  // time starts out closed.
  if (b.Clicked(ctx)) v.stageOpen[row.stageKey] = !v.stageOpen[row.stageKey];
  const Palette& p = ctx.kit->p;
  const bool open = v.stageOpen[row.stageKey];
  const Color tone = row.active ? p.Link : p.Muted;
  char head[32];
  std::snprintf(head, sizeof head, "Этап %d", row.stage);
  const std::string thesis = stageThesis(row.text);
  const std::string details = open ? stageDetails(row.text) : std::string();
  Widget stage = [&](Ctx& c) {
    Ctx w = c;
    w.cs.max.w = std::min(w.cs.max.w, c.Dp(kTimelineMaxDp));
    // Keeps the minimum from exceeding the maximum that was just narrowed.
    w.cs.min.w = std::min(w.cs.min.w, w.cs.max.w);
    return timelineRail(w, true, row.active, [&](Ctx& x) {
      std::vector<Widget> parts;
      parts.push_back([&](Ctx& y) {
        return toggleArea(y, b, open, [&](Ctx& z) {
          Ctx full = z;
          // Stretches the heading to the full width, so the empty space beside the text can be
          // clicked too.
          full.cs.min.w = full.cs.max.w;
          return column(full, 4,
                        {[&](Ctx& q) {
                           std::vector<FlexChild> line;
                           line.push_back(Flexed(1, [&](Ctx& r) { return label(r, head, tone, 12).Layout(r); }));
                           if (row.active) {
                             line.push_back(Rigid([&](Ctx& r) {
                               return Inset(r, Edges{0, 0, 0, 8},
                                            [&](Ctx& s) { return label(s, "Сейчас", tone, 12).Layout(s); });
                             }));
                           }
                           line.push_back(Rigid([&](Ctx& r) {
                             return iconBox(r, open ? iconChevronDown : iconChevronRight, 18, tone);
                           }));
                           return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(q, line);
                         },
                         [&](Ctx& q) {
                           LabelStyle l = medium(q, thesis, p.Fg, 14);
                           if (!open) l.maxLines = 2;
                           return l.Layout(q);
                         }});
        });
      });
      // The details sit outside the toggle area, so a click in their text does not close the
      // stage.
      if (!details.empty() && a.md) {
        parts.push_back([&](Ctx& y) { return a.md->Layout(y, row.stageKey + "#details", details, p.Muted); });
      }
      return column(x, 6, parts);
    });
  };
  // The first row of an unfolded group also draws the group's header, which holds the button that
  // folds it again.
  if (row.first) return column(ctx, 10, {[&](Ctx& c) { return workHeader(a, c, row); }, stage});
  return stage(ctx);
}

Dims stageTool(App& a, Ctx& ctx, const chatRow& row) {
  Ctx w = ctx;
  w.cs.max.w = std::min(w.cs.max.w, ctx.Dp(kTimelineMaxDp));
  w.cs.min.w = std::min(w.cs.min.w, w.cs.max.w);
  return timelineRail(w, false, row.active, [&](Ctx& x) {
    // The card starts at the rail's left edge, over the rail.
    const int inset = x.Dp(kRailInsetDp);
    Ctx c = x;
    // timelineRail has already taken the inset off the width, so it is added back: at one pixel
    // per dp, 600 becomes 574 inside the rail and 600 again for the card.
    c.cs.max.w += inset;
    c.cs.min.w = c.cs.max.w;
    const Recording r = Record(c, [&](Ctx& y) { return toolCard(a, y, row); });
    Place(x, r, Point{-float(inset), 0});
    // Reports the width without the inset, since timelineRail adds it to the size it returns.
    return Dims{{x.cs.max.w, r.dims.size.h}, r.dims.baseline};
  });
}

}  // namespace nolt::ui
