// The strip above a Codex dialogue: the plan-and-goal pill with its
// popover, the review button and the workspace tools button; the automatic
// goal read once per dialogue and connection; the popover's goal and plan
// cards with the goal's edit and pause buttons.
#include <algorithm>
#include <mutex>

#include "base/json/json.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_popover.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/tasks/tasks_form.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

// Draws the strip above a dialogue and acts on its buttons. taskPanels gathers the frame's inputs
// through inputsOf, starts the automatic goal read, handles the clicks and then lays out the row,
// so a click already shows in the frame that handles it. Goal reads and changes run as background
// tasks, and their results come back through app.core.Tasks on a later frame. The open popover is
// laid out after the strip and gets its cards from planGoalContent, which draws but handles no
// clicks.
constexpr float kPopoverWidth = 420, kPopoverMin = 160, kPopoverMax = 600;

// state and plan point into app.core.Tasks and own nothing, so the struct is built anew for each
// frame. Both are null when nothing is known about the dialogue.
struct Inputs {
  std::string key;
  const core::CodexTaskState* state = nullptr;
  const Json* plan = nullptr;
  bool online = false, archived = false, busy = false, loading = false;
};

Inputs inputsOf(App& app, const core::Thread& t, const core::History* h) {
  Inputs in;
  in.key = t.Key();
  if (auto it = app.core.Tasks.find(in.key); it != app.core.Tasks.end()) {
    in.state = &it->second;
    if (h != nullptr) {
      TasksState::planPick& pick = app.tasks.plan;
      // PlanTurn is asked again when the dialogue, the history or the set of plans has changed;
      // otherwise the turn found earlier is used. Just the turn is kept, and PlanOf looks the plan
      // up each time, so no old pointer survives.
      if (pick.key != in.key || pick.serial != h->serial || pick.revision != h->Revision ||
          pick.plans != in.state->PlansSerial) {
        // The values follow the field order of planPick, which has the plans' serial before the
        // revision, unlike the comparison above.
        pick = {in.key, h->serial, in.state->PlansSerial, h->Revision, in.state->PlanTurn(*h)};
      }
      in.plan = in.state->PlanOf(pick.turn);
    }
    in.busy = in.state->Busy;
    in.loading = in.state->Loading;
  }
  in.online = taskOnline(app.core, t.ServerID);
  in.archived = app.core.Archived.contains(in.key);
  return in;
}

Dims mutedText(Ctx& c, std::string_view s) { return label(c, s, c.kit->p.Muted, 12).Layout(c); }

}  // namespace

