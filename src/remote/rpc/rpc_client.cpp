/*
 * Runs a message client over a Transport. A reader loop hands each incoming message either to the
 * call waiting under its id or to the bounded event queue, which the owner empties with Recv or
 * through a drain. A call enters its slot in pending_ before it writes, so a quick reply cannot
 * miss it. Read errors, undecodable messages, failed request writes, missed pings and Close end in
 * fail, which stores the reason, releases waiting calls and closes queue and transport.
 */
#include "remote/rpc/rpc_client.h"

#include <functional>
#include <utility>

#include "base/task.h"

namespace nolt::rpc {

namespace {

constexpr std::string_view kNoConnection = "нет соединения";
constexpr std::string_view kConnectionClosed = "соединение закрыто";
constexpr std::string_view kDisconnected = "соединение отключено";
constexpr std::string_view kBadMessage = "некорректный ответ сервера";
constexpr std::string_view kServerSilent = "сервер не отвечает, восстанавливаем соединение";
constexpr std::string_view kSendPrefix = "отправка";

}  // namespace

// [SECTION] Event queue

bool EventQueue::roomLocked(size_t bytes) const {
  // Call with mu_ held. A total equal to max_bytes_ still fits: with 60 MiB queued of 64, a frame
  // of 4 MiB enters and one of 5 MiB waits.
  return items_.empty() || (items_.size() < max_count_ && bytes_ + bytes <= max_bytes_);
}

// Call with mu_ held and items_ not empty. All senders are woken, not one, because they wait with
// different sizes: one large frame gone may admit several small ones, and a single wake could go
// to a sender that still does not fit.
Message EventQueue::popLocked() {
  Message m = std::move(items_.front().first);
  bytes_ -= items_.front().second;
  items_.pop_front();
  not_full_.notify_all();
  return m;
}

// Taking mu_ before notifying orders the wake after a waiter's check of
// ctx.Done(), so the wake is never lost.
void EventQueue::wakeAll() {
  { std::lock_guard lk(mu_); }
  not_empty_.notify_all();
  not_full_.notify_all();
}

bool EventQueue::Send(const Context& ctx, Message m, size_t bytes) {
  std::unique_lock lk(mu_);
  // Another sender can take the room between the wait and the relock below, so the test is
  // repeated under mu_ before the push. ctx counts only when there is no room: a message that fits
  // is queued even under an ended ctx.
  while (!closed_ && !roomLocked(bytes)) {
    lk.unlock();
    if (ctx.Done()) return false;
    {
      // Registered and let go without mu_: an ended ctx runs wakeAll at once,
      // and letting go waits for a wakeAll running on the canceling thread,
      // which takes mu_.
      OnDoneHandle wake = ctx.OnDone([this] { wakeAll(); });
      lk.lock();
      ++waiting_;
      not_full_.wait(lk, [&] { return closed_ || roomLocked(bytes) || ctx.Done(); });
      --waiting_;
      lk.unlock();
    }
    lk.lock();
  }
  if (closed_) return false;
  items_.emplace_back(std::move(m), bytes);
  bytes_ += bytes;
  not_empty_.notify_one();
  // Only the change of draining_ from false to true calls for a drain, so three sends during one
  // drain start no other.
  const bool call = ready_ && !std::exchange(draining_, true);
  lk.unlock();
  if (call) ready_();
  return true;
}

Result<Message> EventQueue::Recv(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (!items_.empty()) return popLocked();
    if (closed_) return Fail(ChanClosedError());
  }
  if (ctx.Done()) return Fail(ctx.Err());
  // Declared before lk, so on return mu_ is released first; letting this handle go may wait for a
  // wakeAll that needs mu_.
  OnDoneHandle wake = ctx.OnDone([this] { wakeAll(); });
  std::unique_lock lk(mu_);
  not_empty_.wait(lk, [&] { return closed_ || !items_.empty() || ctx.Done(); });
  if (!items_.empty()) return popLocked();
  if (closed_) return Fail(ChanClosedError());
  return Fail(ctx.Err());
}

std::optional<Message> EventQueue::TryRecv() {
  std::lock_guard lk(mu_);
  if (items_.empty()) return std::nullopt;
  return popLocked();
}

void EventQueue::Close() {
  bool call = false;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    call = ready_ && !drained_ && !std::exchange(draining_, true);
  }
  not_empty_.notify_all();
  not_full_.notify_all();
  if (call) ready_();
}

void EventQueue::StartDrain(std::function<void()> ready) {
  bool call = false;
  {
    std::lock_guard lk(mu_);
    ready_ = std::move(ready);
    call = !items_.empty() || closed_;
    draining_ = call;
  }
  if (call) ready_();
}

