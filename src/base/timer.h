// Timers with Go semantics, made by a Clock's AfterFunc.
#pragma once

#include <chrono>

namespace nolt {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;

// A pending call made by Clock::AfterFunc. Any thread; safe to call from
// inside the timer's own function.
class Timer {
 public:
  virtual ~Timer() = default;

  // Cancels the pending call. True if this prevented the call; false when the
  // call already ran (or is running) or the timer was stopped.
  virtual bool Stop() = 0;
  // Re-arms the timer to call its function after d from now. True if the
  // timer was pending (the earlier call will not happen), false if it had
  // fired or been stopped.
  virtual bool Reset(Duration d) = 0;
};

}  // namespace nolt
