// What the subagents draw: the strip above the composer with its popup
// list, the timeline cards of subagent items, and the read-only pane of one
// subagent's own thread.
#include <algorithm>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core_keys.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_rows.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/chat_pane.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_popover.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/subagents/subagents_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

namespace {

// The strip turns compact this long after the last subagent finished.
constexpr int64_t kCompactAfter = 120;
constexpr float kStripMaxWidth = 1200;
constexpr float kListMaxHeight = 420;
constexpr float kCardMaxWidth = 760;
constexpr float kCardIndent = 26;

// Creates the button on first use. The references stay valid while others are added, as std::map
// does not move its nodes; the prefix in the key lets one id own several buttons.
Clickable& subBtn(App& app, const std::string& key) { return app.sub.btns[key]; }

// A click area that opens and closes something, reported as a button
// expanded or collapsed.
Dims expandable(Ctx& ctx, Clickable& click, bool open, const Widget& content) {
  return semantic(ctx, &click, {.role = Role::kButton, .states = uint16_t(open ? kStateExpanded : kStateCollapsed)},
                  [&](Ctx& c) { return clickable(c, click, content); });
}

Color alpha(Color c, uint8_t a) {
  c.a = a;
  return c;
}

Dims iconSized(Ctx& ctx, const Icon& ic, float dp, Color c) {
  const int s = ctx.Dp(dp);
  DrawIcon(ctx, ic, s, c);
  return Dims{{s, s}};
}

// Red covers errored and any other state, matching the fallback in subagentState.
Color stateColor(const Palette& p, const std::string& state) {
  if (state == "running") return p.Link;
  if (state == "completed") return p.Green;
  if (state == "interrupted") return p.Muted;
  return p.Red;
}

LabelStyle line1(Ctx& ctx, std::string_view s, Color c, float sp) {
  LabelStyle l = label(ctx, s, c, sp);
  l.maxLines = 1;
  return l;
}

// Draws a disc in a faint tint of the state's colour with a mark inside: a dot for running, a
// square for interrupted, otherwise a character.
Dims glyph(Ctx& ctx, const std::string& state, float dp) {
  const Palette& p = ctx.kit->p;
  const int s = ctx.Dp(dp);
  const Color c = stateColor(p, state);
  // Alpha 51 of 255 is a fifth of full strength, and a radius of half the side makes the square a
  // circle.
  ctx.ops->FillRect(Rect::Of({0, 0}, {s, s}), alpha(c, 51), float(s) / 2);
  // The mark takes three eighths of the side and is centred: a side of 16 px gives a 6 px mark at
  // offset 5.
  const int k = 3 * s / 8, off = (s - k) / 2;
  if (state == "running" || state == "interrupted") {
    ctx.ops->FillRect(Rect::Of({float(off), float(off)}, {k, k}), c, state == "running" ? float(k) / 2 : 0);
  } else {
    Ctx t = ctx;
    // Exact constraints on a copy of the context let the label centre itself in the disc without
    // changing the caller's context.
    t.cs = Constraints::Exact({s, s});
    LabelStyle l = label(t, state == "completed" ? "✓" : "!", c, 0.6f * dp);
    l.alignment = TextAlign::kMiddle;
    const Dims d = l.Layout(t);
    (void)d;
  }
  return Dims{{s, s}};
}

// The ready text with its number, and the state it counts, kept so that summary() can colour
// errors.
struct Count {
  std::string text;
  std::string state;
};

// subagentStatus yields one of these four states, so each subagent is counted exactly once. States
// with no subagents are left out, and the order is fixed: running, completed, interrupted,
// errored.
std::vector<Count> counts(App& app, std::vector<core::Subagent>& agents, TimePoint now) {
  int n[4] = {0, 0, 0, 0};
  static const char* kStates[] = {"running", "completed", "interrupted", "errored"};
  for (core::Subagent& s : agents) {
    const std::string state = subagentStatus(app, s, now).first;
    // The comparison adds 1 for the matching state and 0 for the rest.
    for (int i = 0; i < 4; ++i) n[i] += state == kStates[i];
  }
  std::vector<Count> out;
  for (int i = 0; i < 4; ++i) {
    if (n[i] == 0) continue;
    const char* word = i == 0   ? subagentPlural(n[i], "работает", "работают", "работают")
                       : i == 1 ? "готово"
                       : i == 2 ? subagentPlural(n[i], "остановлен", "остановлены", "остановлены")
                                : subagentPlural(n[i], "ошибка", "ошибки", "ошибок");
    out.push_back({std::to_string(n[i]) + " " + word, kStates[i]});
  }
  return out;
}

// Joins the counts with dots. Each part holds its own copy of the Count, since the widgets run
// after the loop that made them.
Dims summary(App& app, Ctx& ctx, std::vector<core::Subagent>& agents, TimePoint now) {
  const Palette& p = ctx.kit->p;
  std::vector<Widget> parts;
  for (const Count& c : counts(app, agents, now)) {
    if (!parts.empty()) parts.push_back([&p](Ctx& x) { return line1(x, " · ", p.Muted, 12).Layout(x); });
    parts.push_back([c, &p](Ctx& x) { return line1(x, c.text, c.state == "errored" ? p.Red : p.Fg, 12).Layout(x); });
  }
  return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(ctx, [&] {
    std::vector<FlexChild> ch;
    for (auto& w : parts) ch.push_back(Rigid(w));
    return ch;
  }());
}

// Shows the last five states and the number of those before them: with eight subagents from is 3,
// so entries 3 to 7 are drawn, followed by "+3".
Dims glyphs(App& app, Ctx& ctx, std::vector<core::Subagent>& agents, TimePoint now) {
  std::vector<Widget> parts;
  const size_t from = agents.size() > 5 ? agents.size() - 5 : 0;
  for (size_t i = from; i < agents.size(); ++i) {
    const std::string state = subagentStatus(app, agents[i], now).first;
    // The state is captured by value because the widget is called after this round of the loop has
    // ended.
    parts.push_back([state](Ctx& x) { return glyph(x, state, 16); });
  }
  if (from > 0) {
    const std::string more = "+" + std::to_string(from);
    parts.push_back([more](Ctx& x) { return line1(x, more, x.kit->p.Muted, 12).Layout(x); });
  }
  std::vector<FlexChild> ch;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) ch.push_back(Rigid([](Ctx& x) { return Spacer(x, 3, 0); }));
    ch.push_back(Rigid(parts[i]));
  }
  return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(ctx, ch);
}

