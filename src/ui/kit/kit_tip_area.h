// The tooltip area under hoverTip: shows its tip once per hover after a
// hover delay and fades it in and out. Time comes from the frame, so the
// whole machine runs on a fake clock in tests.
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace nolt::ui {

enum class TipState { kInvisible, kAppearing, kVisible, kDisappearing };

class TipArea {
 public:
  // How long the pointer rests before the tip shows, and the fade in and out.
  static constexpr Duration kHoverDelay = std::chrono::milliseconds(500);
  static constexpr Duration kFade = std::chrono::milliseconds(250);

  // Feeds one frame: whether the pointer is over the area, and the frame time.
  // A new hover arms the delay; leaving starts the fade out.
  void Update(bool hovered, TimePoint now);

  // The state at now, finished fades taken into account.
  TipState State(TimePoint now);
  // Opacity 0..1 of the tip at now.
  float Alpha(TimePoint now);
  Duration fade() const { return kFade; }

  // Starts the fade in (a running fade out turns around).
  void Appear(TimePoint now);
  // Starts the fade out (a running fade in turns around).
  void Disappear(TimePoint now);
  // Invisible at once.
  void Hide() { state_ = TipState::kInvisible; }
  // A press on the area: the tip goes at once and stays away for the rest of
  // this hover, so it never covers what the press opened.
  void Press() {
    Hide();
    shown_this_hover_ = true;
  }

  // When the area next changes on its own: the end of the hover delay or of a
  // fade; none when it rests.
  std::optional<TimePoint> NextChange() const;

 private:
  void Advance(TimePoint now);

  TipState state_ = TipState::kInvisible;
  TimePoint started_{};  // start of the running fade
  bool hovered_ = false;
  bool shown_this_hover_ = false;
  TimePoint hover_since_{};
};

}  // namespace nolt::ui
