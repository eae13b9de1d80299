/*
 * Runs the state machine of a tip that appears after a hover delay and fades in and out. Update
 * feeds it the pointer state, and Advance turns a finished fade into its resting state before the
 * timed methods use it. state_ and started_ together determine the opacity, so starting a fade
 * sets both.
 */
#include "ui/kit/kit_tip_area.h"

#include <algorithm>

namespace nolt::ui {

void TipArea::Update(bool hovered, TimePoint now) {
  Advance(now);
  if (hovered && !hovered_) {
    hover_since_ = now;
    shown_this_hover_ = false;
  } else if (!hovered && hovered_) {
    Disappear(now);
  }
  hovered_ = hovered;
  // A hover begun at 1000 ms shows the tip in the first update at or after 1500 ms. The flag is
  // cleared by a new hover, so a tip ended early stays away until then.
  if (hovered_ && !shown_this_hover_ && now >= hover_since_ + kHoverDelay) {
    shown_this_hover_ = true;
    Appear(now);
  }
}

void TipArea::Advance(TimePoint now) {
  if (now < started_ + kFade) return;
  if (state_ == TipState::kAppearing) state_ = TipState::kVisible;
  if (state_ == TipState::kDisappearing) state_ = TipState::kInvisible;
}

TipState TipArea::State(TimePoint now) {
  Advance(now);
  return state_;
}

float TipArea::Alpha(TimePoint now) {
  Advance(now);
  float progress = std::clamp(std::chrono::duration<float>(now - started_) /
                                  std::chrono::duration<float>(kFade),
                              0.f, 1.f);
  switch (state_) {
    case TipState::kVisible: return 1.f;
    case TipState::kAppearing: return progress;
    case TipState::kDisappearing: return 1.f - progress;
    case TipState::kInvisible: break;
  }
  return 0.f;
}

// A fade out 100 ms into its 250 stands at opacity 0.6. Moving started_ to 150 ms ago makes the
// fade in begin at 0.6 too, without a jump.
void TipArea::Appear(TimePoint now) {
  Advance(now);
  switch (state_) {
    case TipState::kVisible:
    case TipState::kAppearing: return;
    case TipState::kDisappearing:
      // Turn around from the opacity reached so far.
      started_ = now - (kFade - std::min<Duration>(now - started_, kFade));
      break;
    case TipState::kInvisible: started_ = now; break;
  }
  state_ = TipState::kAppearing;
}

void TipArea::Disappear(TimePoint now) {
  Advance(now);
  switch (state_) {
    case TipState::kInvisible:
    case TipState::kDisappearing: return;
    case TipState::kAppearing:
      started_ = now - (kFade - std::min<Duration>(now - started_, kFade));
      break;
    case TipState::kVisible: started_ = now; break;
  }
  state_ = TipState::kDisappearing;
}

// Does not call Advance, so a fade that has run out is still reported until a timed method settles
// it.
std::optional<TimePoint> TipArea::NextChange() const {
  if (state_ == TipState::kAppearing || state_ == TipState::kDisappearing) return started_ + kFade;
  if (hovered_ && !shown_this_hover_) return hover_since_ + kHoverDelay;
  return std::nullopt;
}

}  // namespace nolt::ui