// One row of the popup list: glyph, name with model, first line of the task, and state over
// duration on the right.
Dims listRow(App& app, Ctx& ctx, core::Subagent& s, TimePoint now) {
  const Palette& p = ctx.kit->p;
  Clickable& click = subBtn(app, "list|" + s.ThreadID);
  if (click.Clicked(ctx)) {
    // The popup goes first, so that it does not stay open over the pane that replaces the
    // conversation.
    app.sub.pop.close();
    openSubagent(app, s.ThreadID);
  }
  const auto [state, duration] = subagentStatus(app, s, now);
  auto [chip, chip_color, running] = subagentState(app, p, s, now);
  // The duration has a line of its own here, so it is cut from the chip: "работает · 5 мин"
  // becomes "работает".
  if (size_t dot = chip.find(" · "); dot != std::string::npos) chip.resize(dot);
  // The spawn call's id is also the id of the item that started the subagent. If the item is not
  // among those read, subagentTask falls back on the fetched collab task.
  auto item = app.sub.items.find(s.SpawnCall);
  const std::string task =
      firstLine(subagentTask(app, item != app.sub.items.end() ? &item->second : nullptr, s.SpawnCall));
  const std::string meta = subagentModelMeta(app, s.Model, s.Effort);
  const std::string name = subagentName(app, s);
  return clickable(ctx, click, [&](Ctx& c) {
    return surface(c, click.Hovered(c) ? p.Card : p.Panel, 8, Edges::Sym(7, 6), [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& y) { return glyph(y, state, 18); }), Rigid([](Ctx& y) { return Spacer(y, 10, 0); }),
              Flexed(1,
                     [&](Ctx& y) {
                       std::vector<Widget> lines;
                       lines.push_back([&](Ctx& z) {
                         return Flex{Axis::kHorizontal, Align::kBaseline}.Layout(
                             z, {Rigid([&](Ctx& q) { return medium(q, name, p.Fg, 13).Layout(q); }),
                                 Rigid([](Ctx& q) { return Spacer(q, 6, 0); }),
                                 Flexed(1, [&](Ctx& q) { return line1(q, meta, p.Muted, 11).Layout(q); })});
                       });
                       if (!task.empty()) lines.push_back([&](Ctx& z) { return line1(z, task, p.Muted, 11).Layout(z); });
                       return column(y, 2, lines);
                     }),
              Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) {
                std::vector<Widget> right;
                right.push_back([&](Ctx& z) { return line1(z, chip, chip_color, 12).Layout(z); });
                if (!duration.empty()) right.push_back([&](Ctx& z) { return line1(z, duration, p.Muted, 11).Layout(z); });
                return column(y, 0, right);
              }),
              Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
              Rigid([&](Ctx& y) { return label(y, "›", p.Muted, 13).Layout(y); })});
    });
  });
}