// state and plan may be null. The popover calls this twice per frame, first to measure and then to
// draw, so both calls must give the same height. The widgets hold references to locals here, which
// works because column lays them out before the return.
Dims planGoalContent(App& app, Ctx& ctx, const core::Thread& t, const core::CodexTaskState* state, const Json* plan) {
  TasksState& ts = app.tasks;
  const Palette& p = ctx.kit->p;
  const bool online = taskOnline(app.core, t.ServerID);
  const bool archived = app.core.Archived.contains(t.Key());
  const bool busy = state != nullptr && state->Busy;
  // A goal that is not a JSON object counts as not set.
  const Json* goal = state != nullptr && state->Goal.is_object() ? &state->Goal : nullptr;
  std::vector<Widget> cards;
  // 1.
  if (!online) {
    cards.push_back(wsCardTone(fade(p.Red, 140), "", {},
                               {wsHint(nullptr, "Нет связи с сервером — показаны сохранённые данные", p.Red)}));
  }
  // 2.
  std::vector<Widget> body;
  body.push_back([goal](Ctx& c) { return goalHead(c, "Цель", goal); });
  if (goal != nullptr) {
    const std::string objective = StrAt(*goal, "objective");
    body.push_back([objective](Ctx& c) { return label(c, objective, c.kit->p.Fg, 14).Layout(c); });
    for (Widget& w : goalUsageRows(*goal)) body.push_back(std::move(w));
  } else {
    body.push_back([](Ctx& c) { return mutedText(c, "Цель пока не задана"); });
  }
  if (state != nullptr && state->Loading) body.push_back([](Ctx& c) { return mutedText(c, "Загружаем цель…"); });
  if (state != nullptr && !state->Error.empty()) {
    const std::string err = state->Error;
    body.push_back([err](Ctx& c) { return label(c, err, c.kit->p.Red, 12).Layout(c); });
  }
  const std::string reason = taskBlockReason(online, archived, busy, "изменить цель");
  // The two buttons follow different rules: editing needs just the connection, while pausing also
  // needs a dialogue that is neither archived nor busy. Online and busy with a goal, the edit
  // button works and the pause button is disabled. taskPanels applies the same rules to the
  // clicks.
  body.push_back([&, goal, online, reason](Ctx& c) {
    std::vector<Widget> row;
    {
      row.push_back([&](Ctx& x) {
        return taskButton(x, ts.edit, nullptr, goal != nullptr ? "Изменить цель…" : "Задать цель…", 1, online);
      });
    }
    if (goal != nullptr) {
      const bool active = StrAt(*goal, "status") == "active";
      row.push_back([&, active, reason](Ctx& x) {
        return taskButton(x, ts.pause, active ? &iconPause : &iconPlay, active ? "Пауза" : "Возобновить", 0,
                          reason.empty());
      });
    }
    row.push_back(Widget{});
    return wsRow(std::move(row), 8)(c);
  });
  if (!online) {
    body.push_back(wsHint(&iconCloudSlash,
                          goal != nullptr ? "Изменить цель и поставить на паузу можно после подключения к серверу."
                                          : "Задать цель можно после подключения к серверу.",
                          p.Muted));
  } else if (goal != nullptr && !reason.empty()) {
    // Shown with a goal only, because the reason blocks the pause button and there is none without
    // a goal.
    body.push_back(wsHint(&taskReasonIcon(online, archived), reason, p.Muted));
  }
  cards.push_back(wsCardTone(p.Line, "", {}, std::move(body)));
  // 3.
  const auto [done, total] = planProgress(plan);
  std::string trailing;
  if (total > 0) {
    char buf[64];
    // The fixed text takes 25 bytes in UTF-8 and two ints at most 22, so with the closing zero 48
    // of the 64 bytes are used.
    std::snprintf(buf, sizeof buf, "%d из %d выполнено", done, total);
    trailing = buf;
  }
  std::vector<Widget> steps_body;
  std::vector<const Json*> steps;
  if (plan != nullptr && plan->is_object()) {
    if (auto it = plan->find("plan"); it != plan->end() && it->is_array()) {
      for (const Json& e : *it) {
        if (e.is_object()) steps.push_back(&e);
      }
    }
  }
  if (!steps.empty()) {
    steps_body.push_back([steps](Ctx& c) { return planSegments(c, steps); });
    for (const Json* s : steps) steps_body.push_back([s](Ctx& c) { return planStep(c, *s); });
  } else {
    steps_body.push_back([](Ctx& c) { return mutedText(c, "Codex пока не прислал план"); });
  }
  const std::string explanation = plan != nullptr ? StrAt(*plan, "explanation") : std::string();
  if (!explanation.empty()) steps_body.push_back([explanation](Ctx& c) { return mutedText(c, explanation); });
  cards.push_back(wsCardTone(p.Line, "План",
                             trailing.empty() ? Widget{}
                                              : Widget([trailing](Ctx& c) {
                                                  return label(c, trailing, c.kit->p.Muted, 11.5f).Layout(c);
                                                }),
                             std::move(steps_body)));
  // A copy, so that forcing the full width does not change the caller's constraints.
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return column(wide, 10, cards);
}

