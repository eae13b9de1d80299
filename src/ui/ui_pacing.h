// When the window's next frame is due, from what asks for one.
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace nolt::ui {

// Frames that only a change of the model or a timed redraw (a spinner's
// step) asks for follow the last frame by at least this much: a streamed
// answer shows about 17 times a second, however often its pieces arrive
// (each frame is drawn whole, which software GL pays for on every one).
inline constexpr auto kQuietFrameInterval = std::chrono::milliseconds(60);

// What asks for the next frame since the last one began.
struct FrameAsks {
  bool now = false;    // a redraw, input, or the frame that settles input
  bool model = false;  // a change of the model
  // The change completes what came in pieces (Core::PromptRev): it shows at
  // the display's rate, not at the pace of a stream's changes.
  bool prompt = false;
  std::optional<TimePoint> at;  // a timed redraw, in real time
};

// The real time the next frame is due (TimePoint::max() when nothing asks
// for one), for a last frame begun at last and the display's interval.
TimePoint FrameDueAt(const FrameAsks& asks, TimePoint last, Duration interval);

}  // namespace nolt::ui
