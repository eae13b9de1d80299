// Clock, Timer, the real clock's timer thread and the fake clock.
#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/task.h"

namespace nolt {
namespace internal {

class TimerImpl;

// Armed timers of one clock, ordered by due time, then by arming order.
// Times are durations since the clock's own epoch.
class TimerQueue {
 public:
  using Key = std::pair<Duration, uint64_t>;

  virtual ~TimerQueue() = default;

  // Caller holds mu.
  virtual Duration NowLocked() = 0;
  // Caller holds mu; a timer was armed or taken off the queue.
  virtual void ChangedLocked() = 0;

  // Caller holds mu.
  Key ArmLocked(Duration at, std::shared_ptr<TimerImpl> t) {
    Key key{at, next_seq++};
    armed.emplace(key, std::move(t));
    ChangedLocked();
    return key;
  }

  std::mutex mu;
  std::map<Key, std::shared_ptr<TimerImpl>> armed;
  uint64_t next_seq = 0;
};

class TimerImpl final : public Timer {
 public:
  TimerImpl(std::weak_ptr<TimerQueue> queue, std::function<void()> fn)
      : queue_(std::move(queue)), fn_(std::move(fn)) {}

  bool Stop() override {
    auto q = queue_.lock();
    if (!q) return false;
    // The queue's reference is released after the lock: it may be the last.
    decltype(q->armed)::node_type node;
    std::lock_guard lk(q->mu);
    if (!armed_) return false;
    node = q->armed.extract(key_);
    armed_ = false;
    q->ChangedLocked();
    return true;
  }

  bool Reset(Duration d) override {
    auto q = queue_.lock();
    if (!q) return false;
    decltype(q->armed)::node_type node;
    std::lock_guard lk(q->mu);
    bool was = armed_;
    if (armed_) node = q->armed.extract(key_);
    ArmLocked(*q, d);
    return was;
  }

  // Caller holds q.mu.
  void ArmLocked(TimerQueue& q, Duration d) {
    key_ = q.ArmLocked(q.NowLocked() + std::max(d, Duration::zero()), self_.lock());
    armed_ = true;
  }
  // Caller holds the queue's mu; the timer was just taken off the queue.
  void FiredLocked() { armed_ = false; }

  void Run() const { fn_(); }

  std::weak_ptr<TimerImpl> self_;

 private:
  const std::weak_ptr<TimerQueue> queue_;
  const std::function<void()> fn_;
  // Guarded by the queue's mu.
  bool armed_ = false;
  TimerQueue::Key key_{};
};

// Caller must not hold q.mu.
std::shared_ptr<Timer> MakeTimer(const std::shared_ptr<TimerQueue>& q, Duration d,
                                 std::function<void()> fn) {
  auto t = std::make_shared<TimerImpl>(q, std::move(fn));
  t->self_ = t;
  std::lock_guard lk(q->mu);
  t->ArmLocked(*q, d);
  return t;
}

// Takes the earliest timer due at or before `until` off the queue; caller
// holds q.mu.
std::shared_ptr<TimerImpl> PopDueLocked(TimerQueue& q, Duration until, Duration* at) {
  if (q.armed.empty()) return nullptr;
  auto it = q.armed.begin();
  if (it->first.first > until) return nullptr;
  *at = it->first.first;
  auto t = std::move(it->second);
  q.armed.erase(it);
  t->FiredLocked();
  q.ChangedLocked();
  return t;
}

}  // namespace internal

// [SECTION] Real clock
namespace {

using internal::TimerImpl;
using internal::TimerQueue;

// Due times on the steady clock, so wall-clock jumps do not move timers. One
// thread waits for the earliest timer and hands each due call to the pool.
// The thread is woken only when a timer falls due before the time it sleeps
// until: a stop or a later timer leaves it asleep (it finds the queue anew
// when it wakes), so a call's time-out costs no wake-up.
class RealQueue final : public TimerQueue {
 public:
  Duration NowLocked() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  void ChangedLocked() override {
    if (!armed.empty() && armed.begin()->first.first < sleeps_until_) cv.notify_one();
  }