// The list has n + 2 elements: the title with totals at 0, the subagents at 1 to n, and the hint
// at n + 1.
Dims subagentList(App& app, Ctx& ctx, TimePoint now) {
  const Palette& p = ctx.kit->p;
  std::vector<core::Subagent>& agents = app.sub.agents;
  const size_t n = agents.size();
  const std::string title = "ПОДЗАДАЧИ · " + std::to_string(n);
  const std::string totals = subagentCountsText(app, agents, now);
  auto item = [&](Ctx& c, size_t i) {
    if (i == 0) {
      return Inset(c, Edges{0, 6, 6, 6}, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            x, {Flexed(1, [&](Ctx& y) { return line1(y, title, p.Muted, 11).Layout(y); }),
                Rigid([&](Ctx& y) { return line1(y, totals, p.Muted, 11).Layout(y); })});
      });
    }
    // The title takes index 0, hence the shift by one into agents.
    if (i <= n) return Inset(c, Edges{0, 2, 0, 0}, [&](Ctx& x) { return listRow(app, x, agents[i - 1], now); });
    return Inset(c, Edges{6, 0, 6, 6}, [&](Ctx& x) {
      return label(x, "Клик по строке — ход подзадачи (только просмотр). Закрыть: клик мимо · Esc", p.Muted, 11).Layout(x);
    });
  };
  // The list is as high as its rows, up to the room given; then it scrolls.
  Ctx probe = ctx;
  // A height limit far above any real list lets each row report its natural height.
  probe.cs = Constraints{{0, 0}, {ctx.cs.max.w, 1 << 24}};
  int total = 0;
  // Recorded only for its size and never placed. listRow therefore runs here for each row, click
  // handling included, and again in listView for the rows it lays out.
  for (size_t i = 0; i < n + 2; ++i) total += Record(probe, [&](Ctx& x) { return item(x, i); }).dims.size.h;
  Ctx box = ctx;
  // A minimum height from the caller would stretch a short list. With room for 420 px, rows of 300
  // give a list of 300, and rows of 600 give 420 with scrolling.
  box.cs.min.h = 0;
  box.cs.max.h = std::min(ctx.cs.max.h, total);
  return listView(box, app.sub.list, n + 2, item);
}

}  // namespace

// Gives for example "2 работают · 1 ошибка". The agents are not const because working out a state
// may fill in an end time.
std::string subagentCountsText(App& app, std::vector<core::Subagent>& agents, TimePoint now) {
  std::string out;
  for (const Count& c : counts(app, agents, now)) out += (out.empty() ? "" : " · ") + c.text;
  return out;
}

// [SECTION] Strip

Dims subagentStrip(App& app, Ctx& ctx) {
  SubagentState& sub = app.sub;
  if (sub.agents.empty()) return Dims{};
  const Palette& p = ctx.kit->p;
  // The popup is keyed by the selected dialogue, so one left open for another dialogue does not
  // count as open here.
  if (sub.strip.Clicked(ctx)) sub.pop.toggle(app.selected);
  const bool open = sub.pop.open && sub.pop.key == app.selected;
  const TimePoint now = app.core.clock().Now();
  const int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  core::Subagent* featured = nullptr;
  std::string featured_duration;
  int64_t finished = 0;
  // The last running subagent in order becomes the featured one. For the others the latest end
  // time is kept; it is read after subagentStatus, which may just have filled it in.
  for (core::Subagent& s : sub.agents) {
    auto [state, duration] = subagentStatus(app, s, now);
    if (state == "running") {
      featured = &s;
      featured_duration = duration;
    } else {
      finished = std::max(finished, s.FinishedAt);
    }
  }
  // Needs a known end time: with the last end at second 1000 the strip turns compact from 1120 on.
  // While something runs, or if no end is known, it keeps its full width.
  const bool compact = featured == nullptr && finished > 0 && now_s >= finished + kCompactAfter;
  if (featured == nullptr && finished > 0 && !compact) {
    // Asks for a frame at the very moment of the change, as without other activity nothing might
    // draw again by then.
    ctx.RedrawAt(TimePoint{} + std::chrono::seconds(finished + kCompactAfter));
  }
  const char* arrow = open ? "⌄" : "⌃";
  const std::string count = std::to_string(sub.agents.size());
  std::string now_text;
  if (featured != nullptr) {
    now_text = std::get<0>(subagentNow(subagentHistory(app, *featured)));
    // A running subagent whose history is not there yet, or has no line to show, still gets a
    // word.
    if (now_text.empty()) now_text = "работает";
    if (!featured_duration.empty()) now_text += " · " + featured_duration;
  }
  // Three forms: icon and count when compact, the running subagent with its current action, or the
  // plain title with the totals when none runs.
  auto form = [&](Ctx& x) -> Dims {
    if (compact) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& y) { return iconSized(y, iconTwoPersons, 16, p.Fg); }),
              Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
              Rigid([&](Ctx& y) { return line1(y, count + " " + arrow, p.Fg, 12).Layout(y); })});
    }
    // Only the two wide forms are stretched to the full width; the compact one has already
    // returned at its natural size.
    x.cs.min.w = x.cs.max.w;
    if (featured != nullptr) {
      const std::string name = subagentName(app, *featured);
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& y) { return app.spinner(y, 12); }), Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) { return line1(y, name, p.Fg, 12).Layout(y); }),
              Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Flexed(1, [&](Ctx& y) { return line1(y, now_text, p.Muted, 12).Layout(y); }),
              Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) { return glyphs(app, y, sub.agents, now); }),
              Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) { return summary(app, y, sub.agents, now); }),
              Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) { return line1(y, arrow, p.Fg, 12).Layout(y); })});
    }
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        x, {Rigid([&](Ctx& y) { return iconSized(y, iconTwoPersons, 16, p.Fg); }),
            Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
            Rigid([&](Ctx& y) { return line1(y, "Подзадачи " + count, p.Fg, 12).Layout(y); }),
            Rigid([](Ctx& y) { return Spacer(y, 10, 0); }),
            Rigid([&](Ctx& y) { return glyphs(app, y, sub.agents, now); }),
            Rigid([](Ctx& y) { return Spacer(y, 10, 0); }),
            Flexed(1, [&](Ctx& y) { return summary(app, y, sub.agents, now); }),
            Rigid([&](Ctx& y) { return line1(y, arrow, p.Fg, 12).Layout(y); })});
  };
  return Inset(ctx, Edges{6, 0, 18, 18}, [&](Ctx& c) {
    return centerColumn(c, kStripMaxWidth, [&](Ctx& col) {
      const int col_w = col.cs.max.w;
      // The pointer area carries the popup's anchor tag and wraps the whole strip, so a press on
      // the strip also reaches the popup.
      auto stripBox = [&](Ctx& x) {
        return pointerArea(x, &sub.pop.anchor, [&](Ctx& y) {
          return expandable(y, sub.strip, open, [&](Ctx& z) {
            const Color bg = open || sub.strip.Hovered(z) ? p.Card2 : p.Card;
            return surface(z, bg, 10, Edges::Sym(6, 10), form);
          });
        });
      };
      Dims d;
      if (compact) {
        d = Flex{Axis::kHorizontal, Align::kMiddle, Spacing::kStart}.Layout(col, {Rigid(stripBox)});
        // The compact box takes only its own width, but the full column is reported so that the
        // layout around it stays the same in both forms.
        d.size.w = col_w;
      } else {
        d = stripBox(col);
      }
      if (open) {
        // Laid out first so that the panel, as high as its rows (at most
        // 420 dp), ends 6 dp above the strip.
        const Constraints cs{{col_w, 0}, {col_w, col.Dp(kListMaxHeight)}};
        // Deferred work may run after the strip's locals are gone, so now is copied and only the
        // App is held by reference.
        deferAt(col, {0, 0}, cs, [&app, now](Ctx& x) {
          const Recording panel =
              Record(x, [&](Ctx& y) { return popoverPanel(y, app.sub.pop, [&](Ctx& z) { return subagentList(app, z, now); }); });
          // The offset is negative, as the origin is the strip's top: a panel 200 px high with a
          // gap of 6 px starts at -206.
          Place(x, panel, {0, float(-panel.dims.size.h - x.Dp(6))});
          return panel.dims;
        });
      }
      return d;
    });
  });
}

