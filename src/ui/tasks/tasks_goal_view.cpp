// The goal and plan of a Codex dialogue as texts and widgets: the usage of
// the goal's token budget, its work time, the status colours, the plan's
// progress, the goal head, the usage row and bar, the segmented plan bar and
// the plan steps. Nothing here keeps state between frames.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json/json.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/kit/kit_ops.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// The budget is written only if the key is present and not null, and it can be used only when the
// result is true. A true result means it is above zero, which goalUsage relies on when it divides.
bool hasBudget(const Json& goal, int64_t& budget) {
  if (!goal.is_object()) return false;
  auto it = goal.find("tokenBudget");
  if (it == goal.end() || it->is_null()) return false;
  budget = NumAt(goal, "tokenBudget");
  return budget > 0;
}

// The pointers refer to elements inside the given plan, so it must outlive them and stay
// unchanged. Entries that are not objects are left out and count neither as steps nor as progress.
std::vector<const Json*> planSteps(const Json* plan) {
  std::vector<const Json*> out;
  if (plan == nullptr || !plan->is_object()) return out;
  auto it = plan->find("plan");
  if (it == plan->end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

}  // namespace

// [SECTION] Texts

std::string_view tokenWord(int64_t n) {
  // Negation is done in unsigned arithmetic, so even the smallest 64-bit value has a defined
  // magnitude.
  const uint64_t a = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  if (a >= 1000) return "токенов";
  // The last digit picks the Russian form, with the teens as the exception: 21 gives "токен" and
  // 22 "токена", but 11 and 12 give "токенов".
  const uint64_t last = a % 10, two = a % 100;
  if (last == 1 && two != 11) return "токен";
  if (last >= 2 && last <= 4 && (two < 12 || two > 14)) return "токена";
  return "токенов";
}

GoalUsage goalUsage(const Json& goal) {
  GoalUsage u;
  const int64_t used = NumAt(goal, "tokensUsed");
  u.used = workspaceNumber(used);
  int64_t budget = 0;
  // Without a budget the percentage stays empty and the fraction keeps its default. usageRow tests
  // the former and goalUsageRows the latter to decide what to draw.
  if (!hasBudget(goal, budget)) {
    u.suffix = std::string(tokenWord(used));
    return u;
  }
  // The word follows "из" and so stands in the genitive, which is why tokenWord is not used: 21
  // gives "из 21 токена", while 22 gives "из 22 токенов".
  const std::string_view word = budget < 1000 && budget % 10 == 1 && budget % 100 != 11 ? "токена" : "токенов";
  u.suffix = "из " + workspaceNumber(budget) + " " + std::string(word);
  // The ratio is not capped here: 1500 tokens of 1000 give 1.5 and "150 %". The bar caps its own
  // width, and values from 1 up turn red.
  const double ratio = double(used) / double(budget);
  char pct[32];
  std::snprintf(pct, sizeof pct, "%lld %%", static_cast<long long>(std::llround(ratio * 100)));
  u.percent = pct;
  u.fraction = ratio;
  return u;
}

// Seconds are cut to whole minutes and anything under one minute gives an empty string, which
// goalHead takes as a sign to draw no clock. 3600 becomes "1 ч работы" and 5400 becomes "1 ч 30
// мин работы".
std::string goalWorkTime(int64_t seconds) {
  const int64_t minutes = seconds / 60;
  if (minutes <= 0) return {};
  char buf[64];
  if (minutes < 60) {
    std::snprintf(buf, sizeof buf, "%lld мин работы", static_cast<long long>(minutes));
  } else if (minutes % 60 == 0) {
    std::snprintf(buf, sizeof buf, "%lld ч работы", static_cast<long long>(minutes / 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld ч %lld мин работы", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
  }
  return buf;
}

std::pair<int, int> planProgress(const Json* plan) {
  const auto steps = planSteps(plan);
  int done = 0;
  for (const Json* s : steps) done += StrAt(*s, "status") == "completed";
  return {done, int(steps.size())};
}

std::string_view planStepStatus(std::string_view status) {
  if (status == "completed") return "готово";
  if (status == "inProgress") return "сейчас";
  return "ожидает";
}

// A null pointer, a value that is not a string and an unknown status all end in the muted colour,
// so callers may pass whatever the goal holds.
Color goalStatusColor(const Palette& p, const Json* status) {
  const std::string s = status != nullptr && status->is_string() ? status->get<std::string>() : std::string();
  if (s == "active") return p.Green;
  if (s == "paused" || s == "blocked") return p.Amber;
  if (s == "complete") return p.Link;
  if (s == "usageLimited" || s == "budgetLimited") return p.Red;
  return p.Muted;
}

std::string lowerFirst(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text.front());
  // The first byte tells how many bytes the UTF-8 character takes: "Ц" starts with 0xD0, so two
  // bytes are lowercased together. An unexpected lead byte counts as one, and the clamp below
  // keeps a truncated character within the text.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  n = std::min(n, text.size());
  return ToLower(text.substr(0, n)) + std::string(text.substr(n));
}

namespace {

bool hasGoal(const core::CodexTaskState* state) { return state != nullptr && state->Goal.is_object(); }

}  // namespace

// With two of five steps done and a goal set the label is "План 2/5 · Цель"; a plan without steps
// is left out, and with neither part the general name is returned.
std::string planGoalLabel(const core::CodexTaskState* state, const Json* plan) {
  const auto [done, total] = planProgress(plan);
  std::string out;
  if (total > 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "План %d/%d", done, total);
    out = buf;
  }
  if (hasGoal(state)) out += out.empty() ? "Цель" : " · Цель";
  return out.empty() ? "План и цель" : out;
}

std::string planGoalDescription(const core::CodexTaskState* state, const Json* plan) {
  std::string out = planGoalLabel(state, plan);
  if (hasGoal(state)) out += ": " + ToLower(core::GoalStatusLabel(StrAt(state->Goal, "status")));
  return out;
}

// The first reason that applies wins: connection, then archive, then a pending reply.
// taskReasonIcon tests in the same order, and the two must stay in step or the icon would
// contradict the text. The action is inserted after "чтобы", so it has to be an infinitive phrase.
std::string taskBlockReason(bool online, bool archived, bool busy, std::string_view action) {
  if (!online) return "Нет связи с сервером";
  if (archived) return "Диалог в архиве — верните его, чтобы " + std::string(action);
  if (busy) return "Дождитесь ответа сервера по цели";
  return {};
}

// The clock is the fallback, so the icon has a meaning only when taskBlockReason returned a text.
const Icon& taskReasonIcon(bool online, bool archived) {
  if (!online) return iconCloudSlash;
  if (archived) return iconArchiveBox;
  return iconClock;
}

bool taskOnline(const core::Core& c, std::string_view server_id) {
  auto it = c.hosts.find(server_id);
  return it != c.hosts.end() && it->second && it->second->Status == core::HostOnline;
}

// [SECTION] Widgets

Dims goalHead(Ctx& ctx, std::string_view title, const Json* goal) {
  const Palette& p = ctx.kit->p;
  std::vector<Widget> kids;
  // The widgets of this row refer to locals such as the title and the work time. That holds
  // because the row is laid out before the function returns.
  kids.push_back([&](Ctx& c) { return medium(c, title, p.Fg, 14).Layout(c); });
  const bool exists = goal != nullptr && goal->is_object();
  if (exists) {
    const Json* st = goal->contains("status") ? &(*goal)["status"] : nullptr;
    const std::string label = std::string(core::GoalStatusLabel(st != nullptr && st->is_string() ? st->get<std::string>() : ""));
    kids.push_back(wsBadge(label, goalStatusColor(p, st)));
  }
  kids.push_back(Widget{});
  const std::string work = exists ? goalWorkTime(NumAt(*goal, "timeUsedSeconds")) : std::string();
  if (!work.empty()) {
    kids.push_back([&](Ctx& c) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          c, {Rigid([&](Ctx& x) {
                const int s = x.Dp(13);
                DrawIcon(x, iconClock, s, p.Muted);
                return Dims{{s, s}};
              }),
              Rigid([](Ctx& x) { return Spacer(x, 5, 0); }),
              Rigid([&](Ctx& x) { return label(x, work, p.Muted, 11.5f).Layout(x); })});
    });
  }
  return wsRow(std::move(kids), 8)(ctx);
}

