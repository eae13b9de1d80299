// Time source: every wait and timer in the program goes through a Clock, so
// tests drive time with a FakeClock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/timer.h"

namespace nolt {

namespace internal {
class TimerQueue;
}

class Clock {
 public:
  virtual ~Clock() = default;

  // The current wall time. Any thread.
  virtual TimePoint Now() = 0;
  // Calls fn once after d (d <= 0: as soon as possible). The real clock runs
  // fn on a pool task; the fake clock runs it inside Advance/Set. fn must not
  // block long. The call happens even if the returned Timer is dropped.
  virtual std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The process-wide wall clock; its timers wait on one timer thread.
Clock& RealClock();

// A clock that moves only when told. Timers fire inside Advance/Set, in time
// order, on the caller's thread, with Now() equal to each timer's due time.
// Timers that a callback arms and that fall due within the same advance fire
// too.
class FakeClock : public Clock {
 public:
  // 2024-01-01 00:00:00 UTC.
  static constexpr TimePoint kDefaultStart = TimePoint(std::chrono::seconds(1704067200));

  explicit FakeClock(TimePoint start = kDefaultStart);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimePoint Now() override;
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  // Moves time forward by d, firing every timer that falls due on the way.
  void Advance(Duration d);
  // Moves time to t: forward as Advance does; backward without firing.
  void Set(TimePoint t);
  // Timers armed and not yet fired or stopped.
  size_t PendingTimers();
  // Blocks until at least n timers are pending (for code that arms a timer on
  // another thread, such as Sleep).
  void BlockUntilTimers(size_t n);

 private:
  std::shared_ptr<internal::TimerQueue> queue_;
};

}  // namespace nolt
