#include "remote/cloud/cloud_tunnel_stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/websocket/error.hpp>

#include <cassert>
#include <limits>
#include <type_traits>

namespace nolt::cloud {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// One network read; a WebSocket message may span several.
constexpr size_t kReadBuffer = 64 * 1024;

std::atomic<size_t> g_live{0};

constexpr std::string_view kClosedByPeer = "соединение закрыто сервером";

Error StreamError(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed || ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
    return Error::Transport(std::string(kClosedByPeer));
  }
  return Error::Transport("ошибка соединения: " + ec.message());
}

}  // namespace

size_t LiveTunnelStreams() { return g_live.load(); }

template <class Ws>
std::shared_ptr<BasicTunnelStream<Ws>> BasicTunnelStream<Ws>::New(std::unique_ptr<Ws> ws, TunnelStreamOptions options) {
  return std::shared_ptr<BasicTunnelStream>(new BasicTunnelStream(std::move(ws), std::move(options)));
}

template <class Ws>
BasicTunnelStream<Ws>::BasicTunnelStream(std::unique_ptr<Ws> ws, TunnelStreamOptions options)
    : ex_(ws->get_executor()),
      clock_(options.clock != nullptr ? *options.clock : RealClock()),
      options_(std::move(options)),
      ws_(std::move(ws)),
      rx_(new char[kReadBuffer]) {
  ws_->binary(true);
  ws_->auto_fragment(false);
  ws_->read_message_max(0);  // messages are a byte stream; frames carry the limits
  ws_->write_buffer_bytes(options_.max_piece);
  ws_->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  boost::system::error_code ignored;
  beast::get_lowest_layer(*ws_).socket().set_option(net::ip::tcp::no_delay(true), ignored);
  g_live.fetch_add(1);
}

template <class Ws>
BasicTunnelStream<Ws>::~BasicTunnelStream() {
  if (read_deadline_) read_deadline_->Stop();
  if (write_watch_) write_watch_->Stop();
  ws_.reset();
  g_live.fetch_sub(1);
}

template <class Ws>
template <class Fn>
bool BasicTunnelStream<Ws>::Post(Fn&& fn) {
  std::lock_guard lk(mu_);
  if (aborted_) return false;
  net::post(ex_, std::forward<Fn>(fn));
  return true;
}

template <class Ws>
Error BasicTunnelStream<Ws>::AbortReason() {
  std::lock_guard lk(mu_);
  return abort_err_;
}

template <class Ws>
bool BasicTunnelStream<Ws>::aborted() {
  std::lock_guard lk(mu_);
  return aborted_;
}

template <class Ws>
void BasicTunnelStream<Ws>::Abort(const Error& why) {
  std::lock_guard lk(mu_);
  if (aborted_) return;
  aborted_ = true;
  abort_err_ = why;
  net::post(ex_, [self = this->shared_from_this(), why] { self->FailAll(why); });
}

// [SECTION] Blocking calls

template <class Ws>
Result<std::string> BasicTunnelStream<Ws>::ReadFrame(size_t limit) {
  std::promise<Result<std::string>> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), limit, p = std::move(p)]() mutable {
        if (self->err_) return p.set_value(Fail(*self->err_));
        if (self->read_deadline_passed_) {
          self->FailAll(Error::Deadline());
          return p.set_value(Fail(*self->err_));
        }
        assert(!self->read_req_ && "one reader at a time");
        self->read_req_.emplace(ReadRequest{limit, std::move(p)});
        self->Pump();
      })) {
    return Fail(AbortReason());
  }
  return f.get();
}

template <class Ws>
Status BasicTunnelStream<Ws>::WriteFrame(std::string_view payload) {
  auto frame = EncodeFrame(payload);
  if (!frame) return Fail(frame.error());
  return WriteBytes(*frame);
}

template <class Ws>
Status BasicTunnelStream<Ws>::WriteBytes(std::string_view bytes) {
  auto p = std::make_shared<std::promise<Status>>();
  auto f = p->get_future();
  auto data = std::make_shared<std::string>(bytes);
  if (!Post([self = this->shared_from_this(), data, p]() mutable {
        if (self->err_) return p->set_value(Fail(*self->err_));
        if (!self->tls_) return self->Enqueue(std::move(data), false, std::move(p));
        if (!self->tls_->handshake_done()) return p->set_value(Fail(Error::Transport("TLS не установлен")));
        if (auto st = self->tls_->Write(*data); !st) {
          self->FailAll(st.error());
          return;
        }
        data.reset();
        std::string out;
        if (self->tls_->TakeOutput(out)) {
          self->Enqueue(std::make_shared<std::string>(std::move(out)), false, std::move(p));
        } else {
          p->set_value(Ok());
        }
      })) {
    return Fail(AbortReason());
  }
  return f.get();
}

