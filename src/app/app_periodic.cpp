/*
 * Serves three schedules from one loop: it picks the ticker due first, sleeps until then and runs
 * its action. Actions run on the loop's own thread, so a slow one delays the others.
 */
#include "app/app_periodic.h"

#include <algorithm>

#include "base/task.h"
#include "core/core.h"
#include "ui/ui_app.h"

namespace nolt::app {
namespace {

struct Ticker {
  Duration every;
  const std::function<void()>* action;
  TimePoint next;
};

// Refreshes all servers, in a core that has a live model.
template <class C>
void refreshAll(C& core) {
  if constexpr (requires { core.RefreshAll(); }) core.RefreshAll();
}

// Reloads the pending questions of the dialogue being viewed (only while the
// window is visible).
void loadViewedQuestions(core::Core& core) { core.LoadViewedQuestions(); }

}  // namespace

void Periodic(const Context& ctx, const PeriodicActions& actions) {
  Clock& clock = ctx.clock();
  const TimePoint start = clock.Now();
  Ticker tickers[] = {{kRedrawEvery, &actions.redraw, start + kRedrawEvery},
                      {kRefreshEvery, &actions.refresh, start + kRefreshEvery},
                      {kQuestionsEvery, &actions.questions, start + kQuestionsEvery}};
  for (;;) {
    Ticker* due = &tickers[0];
    for (Ticker& t : tickers) {
      // The strict comparison keeps table order on a tie: at 20 s redraw goes first, then refresh,
      // then questions.
      if (t.next < due->next) due = &t;
    }
    const Duration wait = due->next - clock.Now();
    if (wait > Duration::zero() && !Sleep(ctx, wait)) return;
    if (ctx.Done()) return;
    // Moves past the missed ticks: a redraw due at 5 s but served at 8.3 s runs once and is next
    // due at 9 s.
    const TimePoint now = clock.Now();
    while (due->next <= now) due->next += due->every;
    if (*due->action) (*due->action)();
  }
}

void RunPeriodic(core::Core& core, ui::App& app) {
  PeriodicActions actions;
  actions.redraw = [&app] {
    if (app.HasWindow()) app.Invalidate();
  };
  actions.refresh = [&core] { refreshAll(core); };
  // Loads on a separate task, so the loop does not wait for it.
  actions.questions = [&core] { Go([&core] { loadViewedQuestions(core); }); };
  Periodic(Context::Background(), actions);
}

}  // namespace nolt::app
