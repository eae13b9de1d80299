#include "remote/cloud/cloud_relay_tls.h"

#include <boost/asio/write.hpp>

#include "remote/cloud/cloud_tls_bio.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace nolt::cloud {

namespace net = boost::asio;

namespace {

using Core = RelayTls::Core;

int BioWrite(BIO* bio, const char* p, int n) {
  auto* c = static_cast<Core*>(BIO_get_data(bio));
  c->out.append(p, static_cast<size_t>(n));
  c->sealed_total += static_cast<uint64_t>(n);
  return n;
}

int BioRead(BIO* bio, char* p, int n) {
  auto* c = static_cast<Core*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const size_t k = std::min(static_cast<size_t>(n), c->in_len - c->in_off);
  if (k == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  std::memcpy(p, c->in.data() + c->in_off, k);
  c->in_off += k;
  return static_cast<int>(k);
}

long BioCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* Method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* b = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay tls");
    BIO_meth_set_write(b, BioWrite);
    BIO_meth_set_read(b, BioRead);
    BIO_meth_set_ctrl(b, BioCtrl);
    BIO_meth_set_create(b, BioCreate);
    return b;
  }();
  return m;
}

boost::system::error_code SslError(int ssl_error, unsigned long sys_error) {
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return net::error::eof;
  if (sys_error == 0) return net::ssl::error::unspecified_system_error;
  return {static_cast<int>(sys_error), net::error::get_ssl_category()};
}

}  // namespace

Core::~Core() { SSL_free(ssl); }

RelayTls::RelayTls(const executor_type& ex, net::ssl::context& ctx) : next_(ex) { Init(ctx); }

RelayTls::RelayTls(net::ip::tcp::socket&& socket, net::ssl::context& ctx) : next_(std::move(socket)) { Init(ctx); }

void RelayTls::Init(net::ssl::context& ctx) {
  core_ = std::make_shared<Core>();
  core_->ssl = SSL_new(ctx.native_handle());
  BIO* bio = BIO_new(Method());
  BIO_set_data(bio, core_.get());
  SSL_set_bio(core_->ssl, bio, bio);
  core_->socket = &next_.socket();
}

RelayTls::~RelayTls() {
  std::lock_guard lk(core_->mu);
  AttachLocked(*core_);  // closed with the socket
  core_->socket = nullptr;
}

size_t RelayTls::ReadPlainLocked(Core& c, void* p, size_t n, error_code& ec) {
  ClearTlsErrors();
  size_t got = 0;
  if (SSL_read_ex(c.ssl, p, n, &got) == 1) return got;
  const int e = SSL_get_error(c.ssl, 0);
  if (e == SSL_ERROR_WANT_READ) return 0;
  ec = SslError(e, ERR_get_error());
  return 0;
}

size_t RelayTls::Fill(Core& c, net::mutable_buffer b, error_code& ec) {
  auto* p = static_cast<char*>(b.data());
  size_t got = 0;
  std::lock_guard lk(c.mu);
  // Without ciphertext left nothing more comes out: no call into TLS to learn it.
  while (got < b.size() && !TlsStarved(c.ssl, c.in_len - c.in_off)) {
    const size_t k = ReadPlainLocked(c, p + got, b.size() - got, ec);
    if (k == 0) break;
    got += k;
  }
  if (got > 0) ec = {};  // the error comes with the next read
  return got;
}

void RelayTls::Seal(Core& c, const void* p, size_t n, error_code& ec) {
  std::lock_guard lk(c.mu);
  SealLocked(c, p, n, ec);
}

void RelayTls::SealLocked(Core& c, const void* p, size_t n, error_code& ec) {
  if (n == 0) return;
  ClearTlsErrors();
  size_t done = 0;
  if (SSL_write_ex(c.ssl, p, n, &done) == 1 && done == n) return;
  ec = SslError(SSL_get_error(c.ssl, 0), ERR_get_error());
  if (!ec) ec = net::ssl::error::unspecified_system_error;
}