// [SECTION] Timeline cards

namespace {

// What a card shows, worked out before any drawing. agent is the one subagent the item concerns,
// agents the several that a wait lists. label is more than a heading: subagentCard takes
// "Сообщение" as the sign of a message and then leaves out the state chip and the progress or
// result.
struct cardInfo {
  const Icon* icon = &iconTwoPersons;
  std::string title, name, meta, summary, text, label = "Задача";
  std::optional<core::Subagent> agent;
  std::vector<core::Subagent> agents;
};

// Translates an item into a card in two branches: activities name their subagent in agentThreadId,
// while tool calls name it as the first of receiverThreadIds. An unknown kind or tool still gets a
// general title.
cardInfo cardFor(App& app, const Json& item) {
  cardInfo c;
  const std::string id = StrAt(item, "id");
  std::string first;
  // Checks that the list has a string in first place before reading it; otherwise the tool call
  // has no single subagent.
  if (const Json* r = ArrAt(item, "receiverThreadIds"); r != nullptr && !r->empty() && (*r)[0].is_string()) {
    first = StrAt(Json{{"v", (*r)[0]}}, "v");
  }
  if (StrViewAt(item, "type") == "subAgentActivity") {
    c.agent = subagentFor(app, StrAt(item, "agentThreadId"));
    c.name = subagentName(app, *c.agent);
    // A message to the main agent has no subagent thread to open, so the one looked up above is
    // dropped along with its name, and the card has no body.
    if (StrViewAt(item, "agentPath") == "/root") {
      c.icon = &iconEnvelope;
      c.title = "Сообщение основному агенту";
      c.agent.reset();
      c.name.clear();
      return c;
    }
    const std::string kind = StrAt(item, "kind");
    if (kind == "started") {
      c.title = "Запущена подзадача";
      c.meta = subagentModelMeta(app, StrAt(item, "model"), StrAt(item, "reasoningEffort"));
      // The item's own id serves as the call id under which the collab task was fetched when the
      // prompt is blank.
      c.text = subagentTask(app, &item, id);
      c.summary = firstLine(c.text);
    } else if (kind == "completed") {
      c.title = "Подзадача завершена";
      // Only the summary is set. The full result is worked out in the card's body, so text, which
      // is shown as a task, stays empty.
      c.summary = firstLine(subagentResult(app, *c.agent));
    } else if (kind == "interacted") {
      c.icon = &iconEnvelope;
      c.title = "Сообщение подзадаче";
      c.text = subagentTask(app, &item, id);
      c.label = "Сообщение";
      c.summary = firstLine(c.text);
    } else if (kind == "interrupted") {
      c.title = "Подзадача остановлена";
    } else {
      c.title = "Подзадачи";
    }
    return c;
  }
  if (!first.empty()) {
    c.agent = subagentFor(app, first);
    c.name = subagentName(app, *c.agent);
  }
  const std::string tool = StrAt(item, "tool");
  if (tool == "spawnAgent") {
    c.title = "Запущена подзадача";
    c.meta = subagentModelMeta(app, StrAt(item, "model"), StrAt(item, "reasoningEffort"));
    c.text = subagentTask(app, &item, id);
    c.summary = firstLine(c.text);
  } else if (tool == "sendInput" || tool == "sendMessage" || tool == "followupTask") {
    c.icon = &iconEnvelope;
    c.title = "Сообщение подзадаче";
    c.text = subagentTask(app, &item, id);
    c.label = "Сообщение";
    c.summary = firstLine(c.text);
  } else if (tool == "closeAgent") {
    c.title = "Подзадача закрыта";
  } else if (tool == "resumeAgent") {
    c.title = "Подзадача возобновлена";
  } else if (tool == "interruptAgent") {
    c.title = "Подзадача остановлена";
  } else if (tool == "listAgents") {
    c.icon = &iconSquareList;
    c.title = "Список подзадач";
    c.agent.reset();
    c.name.clear();
  } else if (tool == "wait") {
    c.icon = &iconHourglass;
    // A wait is shown as a list, so the single subagent taken from the first receiver is dropped
    // to avoid showing it twice.
    c.agent.reset();
    c.name.clear();
    const Json* r = ArrAt(item, "receiverThreadIds");
    if (r != nullptr && r->is_array() && !r->empty()) {
      // A receiver that is not a string still yields a placeholder entry, so the number in the
      // title matches the length of the list.
      for (const Json& each : *r) c.agents.push_back(subagentFor(app, each.is_string() ? each.get<std::string>() : ""));
    } else {
      // A wait that names no receivers is shown as waiting for all the prepared subagents.
      c.agents = app.sub.agents;
    }
    c.title = "Ожидание подзадач · " + std::to_string(c.agents.size());
  } else {
    c.title = "Подзадачи";
  }
  return c;
}

Dims chipOf(Ctx& ctx, const std::string& text, Color c) {
  return surface(ctx, alpha(c, 36), 10, Edges::Sym(2, 8), [&](Ctx& x) { return line1(x, text, c, 11).Layout(x); });
}

// Stretched to the full width, so that short and long texts get boxes of the same size.
Dims textBox(Ctx& ctx, const std::string& text) {
  const Palette& p = ctx.kit->p;
  return surface(ctx, p.Bg, 6, Edges::Sym(8, 10), [&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    return label(x, text, p.Fg, 12).Layout(x);
  });
}

Dims sectionTitle(Ctx& ctx, const std::string& title) {
  return Inset(ctx, Edges{4, 0, 0, 0}, [&](Ctx& x) { return line1(x, ToUpper(title), x.kit->p.Muted, 10).Layout(x); });
}

}  // namespace

