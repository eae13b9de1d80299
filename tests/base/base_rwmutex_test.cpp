/*
 * Checks a reader-writer lock through the standard lock guards: readers share, a writer excludes,
 * and a queued writer goes ahead of readers that come later. The debug asserts, which know the
 * owning thread, are tested by death tests in builds without NDEBUG.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/rwmutex.h"

namespace nolt {
namespace {

TEST(RWMutex, ReadersShareWritersExclude) {
  RWMutex mu;
  {
    std::shared_lock r(mu);
    bool other_read = false, other_write = true;
    // The probe needs a thread of its own, because a second read lock on the same thread trips a
    // debug assert.
    std::thread([&] {
      other_read = mu.try_lock_shared();
      if (other_read) mu.unlock_shared();
      other_write = mu.try_lock();
    }).join();
    EXPECT_TRUE(other_read);
    EXPECT_FALSE(other_write);
  }
  {
    std::unique_lock w(mu);
    bool other_read = true;
    std::thread([&] { other_read = mu.try_lock_shared(); }).join();
    EXPECT_FALSE(other_read);
  }
  // Succeeds if both scopes above gave back their locks in full.
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(RWMutex, WaitingWriterBlocksNewReaders) {
  RWMutex mu;
  std::vector<std::string> order;
  std::mutex order_mu;
  auto note = [&](const char* s) {
    std::lock_guard lk(order_mu);
    order.push_back(s);
  };

  mu.lock_shared();
  std::thread writer([&] {
    std::unique_lock w(mu);
    note("writer");
  });
  // Wait until the writer is queued: from then on try-read must fail.
  while (mu.try_lock_shared()) {
    mu.unlock_shared();
    std::this_thread::yield();
  }
  EXPECT_FALSE(mu.try_lock_shared());
  // The writer is already queued, so this reader comes second whether it arrives before or after
  // the unlock below.
  std::thread reader([&] {
    std::shared_lock r(mu);
    note("reader");
  });
  mu.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

#ifndef NDEBUG
TEST(RWMutexDeathTest, AssertsTrackTheOwningThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RWMutex mu;
  EXPECT_DEATH(mu.AssertHeld(), "must be held");
  EXPECT_DEATH(mu.AssertWriteHeld(), "held for writing");
  {
    std::shared_lock r(mu);
    mu.AssertHeld();
    EXPECT_DEATH(mu.AssertWriteHeld(), "held for writing");
    EXPECT_DEATH(mu.lock_shared(), "read-locked twice");
  }
  {
    std::unique_lock w(mu);
    mu.AssertWriteHeld();
    mu.AssertHeld();
    // The lock is held, but by the outer thread, so the assert must fail on this one.
    EXPECT_DEATH(std::thread([&] { mu.AssertHeld(); }).join(), "must be held");
  }
}
#endif

}  // namespace
}  // namespace nolt