std::optional<Message> EventQueue::Next(bool* closed) {
  std::lock_guard lk(mu_);
  if (!items_.empty()) return popLocked();
  // Cleared under the same lock that found the queue empty: a message sent right after sees false
  // and calls for a new drain, so none is left behind.
  draining_ = false;
  if (closed_ && !drained_) {
    drained_ = true;
    *closed = true;
  }
  return std::nullopt;
}

bool EventQueue::Held() {
  std::lock_guard lk(mu_);
  return waiting_ > 0;
}

size_t EventQueue::size() {
  std::lock_guard lk(mu_);
  return items_.size();
}

size_t EventQueue::bytes() {
  std::lock_guard lk(mu_);
  return bytes_;
}

// [SECTION] Client

std::shared_ptr<Client> Client::New(std::shared_ptr<Transport> t, Clock& clock) {
  std::shared_ptr<Client> c(new Client(std::move(t), clock));
  // The reader keeps the client alive until the transport ends.
  Go([c] { c->loop(); });
  return c;
}

Client::Client(std::shared_ptr<Transport> t, Clock& clock) : t_(std::move(t)), clock_(clock) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background(clock_));
  closed_ = std::move(ctx);
  raise_closed_ = std::move(cancel);
}

Result<RawJson> Client::Call(const Context& ctx, std::string_view method, const RawJson& params) {
  return call(ctx, method, params, nullptr);
}

Result<RawJson> Client::call(const Context& ctx, std::string_view method, const RawJson& params,
                             std::atomic<int>* unsent) {
  // Lowers *n exactly once: the call after the write clears n, and the destructor covers the
  // returns before it.
  struct Sent {
    std::atomic<int>* n;
    void operator()() {
      if (n != nullptr) std::exchange(n, nullptr)->fetch_sub(1);
    }
    ~Sent() { (*this)(); }
  } sent{unsent};
  if (ended_.load()) return Fail(nolt::Error::Transport(std::string(kNoConnection)));
  // Ids start at 1, so a reply with id null, which DecodeID reads as 0, matches no call.
  const int64_t id = next_.fetch_add(1) + 1;
  auto slot = std::make_shared<SlotChan>(1);
  {
    std::lock_guard lk(mu_);
    // The client ended since the check above: its pending calls are gone.
    if (err_) return Fail(nolt::Error::Transport(std::string(kConnectionClosed)));
    // Added under the lock that checked err_. fail sets err_ and empties pending_ under the same
    // lock, so no slot can slip in after the sweep and wait for an ending already past.
    pending_[id] = slot;
  }
  if (auto st = t_->Write(EncodeRequest(id, method, params)); !st) {
    forget(id);
    fail(st.error());
    return Fail(nolt::Error::Wrap(std::string(kSendPrefix), st.error()));
  }
  sent();
  auto got = slot->Recv(ctx);
  if (!got) {
    forget(id);
    return Fail(nolt::Error::Wrap(std::string(method), nolt::Error::Deadline()));
  }
  // Tested before the message: the empty one that fail puts in the slot would otherwise pass for a
  // successful reply without a result.
  if (got->closed) return Fail(nolt::Error::Transport(std::string(kConnectionClosed)));
  Message& reply = got->msg;
  if (reply.Error) {
    if (reply.Error->Code == kLocalFailureCode) return Fail(nolt::Error::New(reply.Error->Message));
    return Fail(nolt::Error::Rpc(reply.Error->Code, reply.Error->Message, reply.Error->Data.str()));
  }
  return std::move(reply.Result);
}

Result<RawJson> Client::CallTimeout(std::string_view method, const RawJson& params, Duration d) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock_), d);
  auto r = Call(ctx, method, params);
  cancel();
  return r;
}

Status Client::Notify(std::string_view method, const RawJson& params) {
  return t_->Write(EncodeNotification(method, params));
}

Status Client::Reply(const RawJson& id, const RawJson& result) {
  auto msg = EncodeReply(id, result);
  if (!msg) return Fail(msg.error());
  return t_->Write(*msg);
}

Status Client::Reject(const RawJson& id, std::string_view message) {
  auto msg = EncodeReject(id, message);
  if (!msg) return Fail(msg.error());
  return t_->Write(*msg);
}

std::optional<nolt::Error> Client::Err() {
  std::lock_guard lk(mu_);
  return err_;
}

void Client::Close() { fail(nolt::Error::Transport(std::string(kDisconnected))); }

void Client::StartKeepalive() {
  std::call_once(keepalive_once_, [this] { armPing(); });
}

void Client::armPing() {
  std::lock_guard lk(mu_);
  // Under mu_, either fail finds the new timer and stops it, or this sees err_ and arms nothing.
  if (err_) return;
  ping_timer_ = clock_.AfterFunc(kKeepaliveInterval, [weak = weak_from_this()] {
    if (auto c = weak.lock()) c->tick();
  });
}