// Works in three steps: cardFor turns the item into fields, the clicks change the stored open and
// full flags, and only then are header and body laid out. A click therefore shows its effect in
// the same frame.
Dims subagentCard(App& app, Ctx& ctx, const chatRow& row) {
  if (row.item == nullptr) return Dims{};
  const Json& item = *row.item;
  ChatView& v = chatView(app);
  const Palette& p = ctx.kit->p;
  const TimePoint now = app.core.clock().Now();
  const std::string id = StrAt(item, "id");
  cardInfo c = cardFor(app, item);
  std::string chip;
  Color chip_color = p.Muted;
  bool running = false;
  if (c.agent) {
    std::tie(chip, chip_color, running) = subagentState(app, p, *c.agent, now);
    // The card of a message is about the message, so the state of its receiver would mislead.
    if (c.label == "Сообщение") chip.clear();
  } else if (!c.agents.empty() || StrViewAt(item, "tool") == "wait") {
    const std::string status = StrAt(item, "status");
    chip = status == "failed" ? "ошибка" : status == "inProgress" ? "ждёт" : "готово";
    chip_color = status == "failed" ? p.Red : status == "inProgress" ? p.Link : p.Green;
    const int64_t a = NumAt(item, "startedAtMs"), b = NumAt(item, "completedAtMs");
    // The times are in milliseconds: a difference of 125000 gives 125 seconds and "2 мин". A call
    // without an end time fails b >= a and shows no duration.
    if (a > 0 && b >= a) chip += " · " + subagentDuration((b - a) / 1000);
  }
  // Decides whether the card can unfold. It governs the arrow, the body and the role reported for
  // the header, so the three cannot disagree.
  const bool has_body = !c.text.empty() || c.agent.has_value() || !c.agents.empty();
  // Clicks.
  Clickable& toggle = v.toolToggles[id];
  // A missing entry is created as false, so cards start folded.
  if (toggle.Clicked(ctx)) v.toolOpen[id] = !v.toolOpen[id];
  const bool open = v.toolOpen[id];
  Clickable& open_btn = subBtn(app, "open|" + id);
  Clickable& full_btn = subBtn(app, "full|" + id);
  // The button exists for each card, with or without a subagent, hence the check before the thread
  // id is read.
  if (open_btn.Clicked(ctx) && c.agent) openSubagent(app, c.agent->ThreadID);
  if (full_btn.Clicked(ctx)) app.sub.full[id] = !app.sub.full[id];
  for (const core::Subagent& s : c.agents) {
    // The item id is part of the key because the same subagent may be listed by several wait
    // cards, each with its own row.
    if (subBtn(app, "wait|" + id + "|" + s.ThreadID).Clicked(ctx)) openSubagent(app, s.ThreadID);
  }
  const bool whole = app.sub.full[id];
  // Clipped even when the whole text is shown, since clipped also decides whether the button that
  // folds it back is drawn.
  auto [clipped_text, clipped] = clipLines(c.text, 8);

  auto header = [&](Ctx& x) {
    const Widget toggled = [&](Ctx& y) {
      y.cs.min.w = y.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          y, {Rigid([&](Ctx& z) { return iconSized(z, *c.icon, 14, p.Muted); }),
              Rigid([](Ctx& z) { return Spacer(z, 8, 0); }),
              Flexed(1,
                     [&](Ctx& z) {
                       std::vector<Widget> lines;
                       lines.push_back([&](Ctx& q) {
                         // A card without a subagent name shows its title alone, and any model
                         // text is then left out.
                         if (c.name.empty()) return line1(q, c.title, p.Muted, 12).Layout(q);
                         LabelStyle name = line1(q, c.name, p.Fg, 12);
                         name.face = Face::kBold;
                         return Flex{Axis::kHorizontal, Align::kBaseline}.Layout(
                             q, {Rigid([&](Ctx& w) { return line1(w, c.title + " · ", p.Muted, 12).Layout(w); }),
                                 Rigid([&](Ctx& w) { return name.Layout(w); }),
                                 Flexed(1, [&](Ctx& w) {
                                   return c.meta.empty() ? Dims{} : line1(w, " · " + c.meta, p.Muted, 12).Layout(w);
                                 })});
                       });
                       // Once the card is open, the body shows the full text, so the one-line
                       // summary would repeat it.
                       if (!open && !c.summary.empty()) {
                         lines.push_back([&](Ctx& q) { return line1(q, c.summary, p.Muted, 11).Layout(q); });
                       }
                       return column(z, 2, lines);
                     }),
              Rigid([&](Ctx& z) {
                if (chip.empty()) return Dims{};
                return Inset(z, Edges{0, 0, 8, 0}, [&](Ctx& q) { return chipOf(q, chip, chip_color); });
              }),
              Rigid([&](Ctx& z) {
                if (!has_body) return Dims{};
                return Inset(z, Edges{0, 0, 6, 0},
                             [&](Ctx& q) { return iconSized(q, open ? iconChevronDown : iconChevronRight, 14, p.Muted); });
              })});
    };
    // Only a card with a body is reported as expandable; the others must not announce a collapsed
    // state that never opens.
    return has_body ? expandable(x, toggle, open, toggled) : clickable(x, toggle, toggled);
  };
  // Collects the rows first and lays them out at the end, so whatever a row captures by reference
  // must live until the column call below.
  auto body = [&](Ctx& x) {
    std::vector<Widget> rows;
    if (!c.text.empty()) {
      rows.push_back([&](Ctx& y) { return sectionTitle(y, c.label); });
      rows.push_back([&](Ctx& y) { return textBox(y, whole ? c.text : clipped_text); });
    }
    // Declared outside the branches because the row that draws now_line refers to it after the
    // branch has ended.
    std::string now_line, result;
    if (c.agent && c.label != "Сообщение") {
      if (running) {
        auto [step, actions, stages] = subagentNow(subagentHistory(app, *c.agent));
        if (!step.empty() || actions > 0) {
          // Reads for example "Команда · ls — 3 действия, 1 этап"; without a current step only the
          // counts remain.
          now_line = (step.empty() ? "" : step + " — ") + std::to_string(actions) + " " +
                     subagentPlural(actions, "действие", "действия", "действий") + ", " + std::to_string(stages) +
                     " " + subagentPlural(stages, "этап", "этапа", "этапов");
          rows.push_back([&](Ctx& y) { return sectionTitle(y, "Сейчас"); });
          rows.push_back([&](Ctx& y) {
            return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                y, {Rigid([&](Ctx& z) { return dot(z, p.Link, 7); }), Rigid([](Ctx& z) { return Spacer(z, 8, 0); }),
                    Flexed(1, [&](Ctx& z) {
                      LabelStyle l = label(z, now_line, p.Fg, 12);
                      l.maxLines = 2;
                      return l.Layout(z);
                    })});
          });
        }
      } else if (result = subagentResult(app, *c.agent); !result.empty()) {
        rows.push_back([&](Ctx& y) { return sectionTitle(y, "Итог"); });
        // The result is cut to eight lines with no button to unfold it; the subagent's pane is
        // where its thread can be read.
        rows.push_back([&, r = clipLines(result, 8).first](Ctx& y) { return textBox(y, r); });
      }
    }
    for (core::Subagent& s : c.agents) {
      auto [text, colour, run] = subagentState(app, p, s, now);
      const std::string name = subagentName(app, s);
      Clickable& b = subBtn(app, "wait|" + id + "|" + s.ThreadID);
      // text, colour and name belong to this round of the loop and are copied, while b and s refer
      // to elements that outlast it.
      rows.push_back([&, text = text, colour = colour, name](Ctx& y) {
        return clickable(y, b, [&](Ctx& z) {
          z.cs.min.w = z.cs.max.w;
          return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
              z, {Rigid([&](Ctx& q) { return dot(q, colour, 7); }), Rigid([](Ctx& q) { return Spacer(q, 8, 0); }),
                  Flexed(1, [&](Ctx& q) { return line1(q, name + " — " + text, p.Fg, 12).Layout(q); })});
        });
      });
      // A finished subagent adds up to four lines of its result under its row, indented by the
      // width of the dot and its gap: 7 + 8 = 15.
      if (!run) {
        if (std::string r = subagentResult(app, s); !r.empty()) {
          rows.push_back([r = clipLines(r, 4).first](Ctx& y) {
            return Inset(y, Edges{0, 0, 15, 0}, [&](Ctx& z) { return textBox(z, r); });
          });
        }
      }
    }
    std::vector<FlexChild> buttons;
    if (c.agent) {
      buttons.push_back(Rigid([&](Ctx& y) { return button(y, open_btn, "Открыть ход подзадачи", true, false); }));
    }
    if (clipped) {
      // The second button names what it unfolds, a message or a task, and turns into the folding
      // one while the whole text is shown.
      const char* t = whole ? "Свернуть" : c.label == "Сообщение" ? "Сообщение полностью" : "Задача полностью";
      if (!buttons.empty()) buttons.push_back(Rigid([](Ctx& y) { return Spacer(y, 8, 0); }));
      buttons.push_back(Rigid([&, t](Ctx& y) { return button(y, full_btn, t, false, false); }));
    }
    if (!buttons.empty()) {
      rows.push_back([&](Ctx& y) {
        return Inset(y, Edges{4, 0, 0, 0}, [&](Ctx& z) { return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(z, buttons); });
      });
    }
    return Inset(x, Edges{8, 0, 0, 0}, [&](Ctx& y) { return column(y, 6, rows); });
  };
  return Inset(ctx, Edges{0, 0, kCardIndent, 0}, [&](Ctx& c0) {
    // Limits the width on wide windows but never widens past the room left after the indent.
    c0.cs.max.w = std::min(c0.cs.max.w, c0.Dp(kCardMaxWidth));
    return surface(c0, p.Panel, 8, Edges::Sym(8, 10), [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      std::vector<Widget> parts{header};
      if (open && has_body) parts.push_back(body);
      return column(x, 0, parts);
    });
  });
}

