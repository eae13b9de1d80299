// TLS over the relay connection, with its own record I/O: writes seal every
// record of a call into one buffer that goes out in one send, reads take up
// to kReadChunk bytes of ciphertext per receive. OpenSSL never touches the
// socket: its BIO reads and writes memory that this stream moves.
//
// One executor (a strand or a context run by one thread) for every
// asynchronous call. One read at a time; writes may overlap and go out in the
// order they were made, each call's records together. WriteNow may come from
// any thread: the TLS state and the buffers of a connection are under one lock.
// With SetAnyThread on, one reader on another thread may use the blocking
// forms beside the executor's operations.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace nolt::cloud {

class RelayTls {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using error_code = boost::system::error_code;

  // Ciphertext taken from the socket per receive.
  static constexpr size_t kReadChunk = size_t{256} << 10;
  // Plaintext sealed per write call at most; the rest is left to the next.
  static constexpr size_t kWriteChunk = size_t{256} << 10;
  // A reader's receive shorter than this says the peer's bytes come one by
  // one: its next receive waits for the socket before it tries.
  static constexpr size_t kShortReceive = size_t{16} << 10;

  RelayTls(const executor_type& ex, boost::asio::ssl::context& ctx);
  RelayTls(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context& ctx);
  ~RelayTls();
  RelayTls(const RelayTls&) = delete;
  RelayTls& operator=(const RelayTls&) = delete;

  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }
  SSL* native_handle() { return core_->ssl; }

  // Blocking forms (the test relay serves with them).
  void handshake(boost::asio::ssl::stream_base::handshake_type type, error_code& ec);
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec);
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers);
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, error_code& ec);
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers);
  // Sends close_notify and waits for the peer's (or the end of the connection).
  void shutdown(error_code& ec);

  template <class Handler>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler);
  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler);
  // Completes once every record of the call is out.
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler);
  // Sends close_notify; completes once it is out.
  template <class Handler>
  auto async_shutdown(Handler&& handler);

  // Any thread. Seals [p, p+n) as one call and, when nothing sealed before is
  // still to go out, sends it from this thread without blocking; what the
  // socket does not take goes out on the executor. Returns the sealed bytes
  // still to go out afterwards (0 when all went).
  size_t WriteNow(const void* p, size_t n, error_code& ec);
  // Any thread: sealed bytes not yet out.
  uint64_t Unsent();
  // Closes the socket under the lock, so that WriteNow never meets a closed
  // (and maybe reused) descriptor; a reader waiting on it is woken by a
  // shutdown first and the descriptor closed once it has left.
  void Close(error_code& ec);
  // Any thread: shuts the socket down both ways, which ends a reader's wait on it.
  void Shutdown();
  // While on, the blocking forms are for one reader on any thread beside the
  // executor's operations: read_some waits for the socket in a blocking
  // receive while the descriptor is out of the executor's event loop, else
  // with poll (a shutdown of the socket wakes either); write_some
  // and shutdown seal each call as one and send what the socket takes at
  // once, leaving the rest to the executor; shutdown does not wait for the
  // peer's close_notify. While such a reader waits and the executor has no
  // operation on the socket, the descriptor leaves the executor's event loop,
  // so that what arrives wakes the reader alone; the executor's next
  // operation, the end of the connection, Close, Shutdown and turning this
  // off put it back, non-blocking again. Not on Windows.
  void SetAnyThread(bool on);

  // Shared with operations in flight, which may outlive the stream.
  struct Core {
    std::mutex mu;  // guards ssl and everything below but waiters (the executor's)
    SSL* ssl = nullptr;
    std::string in;      // ciphertext received: [in_off, in_len) not yet taken by OpenSSL
    size_t in_off = 0;
    size_t in_len = 0;
    std::string out;     // sealed, not yet handed to the socket
    std::string sending;  // the send in flight
    bool send_busy = false;
    uint64_t sealed_total = 0;  // bytes ever appended to out
    uint64_t sent_total = 0;    // bytes ever out
    error_code send_err;        // a failed send; every later write fails
    error_code read_err;        // the end of the input or a failed read (not a cancel): later reads end so
    // Writers waiting for their bytes: called with the send's error once
    // sent_total reaches `end`.
    struct Waiter {
      uint64_t end = 0;
      std::move_only_function<void(error_code)> resume;
    };
    std::deque<Waiter> waiters;
    boost::asio::ip::tcp::socket* socket = nullptr;  // null once the stream is gone
    std::atomic<bool> any_thread{false};
    int polling = 0;                      // readers waiting on the socket outside the lock
    std::condition_variable poll_left;    // the last of them left
    int receiving = 0;                    // the executor's receives in flight
    bool wait_first = false;              // the reader's next receive waits first (kShortReceive)
    // Out of the executor's event loop: the socket gave up its descriptor,
    // held here until it takes it back (AttachLocked).
    bool detached = false;
    int fd = -1;
    bool blocking = false;  // the detached descriptor's receives wait (O_NONBLOCK off)
    boost::asio::ip::tcp protocol = boost::asio::ip::tcp::v4();
    ~Core();
  };

  // Plaintext out of SSL into [p, p+n): bytes read, 0 with ec clear when
  // more ciphertext is needed. ec is eof once the peer closed TLS (mu held).
  static size_t ReadPlainLocked(Core& c, void* p, size_t n, error_code& ec);
  // ReadPlainLocked until b is full or TLS needs more ciphertext.
  static size_t Fill(Core& c, boost::asio::mutable_buffer b, error_code& ec);
  // Seals [p, p+n) into out (whole; never wants input in TLS 1.3).
  static void Seal(Core& c, const void* p, size_t n, error_code& ec);
  static void SealLocked(Core& c, const void* p, size_t n, error_code& ec);  // mu held
  // One handshake or shutdown step: 1 done, 0 needs input, -1 failed (ec).
  static int HandshakeStep(Core& c, error_code& ec);
  // Starts the send of out unless one runs (or the stream is gone).
  static void Pump(const std::shared_ptr<Core>& c);
  // The waiters of a failed send, resumed with its error (mu held, then let go).
  static void FailWaiters(const std::shared_ptr<Core>& c, std::unique_lock<std::mutex>& lk);
  // The error of a receive that ended with ec (the end of the connection
  // without close_notify is a truncated stream).
  static error_code MapReadError(Core& c, error_code ec);
  // Ciphertext received: n bytes written at the end of in.
  static char* InputSpace(Core& c);
  static char* InputSpaceLocked(Core& c);
  static void InputDone(Core& c, size_t n);
  // The executor's receive into InputSpace: begun with the descriptor in its
  // event loop, and ended.
  static char* BeginReceive(Core& c);
  static void EndReceive(Core& c);
  // Whether the socket is open, in the event loop or out of it (mu held).
  static bool OpenLocked(Core& c);
  // Gives the socket its descriptor back (mu held).
  static void AttachLocked(Core& c);
  // Takes the descriptor out of the executor's event loop unless an
  // operation of the executor's uses the socket (mu held).
  static void DetachLocked(Core& c);

 private:
  void Init(boost::asio::ssl::context& ctx);
  // Blocking: everything in out to the socket.
  void FlushBlocking(error_code& ec);
  // Blocking: one receive into in.
  void ReceiveBlocking(error_code& ec);
  // SetAnyThread's forms of the receive and of a send.
  void ReceiveAnyThread(error_code& ec);
  // Sends out without blocking when first (nothing was waiting to go out
  // before this call's records); returns the bytes left, which the executor
  // sends once lk is let go (mu held, let go).
  size_t SendAnyThread(std::unique_lock<std::mutex>& lk, bool first);

  next_layer_type next_;
  std::shared_ptr<Core> core_;

  template <class MutableBuffers>
  struct ReadOp;
  template <class ConstBuffers>
  struct WriteOp;
  struct HandshakeOp;
};

