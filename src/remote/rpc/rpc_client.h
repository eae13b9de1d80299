// The message client: calls with replies matched by id, notifications,
// answers to the agent's requests, one event queue and the keepalive, over any
// Transport of whole messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <unordered_map>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"
#include "remote/rpc/rpc_message.h"

namespace nolt::rpc {

// Incoming notifications and requests waiting for the owner, bounded by count
// and by the bytes of their frames; a full queue holds the reader (and so
// every reply behind it), so nothing is dropped.
inline constexpr size_t kEventQueueSize = 256;
// Four frames of the largest size: 256 frames of 16 MiB would be 4 GiB.
inline constexpr size_t kEventQueueBytes = size_t{64} << 20;
inline constexpr Duration kKeepaliveInterval = std::chrono::seconds(15);
inline constexpr Duration kPingTimeout = std::chrono::seconds(10);
// Consecutive failed pings that end the client.
inline constexpr int kMaxMissedPings = 2;
inline constexpr std::string_view kPingMethod = "nolt/system/load";
// The name of a client's reader thread, the one thread a client holds.
inline constexpr const char* kReaderThreadName = "rpc-reader";

// The event queue: arrival order, closable, bounded by count and by bytes. A
// message always enters an empty queue, whatever its size. Any thread.
class EventQueue {
 public:
  EventQueue(size_t max_count, size_t max_bytes) : max_count_(max_count), max_bytes_(max_bytes) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Waits for room for bytes more. False (m dropped) when the queue is
  // closed or ctx ends first.
  bool Send(const Context& ctx, Message m, size_t bytes);
  // Waits for a message. Messages sent before Close are still received; after
  // that the error is ChanClosedError(). ctx.Err() when ctx ends first.
  Result<Message> Recv(const Context& ctx);
  // A message if one is queued.
  std::optional<Message> TryRecv();
  // Refuses further sends and wakes every waiter. Idempotent.
  void Close();
  size_t size();
  size_t bytes();
  // Whether a sender waits for room: the reader is held by the program's backlog.
  bool Held();

  // Hands the queue to a drain instead of Recv: from now on ready is called
  // (outside the lock, on the thread that sent or closed) when a message or
  // the close arrives while no drain runs. The drain then takes messages
  // with Next until it returns nothing. Once.
  void StartDrain(std::function<void()> ready);
  // The drain's next message; nullopt ends the drain, with *closed true once,
  // when the queue is closed and empty.
  std::optional<Message> Next(bool* closed);

 private:
  bool roomLocked(size_t bytes) const;
  Message popLocked();
  void wakeAll();

  const size_t max_count_;
  const size_t max_bytes_;
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::pair<Message, size_t>> items_;
  size_t bytes_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
  std::function<void()> ready_;  // set once by StartDrain
  bool draining_ = false;        // a drain was called for and has not ended
  bool drained_ = false;         // the drain saw the close
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Takes ownership of t (the client closes it) and starts the reader task.
  // Time-outs and the keepalive run on clock, which must outlive the client's
  // tasks (they end soon after the client ends). Never fails.
  static std::shared_ptr<Client> New(std::shared_ptr<Transport> t, Clock& clock = RealClock());

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any thread.

  // Sends a request (empty params go out as {}) and waits for its reply, the
  // end of ctx or the end of the client. Returns the raw result, empty when
  // the reply carried none. A peer error reply comes back as Error::Rpc
  // (IsRPCError true), except code -1, which is a plain error.
  Result<RawJson> Call(const Context& ctx, std::string_view method, const RawJson& params = {});
  // As Call; a non-empty result is decoded into *out (Go's rules: names
  // folded, unknown members ignored). out may be null.
  template <class Out>
  Status Call(const Context& ctx, std::string_view method, const RawJson& params, Out* out) {
    auto r = Call(ctx, method, params);
    if (!r) return Fail(r.error());
    if (out == nullptr || r->empty()) return Ok();
    return DecodeJson(r->bytes(), *out, kGoDecode);
  }
  // Call under a fresh context that ends after d on the client's clock.
  Result<RawJson> CallTimeout(std::string_view method, const RawJson& params, Duration d);
  template <class Out>
  Status CallTimeout(std::string_view method, const RawJson& params, Out* out, Duration d) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock_), d);
    Status st = Call(ctx, method, params, out);
    cancel();
    return st;
  }

  // Writes one notification; a failed write is returned and does not end the client.
  Status Notify(std::string_view method, const RawJson& params = {});
  // Answers an agent request; id is the request's raw id, copied byte for
  // byte. An empty result is sent as null.
  Status Reply(const RawJson& id, const RawJson& result = {});
  // Refuses an agent request with code -32601 and the text, whatever the reason.
  Status Reject(const RawJson& id, std::string_view message);

  // Ends when the client ends, for any reason.
  const Context& Done() const { return closed_; }
  // Why the client ended; nullopt while it runs.
  std::optional<nolt::Error> Err();
  // Ends the client with "соединение отключено". Idempotent.
  void Close();
  // Starts the keepalive on the first call; later calls do nothing. Its
  // ticks run on the clock and its pings on the shared pool.
  void StartKeepalive();
  // Every keepalive tick that fell due has had its ping written (for tests
  // that move a fake clock and must not pass a ping's limit before it is sent).
  bool KeepaliveIdle() const { return ended_.load() || ticks_unsent_.load() == 0; }

  // Notifications and requests from the agent, in arrival order. Read by the
  // client's owner; closed (after what is queued) when the client ends.
  EventQueue& Events() { return events_; }
  // Hands the events to each on tasks of the shared pool, one at a time in
  // arrival order, instead of Events(); once the client ended and the last
  // one was handled, calls ended, once. Call at most once.
  void Deliver(std::function<void(const Message&)> each, std::function<void()> ended);
  Clock& clock() const { return clock_; }

 private:
  struct Slot {
    Message msg;
    bool closed = false;  // filled by the ending, not by the peer
  };
  using SlotChan = Chan<Slot>;

  Client(std::shared_ptr<Transport> t, Clock& clock);

  // Call; *unsent, if given, is decremented once the request is written or fails.
  Result<RawJson> call(const Context& ctx, std::string_view method, const RawJson& params,
                       std::atomic<int>* unsent);
  void loop();
  void armPing();
  void tick();
  void ping();
  void drain();
  // Ends the client once: the first error wins.
  void fail(const nolt::Error& err);
  void forget(int64_t id);

  std::shared_ptr<Transport> t_;
  Clock& clock_;
  Context closed_;
  CancelFunc raise_closed_;
  std::atomic<int64_t> next_{0};
  std::atomic<bool> ended_{false};

  std::mutex mu_;  // guards pending_ and err_
  std::unordered_map<int64_t, std::shared_ptr<SlotChan>> pending_;
  std::optional<nolt::Error> err_;

  std::once_flag once_;
  std::once_flag keepalive_once_;
  std::shared_ptr<Timer> ping_timer_;  // guarded by mu_
  std::mutex ping_mu_;                 // guards the two below
  bool pinging_ = false;               // a ping task runs
  std::optional<TimePoint> queued_tick_;  // a tick due while it runs
  int missed_ = 0;                     // failed pings in a row; used by the ping task alone
  std::atomic<int> ticks_unsent_{0};  // keepalive ticks whose ping is not written yet
  std::function<void(const Message&)> each_;  // set by Deliver, before the drain starts
  std::function<void()> ended_fn_;
  std::atomic<uint64_t> heard_{0};    // messages read from the transport
  EventQueue events_{kEventQueueSize, kEventQueueBytes};
};

}  // namespace nolt::rpc
