// When the window's next frame is due: input at the display's rate, a
// stream of model changes and timed redraws at the pace of quiet frames,
// and the change that completes what came in pieces at the display's rate.
#include <gtest/gtest.h>

#include "ui/ui_pacing.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

TEST(FramePacing, EachAskIsDueAtItsPace) {
  const TimePoint last = TimePoint{} + 10s;
  struct Case {
    const char* what;
    FrameAsks asks;
    Duration interval;
    std::optional<Duration> due;  // after last; none: no frame
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 16ms, std::nullopt},
      {"input", {.now = true}, 16ms, 16ms},
      {"a model change", {.model = true}, 16ms, kQuietFrameInterval},
      {"the change that completes a list", {.model = true, .prompt = true}, 16ms, 16ms},
      {"a completed list already drawn", {.prompt = true}, 16ms, std::nullopt},
      {"a slow display", {.model = true, .prompt = true}, 100ms, 100ms},
      {"a slow display, a stream", {.model = true}, 100ms, 100ms},
      {"a timed redraw due at once", {.at = last + 1ms}, 16ms, kQuietFrameInterval},
      {"a timed redraw later", {.at = last + 1s}, 16ms, 1s},
      {"a timed redraw and input", {.now = true, .at = last + 1s}, 16ms, 16ms},
      {"a timed redraw and the completing change", {.model = true, .prompt = true, .at = last + 1ms}, 16ms, 16ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TimePoint due = FrameDueAt(c.asks, last, c.interval);
    if (!c.due) {
      EXPECT_EQ(due, TimePoint::max());
    } else {
      EXPECT_EQ(due - last, *c.due);
    }
  }
}

}  // namespace
}  // namespace nolt::ui