// The WebSocket's closing handshake over this stream.
void teardown(boost::beast::role_type role, RelayTls& stream, boost::system::error_code& ec);
template <class Handler>
void async_teardown(boost::beast::role_type role, RelayTls& stream, Handler&& handler);

// [SECTION] Templates

template <class MutableBuffers>
size_t RelayTls::read_some(const MutableBuffers& buffers, error_code& ec) {
  ec = {};
  const bool any_thread = core_->any_thread.load(std::memory_order_acquire);
  for (;;) {
    size_t got = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      const size_t n = Fill(*core_, *it, ec);
      got += n;
      if (ec || n < boost::asio::buffer_size(*it)) break;
    }
    if (any_thread) {
      {
        // Records TLS made while reading (a key update) go out with the writes.
        std::unique_lock lk(core_->mu);
        if (ec) AttachLocked(*core_);  // TLS ended: the socket holds its descriptor again
        if (!core_->out.empty()) SendAnyThread(lk, false);
      }
      if (got > 0 || ec || boost::asio::buffer_size(buffers) == 0) {
        if (got > 0) ec = {};
        return got;
      }
      ReceiveAnyThread(ec);
      if (ec) return 0;
      continue;
    }
    if (!core_->out.empty()) {
      error_code wec;
      FlushBlocking(wec);
      if (!ec && got == 0 && wec) ec = wec;
    }
    if (got > 0 || ec || boost::asio::buffer_size(buffers) == 0) {
      if (got > 0) ec = {};
      return got;
    }
    ReceiveBlocking(ec);
    if (ec) return 0;
  }
}