void Client::tick() {
  const TimePoint due = clock_.Now();
  bool start = false;
  {
    std::lock_guard lk(ping_mu_);
    // One tick waits at most, while a ping is under way; others are dropped.
    if (!queued_tick_) {
      ticks_unsent_.fetch_add(1);
      if (pinging_) {
        queued_tick_ = due;
      } else {
        pinging_ = true;
        start = true;
      }
    }
  }
  if (start) Go([self = shared_from_this()] { self->ping(); });
  armPing();
}

void Client::ping() {
  for (;;) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock_), kPingTimeout);
    // Taken before the request goes out, so whatever the reader takes in during the wait shows as
    // a difference.
    const uint64_t heard = heard_.load(std::memory_order_relaxed);
    auto r = call(ctx, kPingMethod, {}, &ticks_unsent_);
    cancel();
    const TimePoint end = clock_.Now();
    // The server spoke while the answer waited, or its answer waits behind
    // events the program has not taken yet: not silent.
    if (r || IsRPCError(r.error()) || heard_.load(std::memory_order_relaxed) != heard || events_.Held()) {
      missed_ = 0;
    } else if (++missed_ >= kMaxMissedPings) {
      // With a silent peer, the tick at 15 s pings until 25 s (missed_ 1) and the tick at 30 s
      // until 40 s (missed_ 2), which ends the client.
      fail(nolt::Error::Transport(std::string(kServerSilent)));
    }
    std::lock_guard lk(ping_mu_);
    const std::optional<TimePoint> due = std::exchange(queued_tick_, std::nullopt);
    // A tick that fell due while this ping waited is not queued up.
    if (!due || *due < end || ended_.load()) {
      // No call will follow for a dropped tick, so its count is taken back here; a kept one is
      // lowered by the next call.
      if (due) ticks_unsent_.fetch_sub(1);
      pinging_ = false;
      return;
    }
  }
}

void Client::Deliver(std::function<void(const Message&)> each, std::function<void()> ended) {
  each_ = std::move(each);
  ended_fn_ = std::move(ended);
  // The reader or an ending caller holds the client while it calls this.
  events_.StartDrain([weak = weak_from_this()] {
    if (auto c = weak.lock()) Go([c = std::move(c)] { c->drain(); });
  });
}

void Client::drain() {
  for (;;) {
    bool closed = false;
    auto m = events_.Next(&closed);
    if (m) {
      each_(*m);
      continue;
    }
    if (closed) {
      // No drain follows the last: what the functions hold goes now.
      each_ = nullptr;
      if (auto end = std::exchange(ended_fn_, nullptr)) end();
    }
    return;
  }
}

void Client::forget(int64_t id) {
  std::lock_guard lk(mu_);
  pending_.erase(id);
}

void Client::fail(const nolt::Error& err) {
  // call_once also holds a racing caller until the first ending is complete.
  std::call_once(once_, [&] {
    std::shared_ptr<Timer> ping_timer;
    {
      std::lock_guard lk(mu_);
      err_ = err;
      for (auto& entry : pending_) entry.second->TrySend(Slot{.msg = {}, .closed = true});
      pending_.clear();
      // Taken out so that Stop runs without mu_, which the timer's function locks in armPing.
      ping_timer = std::move(ping_timer_);
    }
    if (ping_timer) ping_timer->Stop();
    ended_.store(true);
    raise_closed_();
    events_.Close();
    (void)t_->Close();
  });
}

void Client::loop() {
  SetThreadName(kReaderThreadName);
  for (;;) {
    auto data = t_->Read();
    if (!data) {
      fail(data.error());
      return;
    }
    heard_.fetch_add(1, std::memory_order_relaxed);
    auto msg = DecodeMessage(*data);
    if (!msg) {
      fail(nolt::Error::Transport(std::string(kBadMessage)));
      return;
    }
    // A method makes it an event even with an id, since that is a request from the peer; only a
    // message with an id and no method is a reply.
    if (!msg->Method.empty() || msg->ID.empty()) {
      // Waits while the queue is full: replies behind this event wait too.
      if (!events_.Send(closed_, std::move(*msg), data->size())) return;
      continue;
    }
    auto id = DecodeID(msg->ID);
    if (!id) continue;  // a string or fractional id matches no call
    std::shared_ptr<SlotChan> slot;
    {
      std::lock_guard lk(mu_);
      if (auto it = pending_.find(*id); it != pending_.end()) {
        // The entry leaves with the first reply, so a second reply under the same id finds nothing
        // and is dropped, as does one arriving after forget.
        slot = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (slot) slot->TrySend(Slot{.msg = std::move(*msg)});
  }
}

}  // namespace nolt::rpc
