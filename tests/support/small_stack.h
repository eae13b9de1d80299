// Runs a function on a thread with a small stack, as a pool thread or a
// system with a smaller default may give: a walk whose depth follows its
// input overflows there.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace nolt::testing {

inline constexpr size_t kSmallStack = 256 * 1024;

// Calls fn on a new thread with a stack of the given size and waits for it.
inline void OnSmallStack(const std::function<void()>& fn, size_t stack = kSmallStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
}

}  // namespace nolt::testing