template <class MutableBuffers>
size_t RelayTls::read_some(const MutableBuffers& buffers) {
  error_code ec;
  const size_t n = read_some(buffers, ec);
  if (ec) throw boost::system::system_error(ec);
  return n;
}

template <class ConstBuffers>
size_t RelayTls::write_some(const ConstBuffers& buffers, error_code& ec) {
  ec = {};
  size_t n = 0;
  if (core_->any_thread.load(std::memory_order_acquire)) {
    // Sealed under one hold of the lock: no other writer's record comes between.
    std::unique_lock lk(core_->mu);
    if (core_->send_err) {
      ec = core_->send_err;
      return 0;
    }
    const bool first = core_->out.empty() && !core_->send_busy;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::const_buffer b = *it;
      const size_t take = std::min(b.size(), kWriteChunk - n);
      SealLocked(*core_, b.data(), take, ec);
      if (ec) return 0;
      n += take;
      if (n == kWriteChunk) break;
    }
    SendAnyThread(lk, first);
    return n;
  }
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
    boost::asio::const_buffer b = *it;
    const size_t take = std::min(b.size(), kWriteChunk - n);
    Seal(*core_, b.data(), take, ec);
    if (ec) return 0;
    n += take;
    if (n == kWriteChunk) break;
  }
  FlushBlocking(ec);
  return ec ? 0 : n;
}

template <class ConstBuffers>
size_t RelayTls::write_some(const ConstBuffers& buffers) {
  error_code ec;
  const size_t n = write_some(buffers, ec);
  if (ec) throw boost::system::system_error(ec);
  return n;
}

template <class MutableBuffers>
struct RelayTls::ReadOp {
  RelayTls& s;
  MutableBuffers buffers;
  std::shared_ptr<Core> core;
  bool started = false;
  bool receiving = false;
  size_t got = 0;
  error_code err;

  template <class Self>
  void Complete(Self& self, error_code e, size_t k) {
    if (e && k == 0 && e != boost::asio::error::operation_aborted) core->read_err = e;
    self.complete(e, k);
  }

  template <class Self>
  void operator()(Self& self, error_code ec = {}, size_t n = 0) {
    if (started) {
      // Back from a receive, or from the post of an immediate result.
      if (receiving) {
        receiving = false;
        EndReceive(*core);
      }
      if (got > 0 || err) return Complete(self, err, got);
      if (ec) return Complete(self, MapReadError(*core, ec), 0);
      InputDone(*core, n);
    } else if (core->read_err) {
      started = true;
      err = core->read_err;
      return boost::asio::post(s.get_executor(), std::move(self));
    }
    for (;;) {
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        const size_t k = Fill(*core, *it, err);
        got += k;
        if (err || k < boost::asio::buffer_size(*it)) break;
      }
      if (got > 0) err = {};
      // Records TLS made while reading (a key update) go out with the writes.
      Pump(core);
      if (got > 0 || err || boost::asio::buffer_size(buffers) == 0) {
        if (!started) {
          started = true;
          return boost::asio::post(s.get_executor(), std::move(self));
        }
        return Complete(self, err, got);
      }
      started = true;
      receiving = true;
      char* space = BeginReceive(*core);
      return s.next_.socket().async_read_some(boost::asio::buffer(space, kReadChunk), std::move(self));
    }
  }
};

template <class MutableBuffers, class Handler>
auto RelayTls::async_read_some(const MutableBuffers& buffers, Handler&& handler) {
  return boost::asio::async_compose<Handler, void(error_code, size_t)>(ReadOp<MutableBuffers>{*this, buffers, core_},
                                                                        handler, next_);
}

