#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/task.h"

namespace nolt {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Context, CancelEndsBlockedRecvAndSleepAtOnce) {
  FakeClock clock;
  auto [ctx, cancel] = Context::WithCancel(Context::Background(clock));
  auto ch = std::make_shared<Chan<int>>(1);
  Result<int> got = 0;
  Status slept;
  std::thread receiver([&, ctx = ctx] { got = ch->Recv(ctx); });
  std::thread sleeper([&, ctx = ctx] { slept = Sleep(ctx, hours(1)); });
  clock.BlockUntilTimers(1);  // the sleeper waits on its timer

  cancel();
  receiver.join();
  sleeper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrorKind::kCanceled));
  ASSERT_FALSE(slept.has_value());
  EXPECT_TRUE(slept.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(clock.PendingTimers(), 0u);  // the sleep's timer was stopped
  cancel();                              // again: no effect
  EXPECT_TRUE(ctx.Err().Is(ErrorKind::kCanceled));
}

// The callback runs on the cancelling thread and wakes the handle's owner,
// which drops the handle while the callback may still be returning: dropping
// then waits for it, and that wait must end. Each round is one race.
TEST(Context, OnDoneHandleDroppedWhileItsCallbackReturns) {
  constexpr int kRounds = 400;
  for (int i = 0; i < kRounds; ++i) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    WaitGroup registered, ran, dropped;
    registered.Add(1);
    ran.Add(1);
    dropped.Add(1);
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false}, seen{false};
    Go([&, ctx = ctx] {
      OnDoneHandle h = ctx.OnDone([&] {
        calls += 1;
        ran.Done();
        returned = true;
      });
      registered.Done();
      ran.Wait();
      // The callback may still be running: the reset waits for it to return.
      h.Reset();
      seen = returned.load();
      dropped.Done();
    });
    registered.Wait();
    cancel();
    dropped.Wait();
    ASSERT_TRUE(seen) << "round " << i;
    EXPECT_EQ(calls, 1);
  }
}

TEST(Context, DeadlineOnFakeClock) {
  FakeClock clock;
  Context bg = Context::Background(clock);
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.StopToken().stop_possible());

  auto [ctx, cancel] = Context::WithTimeout(bg, seconds(5));
  EXPECT_EQ(ctx.Deadline(), clock.Now() + seconds(5));
  // A later child deadline keeps the parent's; an earlier one is its own.
  auto [later, cancel_later] = Context::WithTimeout(ctx, seconds(50));
  auto [earlier, cancel_earlier] = Context::WithTimeout(ctx, seconds(2));
  EXPECT_EQ(later.Deadline(), ctx.Deadline());
  EXPECT_EQ(earlier.Deadline(), clock.Now() + seconds(2));

  clock.Advance(seconds(2));
  EXPECT_TRUE(earlier.Err().Is(ErrorKind::kDeadline));
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(ctx.Err().kind(), ErrorKind::kOther);
  EXPECT_TRUE(ctx.Err().Message().empty());

  clock.Advance(milliseconds(2999));
  EXPECT_FALSE(ctx.Done());
  clock.Advance(milliseconds(1));
  EXPECT_TRUE(ctx.Err().Is(ErrorKind::kDeadline));
  EXPECT_TRUE(later.Err().Is(ErrorKind::kDeadline));  // through the parent
  cancel();
  EXPECT_TRUE(ctx.Err().Is(ErrorKind::kDeadline));  // the first end stays

  // A deadline already passed ends the context at once.
  auto [past, cancel_past] = Context::WithDeadline(bg, clock.Now() - seconds(1));
  EXPECT_TRUE(past.Err().Is(ErrorKind::kDeadline));
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(Context, ChildEndsWithParentNotTheOtherWay) {
  auto [root, cancel_root] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(root);
  auto [grand, cancel_grand] = Context::WithTimeout(child, hours(1));
  auto [sibling, cancel_sibling] = Context::WithCancel(root);

  int grand_done = 0;
  OnDoneHandle h = grand.OnDone([&] { ++grand_done; });
  OnDoneHandle dropped = sibling.OnDone([] { FAIL() << "unregistered callback ran"; });
  dropped.Reset();

  cancel_grand();
  EXPECT_EQ(grand_done, 1);
  EXPECT_FALSE(child.Done());

  cancel_root();
  EXPECT_TRUE(child.Err().Is(ErrorKind::kCanceled));
  EXPECT_TRUE(sibling.Err().Is(ErrorKind::kCanceled));
  EXPECT_TRUE(child.StopToken().stop_requested());
  EXPECT_EQ(grand_done, 1);

  // Registered after the end: runs at once.
  int late = 0;
  OnDoneHandle h2 = child.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);

  // A child of an ended parent starts ended.
  auto [orphan, cancel_orphan] = Context::WithCancel(root);
  EXPECT_TRUE(orphan.Err().Is(ErrorKind::kCanceled));
}