namespace {

Dims usageRow(Ctx& ctx, const GoalUsage& u) {
  const Palette& p = ctx.kit->p;
  Ctx c = ctx;
  // The row is forced to full width so that the empty flexed child has space to take up; this
  // pushes the percentage to the right edge.
  c.cs.min.w = c.cs.max.w;
  std::vector<FlexChild> kids;
  kids.push_back(Rigid([&](Ctx& x) {
    return Flex{Axis::kHorizontal, Align::kBaseline}.Layout(
        x, {Rigid([&](Ctx& y) { return medium(y, u.used, p.Fg, 16).Layout(y); }),
            Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
            Rigid([&](Ctx& y) { return label(y, u.suffix, p.Muted, 12).Layout(y); })});
  }));
  kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 8, 0); }));
  kids.push_back(Flexed(1, [](Ctx& x) { return Dims{{x.cs.max.w, 0}}; }));
  if (!u.percent.empty()) {
    kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 8, 0); }));
    kids.push_back(Rigid([&](Ctx& x) { return medium(x, u.percent, u.fraction >= 1 ? p.Red : p.Link, 12.5f).Layout(x); }));
  }
  return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(c, kids);
}

}  // namespace

// The usage is copied into each widget because they are laid out after this function has returned.
// The bar is added only for a fraction of zero or more, that is, for a goal with a budget.
std::vector<Widget> goalUsageRows(const Json& goal) {
  const GoalUsage u = goalUsage(goal);
  std::vector<Widget> out;
  out.push_back([u](Ctx& c) { return usageRow(c, u); });
  if (u.fraction >= 0) {
    out.push_back([u](Ctx& c) { return taskProgressBar(c, u.fraction, u.fraction >= 1 ? c.kit->p.Red : c.kit->p.Accent); });
  }
  return out;
}

