// RWMutex over a writer-preferring pthread rwlock, with debug ownership checks.
#include "base/rwmutex.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace nolt {

#ifndef NDEBUG
namespace {
// Read locks held by this thread (one entry per lock).
thread_local std::vector<const RWMutex*> t_read_held;

bool ReadHeldHere(const RWMutex* m) {
  return std::find(t_read_held.begin(), t_read_held.end(), m) != t_read_held.end();
}
}  // namespace
#endif

RWMutex::RWMutex() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
#ifdef __GLIBC__
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
  [[maybe_unused]] int rc = pthread_rwlock_init(&rw_, &attr);
  assert(rc == 0 && "pthread_rwlock_init failed");
  pthread_rwlockattr_destroy(&attr);
}

RWMutex::~RWMutex() { pthread_rwlock_destroy(&rw_); }

void RWMutex::lock() {
#ifndef NDEBUG
  assert(writer_.load() != std::this_thread::get_id() && "RWMutex write-locked twice by one thread");
  assert(!ReadHeldHere(this) && "RWMutex write-locked while this thread holds it for reading");
#endif
  writers_waiting_.fetch_add(1);
  [[maybe_unused]] int rc = pthread_rwlock_wrlock(&rw_);
  writers_waiting_.fetch_sub(1);
  assert(rc == 0 && "pthread_rwlock_wrlock failed");
#ifndef NDEBUG
  writer_.store(std::this_thread::get_id());
#endif
}

bool RWMutex::try_lock() {
  if (pthread_rwlock_trywrlock(&rw_) != 0) return false;
#ifndef NDEBUG
  writer_.store(std::this_thread::get_id());
#endif
  return true;
}

void RWMutex::unlock() {
#ifndef NDEBUG
  assert(writer_.load() == std::this_thread::get_id() && "RWMutex unlocked by a thread not holding it for writing");
  writer_.store(std::thread::id());
#endif
  pthread_rwlock_unlock(&rw_);
}

void RWMutex::lock_shared() {
#ifndef NDEBUG
  // With writer preference a second read lock waits behind a waiting writer,
  // who waits for the first: a deadlock.
  assert(!ReadHeldHere(this) && "RWMutex read-locked twice by one thread");
  assert(writer_.load() != std::this_thread::get_id() && "RWMutex read-locked while this thread writes");
#endif
  [[maybe_unused]] int rc = pthread_rwlock_rdlock(&rw_);
  assert(rc == 0 && "pthread_rwlock_rdlock failed");
#ifndef NDEBUG
  t_read_held.push_back(this);
#endif
}

bool RWMutex::try_lock_shared() {
  // The pthread lock also refuses while a writer is queued; the counter makes
  // that hold from the moment lock() is entered.
  if (writers_waiting_.load() > 0) return false;
  if (pthread_rwlock_tryrdlock(&rw_) != 0) return false;
#ifndef NDEBUG
  t_read_held.push_back(this);
#endif
  return true;
}

void RWMutex::unlock_shared() {
#ifndef NDEBUG
  // A shared_lock moved to another thread unlocks where it was not recorded.
  auto it = std::find(t_read_held.begin(), t_read_held.end(), this);
  if (it != t_read_held.end()) t_read_held.erase(it);
#endif
  pthread_rwlock_unlock(&rw_);
}

void RWMutex::AssertWriteHeld() const {
#ifndef NDEBUG
  assert(writer_.load() == std::this_thread::get_id() && "RWMutex must be held for writing here");
#endif
}

void RWMutex::AssertHeld() const {
#ifndef NDEBUG
  assert((writer_.load() == std::this_thread::get_id() || ReadHeldHere(this)) &&
         "RWMutex must be held here");
#endif
}

}  // namespace nolt