// [SECTION] Pane

Dims subagentPane(App& app, Ctx& ctx, const core::Thread& t) {
  SubagentState& sub = app.sub;
  const Palette& p = ctx.kit->p;
  // Handled before anything else, so that the parent's conversation is drawn in this same frame
  // and no frame shows a closed pane.
  if (sub.back.Clicked(ctx)) {
    closeSubagent(app);
    return chatPaneContent(app, ctx, t);
  }
  const std::string parent_key = t.Key();
  auto h = app.core.Histories.find(parent_key);
  // The first of two preparations: the parent's history is folded so that the viewed subagent can
  // be found. The second, below, replaces the result with the subagent's own subagents, so what
  // the header needs is taken between them.
  prepareSubagents(app, ctx, std::string(t.ServerID.view()), parent_key,
                   h != app.core.Histories.end() ? &h->second : nullptr);
  const std::string view = sub.view;
  const std::string thread_id(core::SplitKey(view).second);
  const std::string server_id(core::SplitKey(view).first);
  // A copy, which keeps its values when the second preparation refills App::sub.
  core::Subagent s = subagentFor(app, thread_id);
  const TimePoint now = app.core.clock().Now();
  auto [chip, chip_color, running] = subagentState(app, p, s, now);
  const core::SubagentThread* rec = app.core.Subagent(view);
  // The values from the parent's items come first; the thread's record only fills what they leave
  // empty.
  std::string model = s.Model.empty() && rec != nullptr ? rec->Model : s.Model;
  std::string effort = s.Effort.empty() && rec != nullptr ? rec->Effort : s.Effort;
  const std::string nickname = rec != nullptr ? rec->Nickname : "";
  // Stands in until the record exists, so the conversation shows as loading. It must live to the
  // end of the layout because history may point to it.
  core::History loading;
  loading.Loading = true;
  const core::History* history = rec != nullptr ? &rec->History : &loading;
  // The preparation above polls only subagents found in the parent's items; this check also
  // reaches one known by its thread id alone.
  if (app.core.SubagentNeedsPoll(view, now, s.LastEvent())) {
    core::Core* c = &app.core;
    chatState(app).tasks.Go([c, view, last = s.LastEvent()] { c->PollSubagent(view, false, last); });
  }
  std::string task;
  if (!s.SpawnCall.empty()) {
    if (auto ct = app.core.CollabTaskFor(server_id, s.SpawnCall)) task = std::string(TrimSpace(ct->Message));
  }
  const std::string display = subagentName(app, s);
  std::string title = "подзадача " + display;
  // The nickname is added only when it says something new; if subagentName already chose it, it
  // would appear twice.
  if (!nickname.empty() && nickname != display) title += " (" + nickname + ")";
  if (std::string meta = subagentModelMeta(app, model, effort); !meta.empty()) title += " · " + meta;
  const std::string parent_title = t.Title();
  // The subagent's own subagents, asked for under its thread.
  prepareSubagents(app, ctx, server_id, view, history);
  // The message list wants a thread, so it gets one that holds just the server and the subagent's
  // thread id.
  core::Thread placeholder;
  placeholder.ServerID = server_id;
  placeholder.Data = Json{{"id", thread_id}};

  auto headerBox = [&](Ctx& c) {
    std::vector<Widget> rows;
    rows.push_back([&](Ctx& x) {
      return Inset(x, Edges{12, 10, 18, 12}, [&](Ctx& y) {
        y.cs.min.w = y.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            y, {Rigid([&](Ctx& z) {
                  return clickable(z, sub.back, [&](Ctx& q) {
                    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                        q, {Rigid([&](Ctx& w) { return iconSized(w, iconArrowLeft, 16, p.Link); }),
                            Rigid([](Ctx& w) { return Spacer(w, 6, 0); }),
                            Rigid([&](Ctx& w) { return line1(w, parent_title, p.Link, 13).Layout(w); })});
                  });
                }),
                Rigid([&](Ctx& z) { return line1(z, " / ", p.Muted, 13).Layout(z); }),
                Flexed(1, [&](Ctx& z) { return line1(z, title, p.Fg, 13).Layout(z); }),
                Rigid([](Ctx& z) { return Spacer(z, 8, 0); }), Rigid([&](Ctx& z) { return chipOf(z, chip, chip_color); })});
      });
    });
    if (!task.empty()) {
      rows.push_back([&](Ctx& x) {
        return Inset(x, Edges{0, 10, 18, 18}, [&](Ctx& y) {
          return centerColumn(y, kStripMaxWidth, [&](Ctx& z) {
            return column(z, 2, {[&](Ctx& q) { return label(q, "Задача от основного агента:", p.Muted, 12).Layout(q); },
                                 [&](Ctx& q) { return label(q, clipLines(task, 4).first, p.Fg, 13).Layout(q); }});
          });
        });
      });
    }
    rows.push_back([&](Ctx& x) { return hline(x, p.Line); });
    return column(c, 0, rows);
  };
  Ctx pane = ctx;
  // The pane fills the room given even when the conversation is short, which keeps the strip and
  // the notice at the bottom.
  pane.cs.min = pane.cs.max;
  Flex{Axis::kVertical}.Layout(
      pane, {Rigid(headerBox),
             Flexed(1,
                    [&](Ctx& c) {
                      c.cs.min = c.cs.max;
                      // The error replaces the conversation only if nothing was ever loaded; after
                      // that, a failed read leaves the messages already there in place.
                      if (rec != nullptr && !rec->Err.empty() && !rec->History.Loaded) {
                        return Inset(c, Edges::All(18), [&](Ctx& x) {
                          return label(x, "Не удалось прочитать ход подзадачи: " + rec->Err, p.Red, 13).Layout(x);
                        });
                      }
                      return messages(app, c, placeholder, history);
                    }),
             Rigid([&](Ctx& c) {
               c.cs.min.w = c.cs.max.w;
               // After the second preparation this strip lists the subagents started by the viewed
               // one, not its siblings.
               return subagentStrip(app, c);
             }),
             Rigid([&](Ctx& c) {
               return Inset(c, Edges{8, 16, 18, 18}, [&](Ctx& x) {
                 return centerColumn(x, kStripMaxWidth, [&](Ctx& y) {
                   return card(y, [&](Ctx& z) {
                     z.cs.min.w = z.cs.max.w;
                     return label(z,
                                  "Только просмотр — так же, как в Codex. Подзадачей управляет основной агент; "
                                  "написать ему можно из основного чата.",
                                  p.Muted, 13)
                         .Layout(z);
                   });
                 });
               });
             })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
