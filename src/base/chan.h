// Chan<T>: a bounded, closable queue between tasks, Go-channel style.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace nolt {

// The error Recv returns once the channel is closed and drained.
Error ChanClosedError();
bool IsChanClosed(const Error& e);

// Share it through std::shared_ptr. Any thread.
template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 1) : capacity_(capacity) {
    assert(capacity >= 1 && "Chan capacity must be at least 1");
  }
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits while full. False (v dropped) when the channel is closed or ctx
  // ends first.
  bool Send(const Context& ctx, T v) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      if (items_.size() < capacity_) return PushLocked(std::move(v));
    }
    if (ctx.Done()) return false;
    OnDoneHandle wake = ctx.OnDone([this] { WakeAll(); });
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || items_.size() < capacity_ || ctx.Done(); });
    if (closed_ || items_.size() >= capacity_) return false;
    return PushLocked(std::move(v));
  }

  // Sends without waiting; false (v dropped) when full or closed.
  bool TrySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    return PushLocked(std::move(v));
  }

  // Waits for a value. Items sent before Close are still received; after
  // that the error is ChanClosedError(). ctx.Err() when ctx ends first.
  Result<T> Recv(const Context& ctx) {
    {
      std::lock_guard lk(mu_);
      if (!items_.empty()) return PopLocked();
      if (closed_) return Fail(ChanClosedError());
    }
    if (ctx.Done()) return Fail(ctx.Err());
    OnDoneHandle wake = ctx.OnDone([this] { WakeAll(); });
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return closed_ || !items_.empty() || ctx.Done(); });
    if (!items_.empty()) return PopLocked();
    if (closed_) return Fail(ChanClosedError());
    return Fail(ctx.Err());
  }

  // A value if one is queued.
  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

  // Refuses further sends and wakes every waiter. Idempotent.
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t size() {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  // Caller holds mu_.
  bool PushLocked(T&& v) {
    items_.push_back(std::move(v));
    not_empty_.notify_one();
    return true;
  }
  // Caller holds mu_.
  T PopLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }
  // Taking mu_ before notifying orders the wake after a waiter's check of
  // ctx.Done(), so the wake is never lost.
  void WakeAll() {
    { std::lock_guard lk(mu_); }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace nolt
