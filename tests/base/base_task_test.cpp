/*
 * Covers the shared thread pool behind Go and the TaskPool that ties tasks to a context. Go must
 * add threads while tasks block and reuse them once idle. A TaskPool's context ends by Shutdown or
 * through its parent, which wakes tasks blocked on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/chan.h"
#include "base/task.h"

namespace nolt {
namespace {

TEST(Go, GrowsForBlockedTasksAndReusesIdleThreads) {
  constexpr int kTasks = 6;
  auto run_blocked_batch = [&] {
    // all_running counts tasks that have started; release is a gate that holds them, so no thread
    // can serve two tasks of a batch and the ids must be distinct.
    WaitGroup all_running, release;
    all_running.Add(kTasks);
    release.Add(1);
    std::mutex mu;
    std::set<std::thread::id> ids;
    WaitGroup wg;
    wg.Add(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      Go([&] {
        {
          std::lock_guard lk(mu);
          ids.insert(std::this_thread::get_id());
        }
        all_running.Done();
        release.Wait();
        wg.Done();
      });
    }
    all_running.Wait();  // every task runs at once: the pool grew
    release.Done();
    wg.Wait();
    return ids;
  };

  auto first = run_blocked_batch();
  EXPECT_EQ(first.size(), size_t{kTasks});
  // A task calls wg.Done before its worker is idle again; without this wait the second batch could
  // find busy workers and start new threads.
  BlockUntilGoIdle(kTasks);
  const size_t threads = GoPoolStats().threads;
  EXPECT_GE(threads, size_t{kTasks});

  // With enough idle workers a second batch starts no thread.
  auto second = run_blocked_batch();
  EXPECT_EQ(second.size(), size_t{kTasks});
  EXPECT_EQ(GoPoolStats().threads, threads);
  BlockUntilGoIdle(threads);
}

TEST(TaskPool, ShutdownCancelsAndJoins) {
  TaskPool pool;
  constexpr int kTasks = 5;
  auto ch = std::make_shared<Chan<int>>(1);
  std::atomic<int> finished{0};
  WaitGroup started;
  started.Add(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.Go([&, i](const Context& ctx) {
      started.Done();
      // Tasks 1 and 3 wait on the empty channel, 0, 2 and 4 in an hour's sleep, so both kinds of
      // wait must end by cancellation.
      bool ended = i % 2 ? !ch->Recv(ctx).has_value() : !Sleep(ctx, std::chrono::hours(1)).has_value();
      EXPECT_TRUE(ended);
      EXPECT_TRUE(ctx.Err().Is(ErrorKind::kCanceled));
      finished.fetch_add(1);
    }));
  }
  started.Wait();
  EXPECT_EQ(pool.Running(), size_t{kTasks});
  pool.Shutdown();
  EXPECT_EQ(finished.load(), kTasks);  // Shutdown returned after every task
  EXPECT_EQ(pool.Running(), 0u);
  EXPECT_TRUE(pool.context().Done());
  EXPECT_FALSE(pool.Go([] { ADD_FAILURE() << "ran after Shutdown"; }));
  pool.Shutdown();  // again: no effect
}

TEST(TaskPool, EndsWithItsParent) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  TaskPool pool(parent);
  WaitGroup done;
  done.Add(1);
  pool.Go([&](const Context& ctx) {
    EXPECT_FALSE(Sleep(ctx, std::chrono::hours(1)).has_value());
    done.Done();
  });
  cancel();
  done.Wait();
  EXPECT_TRUE(pool.context().Done());
}

}  // namespace
}  // namespace nolt