Dims taskProgressBar(Ctx& ctx, double fraction, Color fill) {
  const int w = ctx.cs.max.w;
  const int h = ctx.Dp(6);
  const float r = float(h / 2);
  ctx.ops->FillRect(Rect::Of({0, 0}, Size{w, h}), ctx.kit->p.Line, r);
  if (fraction > 0) {
    // The fill is at least as wide as the bar is high, so its rounded ends keep their shape: 1 %
    // of 300 pixels would be 3, and with a height of 6 it is drawn as 6. Values above 1 fill the
    // whole track.
    const int fw = std::max(h, int(double(w) * std::min(fraction, 1.0)));
    ctx.ops->FillRect(Rect::Of({0, 0}, Size{fw, h}), fill, r);
  }
  return Dims{{w, h}};
}

Dims planSegments(Ctx& ctx, const std::vector<const Json*>& steps) {
  const int n = int(steps.size());
  if (n == 0) return Dims{};
  const Palette& p = ctx.kit->p;
  const int h = ctx.Dp(4), g = ctx.Dp(4), w = ctx.cs.max.w;
  // All segments get the same whole-pixel width: 200 pixels, 5 steps and gaps of 4 give 184 / 5 =
  // 36, and the 4 pixels left over stay empty at the right. The lower bound keeps the width
  // positive when the gaps alone exceed the space.
  const int s = std::max(1, (w - g * (n - 1)) / n);
  for (int i = 0; i < n; ++i) {
    const std::string st = StrAt(*steps[size_t(i)], "status");
    const Color c = st == "completed" ? p.Green : st == "inProgress" ? p.Accent : p.Line;
    ctx.ops->FillRect(Rect{float(i * (s + g)), 0, float(i * (s + g) + s), float(h)}, c, float(h / 2));
  }
  return Dims{{w, h}};
}

