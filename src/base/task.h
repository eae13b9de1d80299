// Tasks: Go(fn) runs fn on a shared pool of threads that reuses idle threads
// and grows as needed (tasks may block on the network).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "base/context.h"

namespace nolt {

// Runs fn on the shared pool. Any thread.
void Go(std::function<void()> fn);

// The name the shared pool's workers carry, and the real clock's timer thread.
inline constexpr const char* kPoolThreadName = "nolt-pool";
inline constexpr const char* kClockThreadName = "nolt-clock";

// Names the calling thread as the system shows it (at most 15 bytes are
// kept). On a task of the shared pool the worker takes its own name back
// when the task returns.
void SetThreadName(const char* name);

// Thread counts of the shared pool, for tests and diagnostics.
struct PoolStats {
  size_t threads = 0;  // live worker threads
  size_t idle = 0;     // of those, waiting for work
};
PoolStats GoPoolStats();
// Blocks until at least n workers of the shared pool are idle (for tests).
void BlockUntilGoIdle(size_t n);

// A group of tasks on the shared pool that share one Context; Shutdown
// cancels it and waits for the tasks. Any thread.
class TaskPool {
 public:
  explicit TaskPool(const Context& parent = Context::Background());
  // Shuts down.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts fn; false (fn dropped) after Shutdown began.
  bool Go(std::function<void()> fn);
  bool Go(std::function<void(const Context&)> fn);
  // Cancels the pool's context and waits until every task has returned.
  // Must not be called from one of the pool's own tasks.
  void Shutdown();

  // Ends at Shutdown or when the parent ends.
  const Context& context() const { return ctx_; }
  // Tasks started and not yet returned.
  size_t Running();

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  size_t running_ = 0;
  bool shut_ = false;
};

// Counts outstanding work; Wait blocks until the count is zero. Any thread.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace nolt