int RelayTls::HandshakeStep(Core& c, error_code& ec) {
  std::lock_guard lk(c.mu);
  ERR_clear_error();
  if (SSL_do_handshake(c.ssl) == 1) return 1;
  const int e = SSL_get_error(c.ssl, 0);
  if (e == SSL_ERROR_WANT_READ) return 0;
  ec = SslError(e, ERR_get_error());
  return -1;
}

RelayTls::error_code RelayTls::MapReadError(Core& c, error_code ec) {
  std::lock_guard lk(c.mu);
  if (ec == net::error::eof && (SSL_get_shutdown(c.ssl) & SSL_RECEIVED_SHUTDOWN) == 0) {
    return net::ssl::error::stream_truncated;
  }
  return ec;
}

char* RelayTls::InputSpace(Core& c) {
  std::lock_guard lk(c.mu);
  return InputSpaceLocked(c);
}

char* RelayTls::InputSpaceLocked(Core& c) {
  if (c.in_off == c.in_len) {
    c.in_off = c.in_len = 0;
  } else if (c.in_off > 0) {
    std::memmove(c.in.data(), c.in.data() + c.in_off, c.in_len - c.in_off);
    c.in_len -= c.in_off;
    c.in_off = 0;
  }
  if (c.in.size() < c.in_len + kReadChunk) {
    // The length asked for, not the second argument (the grown capacity in GCC 12's library).
    const size_t want = c.in_len + kReadChunk;
    c.in.resize_and_overwrite(want, [want](char*, size_t) { return want; });
  }
  return c.in.data() + c.in_len;
}

void RelayTls::InputDone(Core& c, size_t n) {
  std::lock_guard lk(c.mu);
  c.in_len += n;
}

char* RelayTls::BeginReceive(Core& c) {
  std::lock_guard lk(c.mu);
  AttachLocked(c);
  ++c.receiving;
  return InputSpaceLocked(c);
}

void RelayTls::EndReceive(Core& c) {
  std::lock_guard lk(c.mu);
  --c.receiving;
}

bool RelayTls::OpenLocked(Core& c) { return c.socket != nullptr && (c.detached || c.socket->is_open()); }

void RelayTls::AttachLocked(Core& c) {
#ifndef _WIN32
  if (!c.detached || c.socket == nullptr) return;
  const int fd = c.fd;
  c.detached = false;
  c.fd = -1;
  if (c.blocking) {
    // The executor's operations must never wait on it. A reader already in
    // its receive waits on as before.
    int on = 1;
    (void)::ioctl(fd, FIONBIO, &on);
    c.blocking = false;
  }
  error_code ec;
  c.socket->assign(c.protocol, fd, ec);
  if (ec) ::close(fd);  // someone opened the socket anew meanwhile: nothing may use this descriptor
#else
  (void)c;
#endif
}

void RelayTls::DetachLocked(Core& c) {
#ifndef _WIN32
  if (c.detached || c.socket == nullptr || !c.socket->is_open() || c.send_busy || c.receiving > 0) return;
  error_code ec;
  const net::ip::tcp::endpoint local = c.socket->local_endpoint(ec);
  if (ec) return;
  const int fd = c.socket->release(ec);
  if (ec) return;
  c.protocol = local.protocol();
  c.fd = fd;
  c.detached = true;
  // A reader's receive then waits for what comes in one call.
  int off = 0;
  c.blocking = ::ioctl(fd, FIONBIO, &off) == 0;
#else
  (void)c;
#endif
}

void RelayTls::FailWaiters(const std::shared_ptr<Core>& c, std::unique_lock<std::mutex>& lk) {
  const error_code err = c->send_err;
  c->out.clear();
  lk.unlock();
  std::deque<Core::Waiter> w;
  w.swap(c->waiters);
  for (auto& x : w) x.resume(err);
}