Dims planStep(Ctx& ctx, const Json& step) {
  const Palette& p = ctx.kit->p;
  const std::string st = StrAt(step, "status");
  const std::string text = StrAt(step, "step");
  const Widget marker = [&](Ctx& c) {
    const int m = c.Dp(16);
    return semantic(c, &step, {.role = Role::kImage, .name = std::string(planStepStatus(st))}, [&](Ctx& x) {
      // The clip and the offset further down must each be popped on the way out, or they would
      // also apply to whatever is drawn next.
      x.ops->PushClip(Rect::Of({0, 0}, Size{m, m}));
      auto circle = [&](float inset, Color col) {
        const float i = float(x.Dp(inset));
        x.ops->Ellipse(Rect{i, i, float(m) - i, float(m) - i}, col);
      };
      if (st == "completed") {
        circle(0, fade(p.Green, 70));
        const int in = x.Dp(3);
        x.ops->PushOffset(Point{float(in), float(in)});
        DrawIcon(x, iconCheckMark, m - 2 * in, p.Green);
        x.ops->PopOffset();
      } else if (st == "inProgress") {
        // Discs are painted from the outside in, each covering the middle of the last, which
        // leaves a ring with a dot. The pending marker below uses the same method with two discs
        // and gives a bare ring.
        circle(0, p.Accent);
        circle(2, p.Card);
        circle(4, p.Accent);
      } else {
        circle(0, p.Muted);
        circle(1.5f, p.Card);
      }
      x.ops->PopClip();
      return Dims{{m, m}};
    });
  };
  const Widget main = [&](Ctx& c) {
    LabelStyle s = label(c, text, st == "inProgress" ? p.Fg : p.Muted, 13);
    if (st != "inProgress") return s.Layout(c);
    Ctx tc = c;
    tc.cs.min.w = 0;
    // The tag is recorded first to learn its width, and the step text then gets the rest: with 300
    // pixels, a tag of 40 and a gap of 6 it may use 254.
    const Recording tag = Record(tc, [&](Ctx& x) { return label(x, "сейчас", p.Link, 11).Layout(x); });
    const int t = c.Dp(6);
    Ctx xc = c;
    xc.cs.min.w = 0;
    xc.cs.max.w = std::max(0, c.cs.max.w - tag.dims.size.w - t);
    if (xc.cs.max.w < 1) xc.cs.max.w = 0;
    const Dims d = s.Layout(xc);
    // The tag goes right after the measured text and not at the row's edge. The small downward
    // shift accounts for its smaller type, and the row keeps the baseline of the step text.
    Place(c, tag, Point{float(d.size.w + t), float(c.Sp(2))});
    return Dims{{d.size.w + t + tag.dims.size.w, std::max(d.size.h, tag.dims.size.h)}, d.baseline};
  };
  return wsLine(marker, main, {})(ctx);
}

// Each widget, the last one included, carries 8 dp of space below it, so a column ends with that
// gap.
Dims taskColumn(Ctx& ctx, const std::vector<Widget>& widgets) {
  std::vector<FlexChild> kids;
  for (const Widget& w : widgets) {
    kids.push_back(Rigid([&w](Ctx& c) {
      const Dims d = w(c);
      return Dims{{d.size.w, d.size.h + c.Dp(8)}, d.baseline};
    }));
  }
  return Flex{Axis::kVertical}.Layout(ctx, kids);
}

Dims planGoalSection(Ctx& ctx, std::string_view title, std::string_view text) {
  const Palette& p = ctx.kit->p;
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
      c, {Flexed(1,
                 [&](Ctx& x) {
                   x.cs.min.w = x.cs.max.w;
                   return label(x, ToUpper(title), p.Muted, 11).Layout(x);
                 }),
          Rigid([&](Ctx& x) { return label(x, text, p.Muted, 11).Layout(x); })});
}

}  // namespace nolt::ui
