/*
 * Asks for load samples of a server and draws a sample as labelled bars. pollServerLoad runs in
 * frame code and hands the slow core call to a task, so drawing never waits for an answer. The set
 * of running servers in LoadTasks is shared between frames and tasks and is touched only under its
 * mutex. For drawing, serverLoad has LoadGaugeRows turn the sample into finished texts and
 * fractions, which loadBar then lays out without looking at the sample again.
 */
#include "ui/sidebar/sidebar_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/core.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// A fraction must be greater than this to turn amber; exactly 0.8 stays green.
constexpr double kAmberAbove = 0.8;
constexpr float kLabelWidth = 92;   // dp; the disk lines start under the bars
constexpr float kValueWidth = 144;  // dp
constexpr float kBarHeight = 6;     // dp

std::string withComma(std::string s) {
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return withComma(buf);
}

std::string percent(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f%%", v);
  return buf;
}

}  // namespace

// Russian plural by the last digits, with 11 to 14 as exceptions: 21 gives "ядро", 22 "ядра", but
// 11 and 12 give "ядер".
std::string_view coresWord(int64_t n) {
  const int64_t last = n % 10, last2 = n % 100;
  if (last == 1 && last2 != 11) return "ядро";
  if (last >= 2 && last <= 4 && (last2 < 12 || last2 > 14)) return "ядра";
  return "ядер";
}

std::string diskNumber(std::optional<double> v, int decimals, double divisor) {
  if (!v || !std::isfinite(*v) || *v < 0) return "—";
  return fixed(*v / divisor, decimals);
}

std::string loadGB(uint64_t bytes) { return fixed(double(bytes) / 1073741824.0, 1); }

LoadGauges LoadGaugeRows(const core::ServerLoad& s) {
  LoadGauges out;
  // Only the fraction is limited, not the text: 130 % fills the bar and still reads "130%". The
  // colour follows the unrounded fraction, so 79.6 and 80.4 both read "80%", but only the second
  // is amber.
  auto bar = [&](std::string label, std::string value, double fraction) {
    // Must come before the clamp, which would pass NaN through.
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    out.bars.push_back({std::move(label), std::move(value), fraction, fraction > kAmberAbove});
  };
  if (s.CPUPercent) {
    std::string v = percent(*s.CPUPercent);
    if (s.Cores >= 1) v += " · " + std::to_string(s.Cores) + " " + std::string(coresWord(s.Cores));
    bar("Процессор", v, *s.CPUPercent / 100);
  }
  // The check for a total above zero also protects the division below.
  if (s.MemoryTotal > 0 && s.MemoryUsed) {
    bar("Память", loadGB(*s.MemoryUsed) + " из " + loadGB(s.MemoryTotal) + " ГБ",
        double(*s.MemoryUsed) / double(s.MemoryTotal));
  }
  if (s.DiskPercent) {
    std::string v = percent(*s.DiskPercent);
    if (!s.DiskName.empty()) v += " · " + s.DiskName;
    bar("Диск", v, *s.DiskPercent / 100);
    // The disk gauge adds exactly two lines or none; serverLoad relies on that when it reads both
    // by index.
    out.diskLines.push_back("Чтение " + diskNumber(s.DiskReadBytesPerSecond, 1, 1e6) + " МБ/с · Запись " +
                            diskNumber(s.DiskWriteBytesPerSecond, 1, 1e6) + " МБ/с");
    out.diskLines.push_back("Задержка " + diskNumber(s.DiskAwaitMS, 0, 1) + " мс · Очередь " +
                            diskNumber(s.DiskQueueDepth, 1, 1));
  }
  return out;
}

void pollServerLoad(App& a, Ctx& ctx, const std::string& serverID, const core::Host* host) {
  if (host == nullptr || host->Status != core::HostOnline) return;
  if (ctx.now < host->NextLoadAt) {
    // Asks for a frame at the due time, so that polling goes on even when nothing else causes a
    // redraw.
    ctx.RedrawAt(host->NextLoadAt);
    return;
  }
  // The core's own guard refuses a second call, but a task per frame would
  // still pile up behind a slow answer.
  if (host->loadBusy) return;
  std::shared_ptr<LoadTasks> tasks = sideOf(a).loadTasks;
  {
    std::lock_guard lock(tasks->mu);
    // The insert fails while a task for this server is waiting or running, which keeps it to one
    // task per server.
    if (!tasks->running.insert(serverID).second) return;
    tasks->starts += 1;
  }
  core::Core* c = &a.core;
  // The task shares ownership of the set and its mutex, and copies the ID instead of keeping host,
  // which is only good for this frame.
  sidebarGo(a, [c, tasks, serverID] {
    // Called without the lock, so a slow answer does not hold up frames that check the set.
    c->LoadServerLoad(serverID);
    std::lock_guard lock(tasks->mu);
    tasks->running.erase(serverID);
  });
}

Dims loadBar(App& a, Ctx& ctx, const LoadGauge& g) {
  const Palette& p = a.th.p;
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return semantic(wide, &g, {.role = Role::kProgress, .description = g.label + ": " + g.value,
                              .value = float(g.fraction), .min = 0, .max = 1},
                  [&](Ctx& sc) {
    sc.cs.min.w = sc.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        sc, {Rigid([&](Ctx& x) {
               const Dims d = label(x, g.label, p.Fg, 13).Layout(x);
               // Widens only the reported size, so short labels still leave all bars starting at
               // the same place.
               return Dims{{std::max(d.size.w, x.Dp(kLabelWidth)), d.size.h}, d.baseline};
             }),
             Flexed(1,
                    [&](Ctx& x) {
                      const int w = x.cs.max.w, h = x.Dp(kBarHeight);
                      const float r = float(h / 2);
                      x.ops->FillRect(Rect::Of({0, 0}, {w, h}), p.Card2, r);
                      // Rounded down to whole pixels: 0.804 of 200 gives 160, and 0.003 gives 0,
                      // which draws no fill.
                      const int fill = int(double(w) * g.fraction);
                      if (fill >= 1) x.ops->FillRect(Rect::Of({0, 0}, {fill, h}), g.amber ? p.Amber : p.Green, r);
                      return Dims{{w, h}};
                    }),
             Rigid([](Ctx& x) { return Spacer(x, 12, 0); }),
             Rigid([&](Ctx& x) {
               LabelStyle l = label(x, g.value, p.Muted, 12);
               l.alignment = TextAlign::kEnd;
               Ctx v = x;
               v.cs.min.w = std::max(v.cs.min.w, v.Dp(kValueWidth));
               return l.Layout(v);
             })});
  });
}

Dims serverLoad(App& a, Ctx& ctx, const core::ServerLoad& s) {
  // The widgets below refer to these rows, so they must live until column has run.
  const LoadGauges rows = LoadGaugeRows(s);
  const Palette& p = a.th.p;
  std::vector<Widget> items;
  for (const LoadGauge& g : rows.bars) {
    items.push_back([&](Ctx& c) { return loadBar(a, c, g); });
  }
  if (!rows.diskLines.empty()) {
    items.push_back([&](Ctx& c) {
      return Inset(c, Edges{0, 0, kLabelWidth, 0}, [&](Ctx& in) {
        return column(in, 4, {[&](Ctx& x) { return label(x, rows.diskLines[0], p.Muted, 12).Layout(x); },
                              [&](Ctx& x) { return label(x, rows.diskLines[1], p.Muted, 12).Layout(x); }});
      });
    });
  }
  return column(ctx, 10, items);
}

}  // namespace nolt::ui