template <class Ws>
Status BasicTunnelStream<Ws>::WriteText(std::string_view text) {
  auto p = std::make_shared<std::promise<Status>>();
  auto f = p->get_future();
  auto data = std::make_shared<std::string>(text);
  if (!Post([self = this->shared_from_this(), data, p]() mutable {
        if (self->err_) return p->set_value(Fail(*self->err_));
        self->Enqueue(std::move(data), true, std::move(p));
      })) {
    return Fail(AbortReason());
  }
  return f.get();
}

template <class Ws>
Status BasicTunnelStream<Ws>::StartTls(std::unique_ptr<TlsBio> tls) {
  std::promise<Status> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), tls = std::move(tls), p = std::move(p)]() mutable {
        if (self->err_) return p.set_value(Fail(*self->err_));
        if (self->read_deadline_passed_) {
          self->FailAll(Error::Deadline());
          return p.set_value(Fail(*self->err_));
        }
        self->tls_ = std::move(tls);
        // What came after the last frame already belongs to TLS.
        self->tls_->Feed(std::string_view(self->in_).substr(self->frames_.offset()));
        self->in_.clear();
        self->frames_ = FrameReader{};
        self->tls_req_.emplace(std::move(p));
        self->Pump();
      })) {
    return Fail(AbortReason());
  }
  return f.get();
}

template <class Ws>
Result<std::string> BasicTunnelStream<Ws>::Alpn() {
  std::promise<Result<std::string>> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), p = std::move(p)]() mutable {
        if (self->err_) return p.set_value(Fail(*self->err_));
        p.set_value(self->tls_ && self->tls_->handshake_done() ? self->tls_->Alpn() : std::string());
      })) {
    return Fail(AbortReason());
  }
  return f.get();
}

template <class Ws>
Error BasicTunnelStream<Ws>::WaitBroken() {
  std::promise<Error> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), p = std::move(p)]() mutable {
        if (self->err_) return p.set_value(*self->err_);
        self->broken_waiters_.push_back(std::move(p));
      })) {
    return AbortReason();
  }
  return f.get();
}

template <class Ws>
TunnelStreamStats BasicTunnelStream<Ws>::stats() {
  std::promise<TunnelStreamStats> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), p = std::move(p)]() mutable { p.set_value(self->stats_); })) return {};
  return f.get();
}

template <class Ws>
void BasicTunnelStream<Ws>::SetReadDeadline(std::optional<Duration> d) {
  std::optional<TimePoint> due;
  if (d) due = clock_.Now() + *d;
  Post([self = this->shared_from_this(), due] {
    const uint64_t gen = ++self->read_deadline_gen_;
    self->read_deadline_passed_ = false;
    if (self->read_deadline_) self->read_deadline_->Stop();
    self->read_deadline_.reset();
    if (!due || self->err_) return;
    std::weak_ptr<BasicTunnelStream> weak = self;
    self->read_deadline_ = self->clock_.AfterFunc(*due - self->clock_.Now(), [weak, gen] {
      if (auto s = weak.lock()) s->Post([s, gen] { s->OnReadDeadline(gen); });
    });
  });
}

// [SECTION] Executor: reading

template <class Ws>
void BasicTunnelStream<Ws>::OnReadDeadline(uint64_t gen) {
  if (gen != read_deadline_gen_ || err_) return;
  if (read_req_ || tls_req_) {
    FailAll(Error::Deadline());
  } else {
    read_deadline_passed_ = true;
  }
}

template <class Ws>
void BasicTunnelStream<Ws>::Pump() {
  if (err_) return;
  bool need_input = false;
  if (tls_req_) {
    const auto progress = tls_->Handshake();
    FlushTls();
    if (progress == TlsBio::Progress::kFailed) return FailAll(tls_->error());
    if (progress == TlsBio::Progress::kDone) {
      auto p = std::move(*tls_req_);
      tls_req_.reset();
      p.set_value(Ok());
    } else {
      need_input = true;
    }
  }
  if (read_req_ && !tls_req_) {
    if (tls_) {
      auto got = tls_->Read(in_, std::numeric_limits<size_t>::max());
      FlushTls();
      if (!got) return FailAll(got.error());
    }
    if (auto frame = frames_.Next(in_, read_req_->limit)) {
      if (!*frame) return FailAll(frame->error());
      auto req = std::move(*read_req_);
      read_req_.reset();
      req.done.set_value(std::move(**frame));
    } else {
      need_input = true;
    }
  }
  if (need_input && !reading_) StartRead();
}

template <class Ws>
void BasicTunnelStream<Ws>::StartRead() {
  reading_ = true;
  ws_->async_read_some(net::buffer(rx_.get(), kReadBuffer),
                       [self = this->shared_from_this()](boost::system::error_code ec, size_t n) { self->OnRead(ec, n); });
}

template <class Ws>
void BasicTunnelStream<Ws>::OnRead(boost::system::error_code ec, size_t n) {
  reading_ = false;
  if (err_) return;
  if (ec) return FailAll(StreamError(ec));
  if (ws_->got_text()) return FailAll(Error::Transport(std::string(kBinaryRequired)));
  if (ws_->is_message_done()) ++stats_.messages_read;
  const std::string_view data(rx_.get(), n);
  if (tls_) {
    tls_->Feed(data);
  } else {
    in_.append(data);
  }
  Pump();
}

