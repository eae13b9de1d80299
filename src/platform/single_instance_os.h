// What each platform's body gives the single-instance channel: its handles,
// the connection's byte moves, and the listening end. The line exchange, the
// serve limits and the accept loop around them are the same everywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/single_instance.h"

namespace nolt::single::os {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;  // file descriptor
inline constexpr NativeHandle kNoHandle = -1;
#endif

using SteadyTime = std::chrono::steady_clock::time_point;

// Pause after a failed accept (out of descriptors, say) before trying again:
// the condition passes as connections end, and a tight loop would spin.
inline constexpr int kAcceptPauseMs = 100;

// Whether h is an open handle (not one of the platform's failure values).
bool isOpen(NativeHandle h);
// Closes an open handle.
void closeHandle(NativeHandle h);

// Owns one handle; a failure value is kept as kNoHandle.
class Handle {
 public:
  explicit Handle(NativeHandle h = kNoHandle) : h_(isOpen(h) ? h : kNoHandle) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  NativeHandle get() const { return h_; }
  bool valid() const { return h_ != kNoHandle; }
  NativeHandle release() { return std::exchange(h_, kNoHandle); }
  void reset() {
    if (h_ != kNoHandle) closeHandle(h_);
    h_ = kNoHandle;
  }

 private:
  NativeHandle h_;
};

// Milliseconds left until the deadline; 0 once it has passed.
inline int msLeft(SteadyTime deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// A connection to the running copy; gives up after kDialTimeout.
Result<Handle> dial(const std::string& data_dir);

// Some bytes of the connection into buf (at least one), waiting until the
// deadline; an error when it passed, or the other end closed or failed.
Result<size_t> readSome(NativeHandle conn, char* buf, size_t size, SteadyTime deadline);
// Writes some of data (perhaps all), waiting until the deadline.
Result<size_t> writeSome(NativeHandle conn, std::string_view data, SteadyTime deadline);

// Whether the process at the other end of a connection runs as this user.
bool peerIsThisUser(NativeHandle conn);
// After the answer is written: returns when it is safe to close the
// connection without losing the answer, or at the deadline.
void awaitHangUp(NativeHandle conn, SteadyTime deadline);

// The count of connections being served, shared by the accept task and the
// connection tasks (which may outlive the listener).
struct Serving {
  std::atomic<size_t> count{0};
  std::atomic<size_t> accept_errors{0};
  Handle freed;  // signalled when a connection's task ends
};
void signalFreed(const Serving& serving);

// The platform's listening end of a taken channel.
struct Channel;
struct ChannelDeleter {
  void operator()(Channel* c) const;
};
using ChannelPtr = std::unique_ptr<Channel, ChannelDeleter>;

// Takes the channel, and makes serving's freed signal; fails when another
// copy holds it.
Result<ChannelPtr> takeChannel(const std::string& data_dir, Serving& serving);

// The next connection, once fewer than max_serving are served. Released: Release
// came first. Neither: the accept failed (counted, then paused on).
struct Accepted {
  Handle conn;
  bool released = false;
};
Accepted acceptNext(Channel& ch, Serving& serving, size_t max_serving);

// Waits kAcceptPauseMs; true when Release asked the accept task to end.
bool pauseUnlessReleased(Channel& ch);
// Asks the accept task to end (acceptNext and the pause return).
void wake(Channel& ch);
// After the accept task has ended: frees the channel's name for another copy.
void freeChannel(Channel& ch);

}  // namespace nolt::single::os