TEST(Context, CancelFromInsideOnDone) {
  FakeClock clock;
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background(clock));
  auto [child, cancel_child] = Context::WithTimeout(parent, seconds(1));
  // The child's end cancels the parent, which walks back to the child and
  // cancels it again; the parent's end drops its own handle.
  OnDoneHandle on_child = child.OnDone([&, cancel = cancel_parent] {
    cancel();
    cancel_child();
  });
  OnDoneHandle on_parent;
  on_parent = parent.OnDone([&] { on_parent.Reset(); });
  clock.Advance(seconds(1));
  EXPECT_TRUE(child.Err().Is(ErrorKind::kDeadline));
  EXPECT_TRUE(parent.Err().Is(ErrorKind::kCanceled));
}

TEST(Context, ConcurrentChildrenAndCancel) {
  auto [root, cancel_root] = Context::WithCancel(Context::Background());
  std::atomic<int> ended{0};
  WaitGroup wg;
  constexpr int kThreads = 8;
  constexpr int kChildren = 200;
  wg.Add(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Go([&, t, root = root] {
      for (int i = 0; i < kChildren; ++i) {
        auto [c, cancel] = Context::WithTimeout(root, i % 2 ? hours(1) : Duration::zero());
        OnDoneHandle h = c.OnDone([&] { ended.fetch_add(1); });
        if (i % 3 == 0) cancel();
        if (i == kChildren / 2 && t == 0) cancel_root();
      }
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_TRUE(root.Done());
  EXPECT_GT(ended.load(), 0);
}

TEST(Sleep, WakesWhenFakeClockPassesItsTime) {
  FakeClock clock;
  Context ctx = Context::Background(clock);
  // A back-off loop on another thread: 2, 4, 8 s.
  std::vector<Duration> waited;
  std::thread sleeper([&] {
    for (Duration d : {seconds(2), seconds(4), seconds(8)}) {
      TimePoint before = clock.Now();
      ASSERT_TRUE(Sleep(ctx, d).has_value());
      waited.push_back(clock.Now() - before);
    }
  });
  for (int i = 0; i < 3; ++i) {
    clock.BlockUntilTimers(1);
    clock.Advance(seconds(1 << (i + 1)));
  }
  sleeper.join();
  EXPECT_EQ(waited, (std::vector<Duration>{seconds(2), seconds(4), seconds(8)}));

  EXPECT_TRUE(Sleep(ctx, Duration::zero()).has_value());
}

TEST(Sleep, FirstOfElapsedAndDeadlineWins) {
  struct Case {
    Duration deadline, sleep;
    bool ok;
  };
  for (const Case& c : {Case{seconds(5), seconds(10), false}, Case{seconds(10), seconds(5), true}}) {
    FakeClock clock;
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock), c.deadline);
    Status st;
    std::thread sleeper([&, ctx = ctx] { st = Sleep(ctx, c.sleep); });
    clock.BlockUntilTimers(2);
    clock.Advance(seconds(20));  // both pass in one step
    sleeper.join();
    ASSERT_EQ(st.has_value(), c.ok) << c.deadline.count();
    if (!c.ok) {
      EXPECT_TRUE(st.error().Is(ErrorKind::kDeadline));
    }
  }
  auto [ended, cancel] = Context::WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Sleep(ended, hours(1)).error().Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace nolt
