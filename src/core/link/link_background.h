// Background mode: how long servers stay connected while the window is not
// visible, and the check of live connections when it is shown again.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace nolt::core {

// Servers stay connected this long after the window stops being visible.
inline constexpr Duration kBackgroundGrace = std::chrono::seconds(300);
// The check call ("nolt/system/load") of a live connection after a show.
inline constexpr Duration kProbeTimeout = std::chrono::seconds(10);
// A connection whose list was read this recently is not listed again when
// the window shows.
inline constexpr Duration kProbeFreshList = std::chrono::seconds(10);

}  // namespace nolt::core
