#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace nolt {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FakeClock, TimersFireInTimeOrderWithNowAtTheirDueTime) {
  FakeClock clock;
  const TimePoint start = clock.Now();
  struct Fired {
    int id;
    Duration at;
  };
  std::vector<Fired> fired;
  // Ties fire in arming order.
  const int delays_ms[] = {300, 100, 200, 100, 500, 0, 250, 200};
  std::vector<std::shared_ptr<Timer>> timers;
  for (int i = 0; i < 8; ++i) {
    timers.push_back(clock.AfterFunc(milliseconds(delays_ms[i]), [&, i] {
      fired.push_back({i, clock.Now() - start});
    }));
  }
  // A callback's own timer due inside the same advance fires in it too.
  timers.push_back(clock.AfterFunc(milliseconds(150), [&] {
    timers.push_back(clock.AfterFunc(milliseconds(100), [&] { fired.push_back({99, clock.Now() - start}); }));
  }));
  EXPECT_EQ(clock.PendingTimers(), 9u);

  clock.Advance(milliseconds(250));
  std::vector<int> ids;
  for (auto& f : fired) {
    ids.push_back(f.id);
    EXPECT_EQ(f.at, milliseconds(delays_ms[f.id == 99 ? 6 : f.id])) << f.id;
  }
  EXPECT_EQ(ids, (std::vector<int>{5, 1, 3, 2, 7, 6, 99}));
  EXPECT_EQ(clock.Now() - start, milliseconds(250));
  EXPECT_EQ(clock.PendingTimers(), 2u);

  clock.Advance(seconds(1));
  ASSERT_EQ(fired.size(), 9u);
  EXPECT_EQ(fired[7].id, 0);
  EXPECT_EQ(fired[8].id, 4);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClock, StopAndResetFollowGoSemantics) {
  FakeClock clock;
  int calls = 0;
  auto t = clock.AfterFunc(seconds(10), [&] { ++calls; });

  EXPECT_TRUE(t->Reset(seconds(20)));  // pending: moved, not doubled
  clock.Advance(seconds(15));
  EXPECT_EQ(calls, 0);
  clock.Advance(seconds(5));
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(t->Stop());              // already fired
  EXPECT_FALSE(t->Reset(seconds(1)));   // fired, so false, but armed again
  clock.Advance(seconds(1));
  EXPECT_EQ(calls, 2);

  t->Reset(seconds(1));
  EXPECT_TRUE(t->Stop());
  EXPECT_FALSE(t->Stop());
  clock.Advance(seconds(10));
  EXPECT_EQ(calls, 2);

  // Going back in time fires nothing; the timer keeps its due time.
  t->Reset(seconds(5));
  clock.Set(clock.Now() - seconds(100));
  clock.Advance(seconds(104));
  EXPECT_EQ(calls, 2);
  clock.Advance(seconds(1));
  EXPECT_EQ(calls, 3);
}

TEST(FakeClock, CallbackResetsAndStopsTimersFromInside) {
  FakeClock clock;
  int ticks = 0;
  std::shared_ptr<Timer> other = clock.AfterFunc(seconds(5), [] { FAIL() << "stopped timer fired"; });
  std::shared_ptr<Timer> tick;
  tick = clock.AfterFunc(seconds(1), [&] {
    ++ticks;
    if (ticks == 3) {
      EXPECT_TRUE(other->Stop());
    }
    if (ticks < 10) {
      EXPECT_FALSE(tick->Reset(seconds(1)));
    }
  });
  clock.Advance(seconds(60));
  EXPECT_EQ(ticks, 10);
  EXPECT_FALSE(tick->Stop());
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClock, DroppedTimerStillFiresAndClockMayDieFirst) {
  int calls = 0;
  std::shared_ptr<Timer> survivor;
  {
    FakeClock clock;
    clock.AfterFunc(seconds(1), [&] { ++calls; });  // handle dropped
    survivor = clock.AfterFunc(seconds(5), [&] { ++calls; });
    clock.Advance(seconds(1));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(survivor->Stop());
  EXPECT_FALSE(survivor->Reset(seconds(1)));
}

// What a real timer's call touches is held by the call itself: the call may
// still be returning on the timer's thread when the test goes on or ends.
using Signal = std::shared_ptr<std::promise<void>>;
Signal NewSignal() { return std::make_shared<std::promise<void>>(); }

TEST(RealClock, AfterFuncFiresOnceAndStopPrevents) {
  Signal fired = NewSignal();
  auto t = RealClock().AfterFunc(milliseconds(1), [fired] { fired->set_value(); });
  fired->get_future().wait();
  EXPECT_FALSE(t->Stop());

  auto never = RealClock().AfterFunc(std::chrono::hours(1), [] { FAIL() << "stopped timer fired"; });
  EXPECT_TRUE(never->Stop());

  // Reset of a far timer to now brings it forward.
  Signal moved = NewSignal();
  auto far = RealClock().AfterFunc(std::chrono::hours(1), [moved] { moved->set_value(); });
  EXPECT_TRUE(far->Reset(Duration::zero()));
  moved->get_future().wait();
}

// The timer thread sleeps until its earliest timer and is woken only for an
// earlier one: a timer armed before that time, also after a stop, fires on
// time, and timers armed later than the earliest still fire in order.
TEST(RealClock, TimerDueBeforeTheSleepingThreadWakesItAndLaterOnesFollow) {
  auto due = [](const Signal& p) { return p->get_future().wait_for(seconds(10)) == std::future_status::ready; };
  auto far = RealClock().AfterFunc(std::chrono::hours(1), [] { FAIL() << "far timer fired"; });
  Signal settled = NewSignal();
  auto settle = RealClock().AfterFunc(milliseconds(1), [settled] { settled->set_value(); });
  ASSERT_TRUE(due(settled));

  auto stopped = RealClock().AfterFunc(std::chrono::minutes(30), [] { FAIL() << "stopped timer fired"; });
  EXPECT_TRUE(stopped->Stop());
  Signal near = NewSignal();
  auto n = RealClock().AfterFunc(milliseconds(1), [near] { near->set_value(); });
  ASSERT_TRUE(due(near));

  struct Order {
    std::mutex mu;
    std::vector<int> seen;
  };
  auto order = std::make_shared<Order>();
  Signal both = NewSignal();
  auto note = [order, both](int i) {
    std::lock_guard lk(order->mu);
    order->seen.push_back(i);
    if (order->seen.size() == 2) both->set_value();
  };
  auto early = RealClock().AfterFunc(milliseconds(5), [note] { note(1); });
  auto late = RealClock().AfterFunc(milliseconds(30), [note] { note(2); });
  ASSERT_TRUE(due(both));
  {
    std::lock_guard lk(order->mu);
    EXPECT_EQ(order->seen, (std::vector<int>{1, 2}));
  }
  EXPECT_TRUE(far->Stop());
}

}  // namespace
}  // namespace nolt