void RelayTls::Pump(const std::shared_ptr<Core>& c) {
  std::unique_lock lk(c->mu);
  if (c->send_busy || c->out.empty() || c->socket == nullptr) return;
  // Nothing goes out after a failed send; its writers learn why.
  if (c->send_err) return FailWaiters(c, lk);
  AttachLocked(*c);
  c->sending.clear();
  c->sending.swap(c->out);
  c->send_busy = true;
  net::async_write(*c->socket, net::buffer(c->sending), [c](error_code ec, size_t n) {
    std::unique_lock lk(c->mu);
    c->send_busy = false;
    c->sent_total += n;
    if (ec) {
      c->send_err = ec;
      return FailWaiters(c, lk);
    }
    const uint64_t sent = c->sent_total;
    lk.unlock();
    // Writers resumed here may seal more: it goes out together.
    while (!c->waiters.empty() && c->waiters.front().end <= sent) {
      auto resume = std::move(c->waiters.front().resume);
      c->waiters.pop_front();
      resume(error_code{});
    }
    Pump(c);
  });
}

size_t RelayTls::WriteNow(const void* p, size_t n, error_code& ec) {
  std::unique_lock lk(core_->mu);
  Core& c = *core_;
  if (c.send_err) {
    ec = c.send_err;
    return 0;
  }
  if (!OpenLocked(c)) {
    ec = net::error::operation_aborted;
    return 0;
  }
  const bool first = c.out.empty() && !c.send_busy;
  SealLocked(c, p, n, ec);
  if (ec) return 0;
  return SendAnyThread(lk, first);
}

size_t RelayTls::SendAnyThread(std::unique_lock<std::mutex>& lk, bool first) {
  Core& c = *core_;
#ifndef _WIN32
  if (first && OpenLocked(c)) {
    // A full socket buffer or an error leaves the bytes to the executor's send, which reports it.
    const int fd = c.detached ? c.fd : c.socket->native_handle();
    const ssize_t k = ::send(fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k > 0) {
      c.out.erase(0, static_cast<size_t>(k));
      c.sent_total += static_cast<uint64_t>(k);
    }
  }
#else
  (void)first;
#endif
  const size_t left = c.out.size();
  lk.unlock();
  if (left > 0) net::post(next_.get_executor(), [c = core_] { Pump(c); });
  return left;
}

void RelayTls::SetAnyThread(bool on) {
#ifndef _WIN32
  std::lock_guard lk(core_->mu);
  if (!on) AttachLocked(*core_);
  core_->any_thread.store(on, std::memory_order_release);
#else
  (void)on;
#endif
}

void RelayTls::ReceiveAnyThread(error_code& ec) {
  Core& c = *core_;
  std::unique_lock lk(c.mu);
  if (c.read_err) {
    ec = c.read_err;
    return;
  }
#ifndef _WIN32
  // The end of the input or a failed receive: later reads end so too.
  auto failed = [&](ssize_t k, int err) {
    ec = k == 0 ? error_code(net::error::eof) : error_code(err, boost::system::system_category());
    if (ec == net::error::eof && (SSL_get_shutdown(c.ssl) & SSL_RECEIVED_SHUTDOWN) == 0) {
      ec = net::ssl::error::stream_truncated;
    }
    c.read_err = ec;
    AttachLocked(c);  // the connection is over: its socket holds the descriptor again
  };
  // After a short receive the next most likely finds nothing yet: it waits first.
  bool wait = c.wait_first;
  for (;;) {
    if (!OpenLocked(c)) {
      ec = net::error::operation_aborted;
      return;
    }
    const int fd = c.detached ? c.fd : c.socket->native_handle();
    if (c.detached && c.blocking) {
      // Out of the executor's event loop: one receive waits for what comes
      // and takes it. The descriptor stays open meanwhile (Close waits for
      // the reader to leave, after a shutdown that ends the wait).
      char* space = InputSpaceLocked(c);
      ++c.polling;
      lk.unlock();
      const ssize_t k = ::recv(fd, space, kReadChunk, 0);
      const int err = errno;
      lk.lock();
      if (--c.polling == 0) c.poll_left.notify_all();
      if (k > 0) {
        c.in_len += static_cast<size_t>(k);
        c.wait_first = static_cast<size_t>(k) < kShortReceive;
        return;
      }
      // A signal, or the executor took the descriptor back (non-blocking) meanwhile.
      if (k < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) continue;
      return failed(k, err);
    }
    if (!wait) {
      char* space = InputSpaceLocked(c);
      const ssize_t k = ::recv(fd, space, kReadChunk, MSG_DONTWAIT);
      if (k > 0) {
        c.in_len += static_cast<size_t>(k);
        c.wait_first = static_cast<size_t>(k) < kShortReceive;
        return;
      }
      if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return failed(k, errno);
      if (errno == EINTR) continue;
    }
    wait = false;
    // Out of the executor's event loop, what arrives wakes this reader alone.
    DetachLocked(c);
    if (c.detached && c.blocking) continue;
    // The descriptor stays open while this reader waits on it: Close waits for it to leave.
    ++c.polling;
    lk.unlock();
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, -1);
    lk.lock();
    if (--c.polling == 0) c.poll_left.notify_all();
  }
