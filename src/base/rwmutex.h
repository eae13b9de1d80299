// RWMutex: a writer-preferring reader-writer lock (pthread rwlock with writer
// preference): a waiting writer blocks new readers, and try_lock_shared fails
// while a writer waits. Not recursive. Works with std::unique_lock and
// std::shared_lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace nolt {

class RWMutex {
 public:
  RWMutex();
  ~RWMutex();
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  // False while a writer holds the lock or waits for it.
  bool try_lock_shared();
  void unlock_shared();

  // Debug builds assert that this thread holds the write lock (for functions
  // suffixed Locked that write); no-ops with NDEBUG.
  void AssertWriteHeld() const;
  // Debug builds assert that this thread holds the lock for reading or
  // writing; no-ops with NDEBUG.
  void AssertHeld() const;

 private:
  pthread_rwlock_t rw_;
  std::atomic<int> writers_waiting_{0};
  // Debug ownership tracking; kept in every build so the layout never
  // depends on NDEBUG.
  std::atomic<std::thread::id> writer_{};
};

}  // namespace nolt