template <class ConstBuffers>
struct RelayTls::WriteOp {
  RelayTls& s;
  ConstBuffers buffers;
  std::shared_ptr<Core> core;
  int state = 0;
  size_t n = 0;
  error_code err;

  template <class Self>
  void operator()(Self& self, error_code ec = {}) {
    if (state == 1) return self.complete(ec ? ec : err, ec || err ? 0 : n);
    state = 1;
    uint64_t end = 0;
    {
      std::lock_guard lk(core->mu);
      if (core->send_err) {
        err = core->send_err;
      } else {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
          boost::asio::const_buffer b = *it;
          const size_t take = std::min(b.size(), kWriteChunk - n);
          SealLocked(*core, b.data(), take, err);
          if (err) break;
          n += take;
          if (n == kWriteChunk) break;
        }
      }
      end = core->sealed_total;
      if (!err && end == core->sent_total) end = 0;
    }
    if (err || end == 0) return boost::asio::post(s.get_executor(), std::move(self));
    // Moving self moves this op: core is kept aside first.
    auto c = core;
    c->waiters.push_back(Core::Waiter{end, [self = std::move(self)](error_code e) mutable { self(e); }});
    Pump(c);
  }
};

template <class ConstBuffers, class Handler>
auto RelayTls::async_write_some(const ConstBuffers& buffers, Handler&& handler) {
  return boost::asio::async_compose<Handler, void(error_code, size_t)>(WriteOp<ConstBuffers>{*this, buffers, core_},
                                                                        handler, next_);
}

// The handshake, or with `close` the sending of close_notify.
struct RelayTls::HandshakeOp {
  RelayTls& s;
  std::shared_ptr<Core> core;
  bool close = false;
  enum State { kStart, kReceiving, kSendingThenReceive, kSendingThenDone, kSendingThenFail, kPosted } state = kStart;
  error_code err;

  template <class Self>
  void operator()(Self& self, error_code ec = {}, size_t n = 0) {
    switch (state) {
      case kReceiving:
        EndReceive(*core);
        if (ec) return self.complete(MapReadError(*core, ec));
        InputDone(*core, n);
        break;
      case kSendingThenReceive:
        if (ec) return self.complete(ec);
        return Receive(self);
      case kSendingThenDone:
        return self.complete(ec);
      case kSendingThenFail:
      case kPosted:
        return self.complete(err);
      case kStart:
        break;
    }
    int r = 0;
    if (close) {
      std::lock_guard lk(core->mu);
      ERR_clear_error();
      r = SSL_shutdown(core->ssl) >= 0 ? 1 : -1;
      if (r < 0) err = boost::asio::ssl::error::stream_truncated;
    } else {
      r = HandshakeStep(*core, err);
    }
    uint64_t end = 0;
    {
      std::lock_guard lk(core->mu);
      if (!core->out.empty()) end = core->sealed_total;
    }
    if (end > 0) {
      // What the step made goes out before anything else happens.
      state = r == 0 ? kSendingThenReceive : (r > 0 ? kSendingThenDone : kSendingThenFail);
      auto c = core;  // self moves this op
      c->waiters.push_back(Core::Waiter{end, [self = std::move(self)](error_code e) mutable {
                                          self(e, 0);
                                        }});
      return Pump(c);
    }
    if (r != 0) {
      state = kPosted;
      return boost::asio::post(s.get_executor(), std::move(self));
    }
    Receive(self);
  }

  template <class Self>
  void Receive(Self& self) {
    state = kReceiving;
    char* space = BeginReceive(*core);
    s.next_.socket().async_read_some(boost::asio::buffer(space, kReadChunk), std::move(self));
  }
};

template <class Handler>
auto RelayTls::async_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler) {
  if (type == boost::asio::ssl::stream_base::client) {
    SSL_set_connect_state(core_->ssl);
  } else {
    SSL_set_accept_state(core_->ssl);
  }
  return boost::asio::async_compose<Handler, void(error_code)>(HandshakeOp{*this, core_, false}, handler, next_);
}

template <class Handler>
auto RelayTls::async_shutdown(Handler&& handler) {
  return boost::asio::async_compose<Handler, void(error_code)>(HandshakeOp{*this, core_, true}, handler, next_);
}

template <class Handler>
void async_teardown(boost::beast::role_type, RelayTls& stream, Handler&& handler) {
  stream.async_shutdown(std::forward<Handler>(handler));
}

}  // namespace nolt::cloud