#else
  lk.unlock();
  ReceiveBlocking(ec);
#endif
}

uint64_t RelayTls::Unsent() {
  std::lock_guard lk(core_->mu);
  return core_->sealed_total - core_->sent_total;
}

void RelayTls::Close(error_code& ec) {
  std::unique_lock lk(core_->mu);
  AttachLocked(*core_);
  if (core_->polling > 0) {
    error_code ignored;
    next_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    core_->poll_left.wait(lk, [&] { return core_->polling == 0; });
  }
  next_.socket().close(ec);
}

void RelayTls::Shutdown() {
  std::lock_guard lk(core_->mu);
  AttachLocked(*core_);
  error_code ignored;
  next_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
}

void RelayTls::FlushBlocking(error_code& ec) {
  for (;;) {
    std::string bytes;
    {
      std::lock_guard lk(core_->mu);
      if (core_->out.empty()) return;
      bytes.swap(core_->out);
    }
    net::write(next_.socket(), net::buffer(bytes), ec);
    if (ec) return;
    std::lock_guard lk(core_->mu);
    core_->sent_total += bytes.size();
  }
}

void RelayTls::ReceiveBlocking(error_code& ec) {
  char* space = InputSpace(*core_);
  const size_t n = next_.socket().read_some(net::buffer(space, kReadChunk), ec);
  if (ec) {
    ec = MapReadError(*core_, ec);
    return;
  }
  InputDone(*core_, n);
}

void RelayTls::handshake(net::ssl::stream_base::handshake_type type, error_code& ec) {
  ec = {};
  if (type == net::ssl::stream_base::client) {
    SSL_set_connect_state(core_->ssl);
  } else {
    SSL_set_accept_state(core_->ssl);
  }
  for (;;) {
    const int r = HandshakeStep(*core_, ec);
    error_code wec;
    FlushBlocking(wec);
    if (r < 0) return;
    if (wec) {
      ec = wec;
      return;
    }
    if (r > 0) return;
    ReceiveBlocking(ec);
    if (ec) return;
  }
}

void RelayTls::shutdown(error_code& ec) {
  ec = {};
  if (core_->any_thread.load(std::memory_order_acquire)) {
    // close_notify goes out after every record before it; the peer's is not waited for.
    std::unique_lock lk(core_->mu);
    if (core_->send_err) {
      ec = core_->send_err;
      return;
    }
    const bool first = core_->out.empty() && !core_->send_busy;
    ERR_clear_error();
    if (SSL_shutdown(core_->ssl) < 0) ec = net::ssl::error::stream_truncated;
    SendAnyThread(lk, first);
    return;
  }
  auto step = [this] {
    std::lock_guard lk(core_->mu);
    ERR_clear_error();
    const int r = SSL_shutdown(core_->ssl);
    return r < 0 && SSL_get_error(core_->ssl, r) == SSL_ERROR_WANT_READ ? 0 : r;
  };
  int r = step();
  FlushBlocking(ec);
  if (ec) return;
  // Then the peer's close_notify, or the end of the connection.
  while (r == 0) {
    ReceiveBlocking(ec);
    if (ec) return;
    r = step();
  }
  if (r < 0) ec = net::ssl::error::stream_truncated;
}

void teardown(boost::beast::role_type, RelayTls& stream, boost::system::error_code& ec) { stream.shutdown(ec); }

}  // namespace nolt::cloud