// [SECTION] Executor: writing

template <class Ws>
void BasicTunnelStream<Ws>::FlushTls() {
  std::string out;
  if (tls_->TakeOutput(out)) Enqueue(std::make_shared<std::string>(std::move(out)), false, nullptr);
}

template <class Ws>
void BasicTunnelStream<Ws>::Enqueue(std::shared_ptr<const std::string> bytes, bool text,
                           std::shared_ptr<std::promise<Status>> done) {
  if (bytes->empty() && !text) {
    if (done) done->set_value(Ok());
    return;
  }
  const size_t len = bytes->size();
  queue_.push_back(Segment{std::move(bytes), 0, len, text, std::move(done)});
  StartWrite();
}

template <class Ws>
void BasicTunnelStream<Ws>::StartWrite() {
  if (writing_ || queue_.empty() || err_) return;
  out_bufs_.clear();
  out_hold_.clear();
  out_segments_done_ = 0;
  out_tail_taken_ = 0;
  out_text_ = queue_.front().text;
  if (out_text_) {
    const Segment& s = queue_.front();
    out_bufs_.emplace_back(s.bytes->data() + s.off, s.len);
    out_hold_.push_back(s.bytes);
    out_segments_done_ = 1;
  } else {
    // Queued bytes of several writes may share one message: boundaries mean nothing.
    size_t budget = options_.max_piece;
    for (const Segment& s : queue_) {
      if (s.text || budget == 0) break;
      const size_t take = std::min(s.len, budget);
      out_bufs_.emplace_back(s.bytes->data() + s.off, take);
      out_hold_.push_back(s.bytes);
      budget -= take;
      if (take < s.len) {
        out_tail_taken_ = take;
        break;
      }
      ++out_segments_done_;
    }
  }
  writing_ = true;
  piece_start_ = clock_.Now();
  if (!write_watch_armed_) ArmWriteWatch(options_.piece_timeout);
  ws_->text(out_text_);
  ws_->async_write(out_bufs_,
                   [self = this->shared_from_this()](boost::system::error_code ec, size_t n) { self->OnWrite(ec, n); });
}

template <class Ws>
void BasicTunnelStream<Ws>::OnWrite(boost::system::error_code ec, size_t n) {
  writing_ = false;
  out_hold_.clear();
  if (err_) return;
  if (ec) return FailAll(StreamError(ec));
  ++stats_.messages_written;
  stats_.largest_message_written = std::max(stats_.largest_message_written, n);
  for (size_t i = 0; i < out_segments_done_; ++i) {
    Segment s = std::move(queue_.front());
    queue_.pop_front();
    if (s.done) s.done->set_value(Ok());
  }
  if (out_tail_taken_ > 0) {
    queue_.front().off += out_tail_taken_;
    queue_.front().len -= out_tail_taken_;
  }
  StartWrite();
}

template <class Ws>
void BasicTunnelStream<Ws>::ArmWriteWatch(Duration d) {
  write_watch_armed_ = true;
  std::weak_ptr<BasicTunnelStream> weak = this->shared_from_this();
  write_watch_ = clock_.AfterFunc(d, [weak] {
    if (auto s = weak.lock()) s->Post([s] { s->CheckWriteWatch(); });
  });
}

// One timer watches every message: it fires at most once per time-out and
// re-arms for what is left of the message in flight.
template <class Ws>
void BasicTunnelStream<Ws>::CheckWriteWatch() {
  write_watch_armed_ = false;
  if (!writing_ || err_) return;
  const Duration elapsed = clock_.Now() - piece_start_;
  if (elapsed >= options_.piece_timeout) return FailAll(Error::Deadline());
  ArmWriteWatch(options_.piece_timeout - elapsed);
}

// [SECTION] Executor: failure

template <class Ws>
void BasicTunnelStream<Ws>::FailAll(const Error& err) {
  if (err_) return;
  err_ = err;
  boost::system::error_code ignored;
  auto& socket = beast::get_lowest_layer(*ws_).socket();
  socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  // A borrowed connection is closed by its owner; shutting it down already
  // fails every pending operation.
  if constexpr (!std::is_same_v<Ws, WsStreamRef>) socket.close(ignored);
  if (read_req_) {
    auto req = std::move(*read_req_);
    read_req_.reset();
    req.done.set_value(Fail(err));
  }
  if (tls_req_) {
    auto p = std::move(*tls_req_);
    tls_req_.reset();
    p.set_value(Fail(err));
  }
  for (Segment& s : queue_) {
    if (s.done) s.done->set_value(Fail(err));
  }
  queue_.clear();
  for (auto& w : broken_waiters_) w.set_value(err);
  broken_waiters_.clear();
  if (read_deadline_) read_deadline_->Stop();
  if (write_watch_) write_watch_->Stop();
}

template class BasicTunnelStream<WsStream>;
template class BasicTunnelStream<WsStreamRef>;

}  // namespace nolt::cloud