Dims taskPanels(App& app, Ctx& ctx, const core::Thread& t, const core::History& h) {
  TasksState& ts = app.tasks;
  // 1.
  const Inputs in = inputsOf(app, t, h.Loaded ? &h : nullptr);
  const std::string& key = in.key;
  // 2.
  if (in.online) {
    // The lookup is not checked here, so in.online may be true only for a server that is present
    // in hosts.
    const int64_t gen = app.core.hosts.find(t.ServerID)->second->Generation;
    auto it = ts.requested.find(key);
    if (it == ts.requested.end() || it->second != gen) {
      // Noted before the task starts, or each frame would start another read until the first one
      // ended. A stored 4 with the host now at 5 reads again; a failed read waits for the next
      // generation or the refresh button.
      ts.requested[key] = gen;
      core::Core* c = &app.core;
      app.Go([c, key] { c->LoadTaskGoal(key, false); });
    }
  }
  // 3.
  if (ts.toggle.Clicked(ctx)) ts.pop.toggle(key);
  // 4.
  if (ts.closePop.Clicked(ctx)) ts.pop.close();
  // 5.
  if (ts.refresh.Clicked(ctx) && in.online && !in.loading) {
    core::Core* c = &app.core;
    app.Go([c, key] { c->LoadTaskGoal(key, true); });
  }
  // 6.
  const std::string review_reason = taskBlockReason(in.online, in.archived, in.busy, "запустить ревью");
  // 7.
  if (ts.review.Clicked(ctx) && review_reason.empty()) openTaskForm(app, "review", t);
  // 8.
  if (ts.edit.Clicked(ctx) && in.online) {
    // Closed first, so the popover does not stay open along with the goal form.
    ts.pop.close();
    openTaskForm(app, "goal", t);
  }
  // 9.
  if (ts.pause.Clicked(ctx) && in.state != nullptr && in.state->Goal.is_object() && in.online && !in.archived &&
      !in.busy) {
    // The clicked button was drawn from an earlier frame's state, so the conditions above are
    // tested again. "active" becomes "paused"; "paused", another status or none becomes "active".
    const std::string next = StrAt(in.state->Goal, "status") == "active" ? "paused" : "active";
    core::Core* c = &app.core;
    App* a = &app;
    app.Go([a, c, key, next] {
      if (Status s = c->ChangeTaskGoal(key, "", std::nullopt, next, false, false, {}); !s) {
        setSendErr(*a, s.error().Message());
      }
    });
  }
  // 10.
  const Palette& p = ctx.kit->p;
  std::optional<Color> dot;
  if (in.state != nullptr && in.state->Goal.is_object()) {
    const Json* s = in.state->Goal.contains("status") ? &in.state->Goal["status"] : nullptr;
    dot = goalStatusColor(p, s);
  }
  // The key is compared too, so a popover opened for one dialogue does not show over another.
  const bool open = ts.pop.open && ts.pop.key == key;
  const int area = ctx.cs.max.h;
  // 11.
  return Inset(ctx, Edges{6, 6, 18, 18}, [&](Ctx& c) {
    const Widget pill = [&](Ctx& x) {
      const std::string text = planGoalLabel(in.state, in.plan);
      const std::string desc = planGoalDescription(in.state, in.plan);
      const Dims d = pointerArea(x, &ts.pop.anchor, [&](Ctx& y) {
        return menuPillButton(y, ts.toggle, iconBulletList, text, desc, dot ? &*dot : nullptr, open);
      });
      if (open) {
        const int w = std::min(x.cs.max.w, x.Dp(kPopoverWidth));
        // Three quarters of the strip's available height, held between the two limits. At one
        // pixel per dp, 400 gives 300, 1000 gives 750 and is cut to 600, and 160 gives 120 and is
        // raised to 160.
        const int hmax = std::max(x.Dp(kPopoverMin), std::min(area * 3 / 4, x.Dp(kPopoverMax)));
        Constraints cs;
        cs.min = {w, 0};
        cs.max = {w, hmax};
        // The body runs after this layout code has moved on, so t and in are captured by value;
        // app and ts outlive the frame and can be references.
        deferAt(x, Point{0, float(d.size.h + x.Dp(6))}, cs, [&app, &ts, t, in](Ctx& pc) {
          return popoverPanel(pc, ts.pop, [&](Ctx& body) {
            const Palette& pp = body.kit->p;
            return Flex{Axis::kVertical}.Layout(
                body,
                {Rigid([&](Ctx& hx) {
                   return Inset(hx, Edges{0, 8, 2, 0}, [&](Ctx& y) {
                     return wsLine(Widget{}, [&](Ctx& z) { return medium(z, "План и цель", pp.Fg, 14).Layout(z); },
                                   {[&](Ctx& z) {
                                      return taskIconButton(z, ts.tips[0], ts.refresh, iconRefresh, "Обновить",
                                                            in.online && !in.loading);
                                    },
                                    [&](Ctx& z) {
                                      return taskIconButton(z, ts.tips[1], ts.closePop, iconCross, "Закрыть", true);
                                    }})(y);
                   });
                 }),
                 Rigid([&](Ctx& lx) {
                   // As tall as the cards, scrolling only past the room left.
                   Ctx probe = lx;
                   probe.cs.min = {lx.cs.max.w, 0};
                   // Recorded just for its height. With room for 500, cards of 250 make a list of
                   // 250 that need not scroll, and cards of 700 make one of 500 that does.
                   const Recording cards = Record(probe, [&](Ctx& x) { return planGoalContent(app, x, t, in.state, in.plan); });
                   lx.cs.max.h = std::min(lx.cs.max.h, cards.dims.size.h);
                   lx.cs.min.h = 0;
                   return listView(lx, ts.cards, 1, [&](Ctx& ix, size_t) {
                     // The same full width as in the measurement; at another width the text could
                     // wrap differently and the height would no longer fit.
                     ix.cs.min.w = ix.cs.max.w;
                     return planGoalContent(app, ix, t, in.state, in.plan);
                   });
                 })});
          });
        });
      }
      return d;
    };
    const Widget review = [&](Ctx& x) {
      // The click test, this button and the hint below share one review_reason, so they agree
      // within a frame.
      return taskButton(x, ts.review, &iconCheckedBox, "Ревью", 0, review_reason.empty());
    };
    const Widget tools = [&](Ctx& x) { return workspaceToolsButton(app, t, x); };
    const Widget row = [&](Ctx& x) {
      std::vector<FlexChild> kids{Rigid(pill)};
      kids.push_back(Rigid([](Ctx& y) { return Spacer(y, 8, 0); }));
      kids.push_back(Rigid(review));
      kids.push_back(Rigid([](Ctx& y) { return Spacer(y, 8, 0); }));
      kids.push_back(Rigid(tools));
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(x, kids);
    };
    if (review_reason.empty()) return row(c);
    return Flex{Axis::kVertical}.Layout(
        c, {Rigid(row), Rigid([](Ctx& y) { return Spacer(y, 0, 5); }),
            Rigid([&](Ctx& y) {
              // The reason begins as a sentence of its own; after the colon it needs a small first
              // letter.
              return wsHint(&taskReasonIcon(in.online, in.archived), "Ревью недоступно: " + lowerFirst(review_reason),
                            y.kit->p.Muted)(y);
            })});
  });
}

}  // namespace nolt::ui
