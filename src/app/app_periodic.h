// The periodic task of a running instance: redraws, refreshes and question
// loads on three tickers, served one at a time.
#pragma once

#include <functional>

#include "base/clock.h"
#include "base/context.h"

namespace nolt::core {
class Core;
}
namespace nolt::ui {
class App;
}

namespace nolt::app {

inline constexpr Duration kRedrawEvery = std::chrono::seconds(1);
inline constexpr Duration kRefreshEvery = std::chrono::seconds(20);
inline constexpr Duration kQuestionsEvery = std::chrono::seconds(5);

// What each ticker does.
struct PeriodicActions {
  std::function<void()> redraw;
  std::function<void()> refresh;
  std::function<void()> questions;
};

// Serves the three tickers until ctx ends. A ticker that falls behind drops
// the ticks it missed.
void Periodic(const Context& ctx, const PeriodicActions& actions);

// The program's tickers for the life of the process: a redraw while the
// window is open, a refresh of all servers, and on a new task a reload of the
// viewed dialogue's pending questions.
void RunPeriodic(core::Core& core, ui::App& app);

}  // namespace nolt::app
