// The shared thread pool behind Go, TaskPool and WaitGroup.
#include <pthread.h>

#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/task.h"

namespace nolt {
namespace {

// An idle worker exits after this long without work, so a burst of blocking
// tasks does not leave its threads behind for good.
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);

// Whether the running task renamed its worker.
thread_local bool t_renamed = false;

void setName(const char* name) {
  char kept[16];
  std::strncpy(kept, name, sizeof kept - 1);
  kept[sizeof kept - 1] = '\0';
  (void)pthread_setname_np(pthread_self(), kept);
}

// Work is handed straight to an idle worker (the most recently idle one);
// with none idle a new thread starts. Idle workers sleep on their own
// condition variable.
class ThreadPool {
 public:
  void Go(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->task = std::move(fn);
      w->has_task = true;
      // Notified under the lock: once released, the worker may exit.
      w->cv.notify_one();
      return;
    }
    ++threads_;
    lk.unlock();
    std::thread([this, fn = std::move(fn)]() mutable { Run(std::move(fn)); }).detach();
  }

  void BlockUntilIdle(size_t n) {
    std::unique_lock lk(mu_);
    ++idle_waiters_;
    idle_cv_.wait(lk, [&] { return idle_.size() >= n; });
    --idle_waiters_;
  }

  PoolStats Stats() {
    std::lock_guard lk(mu_);
    return {threads_, idle_.size()};
  }

 private:
  struct Worker {
    std::condition_variable cv;
    std::function<void()> task;  // guarded by mu_
    bool has_task = false;       // guarded by mu_
  };

  void Run(std::function<void()> fn) {
    setName(kPoolThreadName);
    Worker self;
    for (;;) {
      fn();
      fn = nullptr;  // release the task's captures before idling
      if (std::exchange(t_renamed, false)) setName(kPoolThreadName);
      std::unique_lock lk(mu_);
      idle_.push_back(&self);
      if (idle_waiters_ > 0) idle_cv_.notify_all();
      if (!self.cv.wait_for(lk, kIdleWorkerLifetime, [&] { return self.has_task; })) {
        std::erase(idle_, &self);
        --threads_;
        return;
      }
      fn = std::move(self.task);
      self.task = nullptr;
      self.has_task = false;
    }
  }

  std::mutex mu_;
  std::vector<Worker*> idle_;
  size_t threads_ = 0;
  std::condition_variable idle_cv_;
  size_t idle_waiters_ = 0;
};

ThreadPool& Pool() {
  // Never destroyed: detached workers may still run at exit.
  static auto* pool = new ThreadPool();
  return *pool;
}

}  // namespace

void Go(std::function<void()> fn) { Pool().Go(std::move(fn)); }

void SetThreadName(const char* name) {
  setName(name);
  t_renamed = true;
}

PoolStats GoPoolStats() { return Pool().Stats(); }

void BlockUntilGoIdle(size_t n) { Pool().BlockUntilIdle(n); }

// [SECTION] TaskPool

TaskPool::TaskPool(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

TaskPool::~TaskPool() { Shutdown(); }

bool TaskPool::Go(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (shut_) return false;
    ++running_;
  }
  nolt::Go([this, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    std::lock_guard lk(mu_);
    // Under the lock: Shutdown may return, and the pool go away, right after.
    if (--running_ == 0) idle_cv_.notify_all();
  });
  return true;
}

bool TaskPool::Go(std::function<void(const Context&)> fn) {
  return Go([this, fn = std::move(fn)] { fn(ctx_); });
}

void TaskPool::Shutdown() {
  {
    std::lock_guard lk(mu_);
    shut_ = true;
  }
  cancel_();
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return running_ == 0; });
}

size_t TaskPool::Running() {
  std::lock_guard lk(mu_);
  return running_;
}

// [SECTION] WaitGroup

void WaitGroup::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
  assert(count_ >= 0 && "WaitGroup counter went negative");
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ == 0; });
}

}  // namespace nolt