  [[noreturn]] void Loop() {
    SetThreadName(kClockThreadName);
    std::unique_lock lk(mu);
    for (;;) {
      if (armed.empty()) {
        sleeps_until_ = Duration::max();
        cv.wait(lk);
        sleeps_until_ = Duration::min();
        continue;
      }
      Duration first = armed.begin()->first.first;
      if (first > NowLocked()) {
        sleeps_until_ = first;
        cv.wait_until(lk, std::chrono::steady_clock::time_point(
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(first)));
        sleeps_until_ = Duration::min();
        continue;
      }
      Duration at;
      std::shared_ptr<TimerImpl> t = internal::PopDueLocked(*this, first, &at);
      lk.unlock();
      Go([t = std::move(t)] { t->Run(); });
      lk.lock();
    }
  }

  std::condition_variable cv;

 private:
  // Guarded by mu: when the thread wakes by itself; min while it is awake.
  Duration sleeps_until_ = Duration::min();
};

class RealClockImpl final : public Clock {
 public:
  RealClockImpl() : queue_(std::make_shared<RealQueue>()) {
    std::thread([q = queue_] { q->Loop(); }).detach();
  }

  TimePoint Now() override { return std::chrono::system_clock::now(); }
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    return internal::MakeTimer(queue_, d, std::move(fn));
  }

 private:
  std::shared_ptr<RealQueue> queue_;
};

}  // namespace

Clock& RealClock() {
  // Never destroyed: timers and tasks may outlive static destruction.
  static auto* clock = new RealClockImpl();
  return *clock;
}

// [SECTION] Fake clock
namespace internal {

class FakeQueue final : public TimerQueue {
 public:
  explicit FakeQueue(TimePoint start) : now(start.time_since_epoch()) {}

  Duration NowLocked() override { return now; }
  void ChangedLocked() override { cv.notify_all(); }

  Duration now;
  std::condition_variable cv;  // BlockUntilTimers
};

}  // namespace internal

FakeClock::FakeClock(TimePoint start) : queue_(std::make_shared<internal::FakeQueue>(start)) {}

FakeClock::~FakeClock() {
  // Armed timers hold themselves through the queue; drop them outside the lock
  // since their functions may own anything.
  std::map<internal::TimerQueue::Key, std::shared_ptr<internal::TimerImpl>> armed;
  {
    std::lock_guard lk(queue_->mu);
    armed.swap(queue_->armed);
    for (auto& [key, t] : armed) t->FiredLocked();
  }
}

TimePoint FakeClock::Now() {
  std::lock_guard lk(queue_->mu);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(queue_->NowLocked()));
}

std::shared_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  return internal::MakeTimer(queue_, d, std::move(fn));
}

void FakeClock::Advance(Duration d) {
  Duration target;
  {
    std::lock_guard lk(queue_->mu);
    target = queue_->NowLocked() + std::max(d, Duration::zero());
  }
  Set(TimePoint(std::chrono::duration_cast<TimePoint::duration>(target)));
}

void FakeClock::Set(TimePoint t) {
  auto& q = static_cast<internal::FakeQueue&>(*queue_);
  const Duration target = t.time_since_epoch();
  std::unique_lock lk(q.mu);
  if (target < q.now) {
    q.now = target;
    return;
  }
  // One timer at a time, the lock released around its call, so the call may
  // arm, stop or reset timers (its own too) or advance the clock itself.
  for (;;) {
    Duration at;
    std::shared_ptr<internal::TimerImpl> timer = internal::PopDueLocked(q, target, &at);
    if (!timer) break;
    q.now = std::max(q.now, at);
    lk.unlock();
    timer->Run();
    timer.reset();
    lk.lock();
  }
  q.now = std::max(q.now, target);
}

size_t FakeClock::PendingTimers() {
  std::lock_guard lk(queue_->mu);
  return queue_->armed.size();
}

void FakeClock::BlockUntilTimers(size_t n) {
  auto& q = static_cast<internal::FakeQueue&>(*queue_);
  std::unique_lock lk(q.mu);
  q.cv.wait(lk, [&] { return q.armed.size() >= n; });
}

}  // namespace nolt
