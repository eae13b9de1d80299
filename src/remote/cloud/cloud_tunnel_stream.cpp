#include "remote/cloud/cloud_tunnel_stream.h"

#include <openssl/rand.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

namespace nolt::cloud {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// One read of the WebSocket: at most what is left of one message.
constexpr size_t kReadBuffer = 64 * 1024;
// Ciphertext reads at least this long go to the reader in their own buffer;
// shorter ones are copied together.
constexpr size_t kKeepRead = 8 * 1024;
// Plaintext taken from TLS at a time while frames are cut.
constexpr size_t kPlainChunk = 16 * 1024;
// More than TLS keeps of a record it has started to read.
constexpr size_t kHeldRecord = 17 * 1024 + 256;
// Frames up to this long gather as plaintext for the executor; longer ones
// are encrypted by their writer.
constexpr size_t kSmallFrame = 16 * 1024;

// WebSocket messages framed per write of the connection: their payloads and
// headers together stay within what the outer TLS seals in one call.
constexpr size_t kWsHeaderMax = 14;  // 64-bit length, masked
constexpr size_t kWriteBatch = RelayTls::kWriteChunk;
constexpr size_t kBatchMessages = 64;
// A batch ends rather than start a message shorter than this.
constexpr size_t kMinBatchTail = 4096;
// A small frame goes out from its writer's thread when the one before it was
// written at least this long before; closer ones gather for the executor.
constexpr int64_t kDirectGapNs = 20'000;
// Writers and the reader use the socket on their own threads. Not on
// Windows, where a send from another thread is only handed to the executor.
#ifdef _WIN32
constexpr bool kDirectPaths = false;
#else
constexpr bool kDirectPaths = true;
#endif
// Input the reader left alone this long is read ahead by the executor, which
// so answers the peer's pings and sees the connection end while nobody reads.
constexpr auto kIdleInput = std::chrono::milliseconds(50);

// The room for frames cut at once that the reader keeps for its next decode.
constexpr size_t kKeptDecoded = 64;
// Sent buffers of framed records kept for the next: how many, and of what size.
constexpr size_t kSpareBuffers = 2;
constexpr size_t kKeepSpare = 64 * 1024;
constexpr size_t kSpareCapacity = size_t{4} << 20;

// Header bytes of one final frame of n payload bytes.
size_t WsHeaderLen(size_t n, bool masked) { return (n < 126 ? 2 : n <= 0xffff ? 4 : 10) + (masked ? 4 : 0); }

// Writes the header of one final frame, opcode 1 (text) or 2 (binary), with
// the mask key when masked; returns its length.
size_t WriteWsHeader(uint8_t* h, bool text, size_t n, const uint8_t* key) {
  size_t k = 0;
  h[k++] = static_cast<uint8_t>(0x80 | (text ? 0x1 : 0x2));
  const uint8_t mask_bit = key != nullptr ? 0x80 : 0;
  if (n < 126) {
    h[k++] = static_cast<uint8_t>(mask_bit | n);
  } else if (n <= 0xffff) {
    h[k++] = static_cast<uint8_t>(mask_bit | 126);
    h[k++] = static_cast<uint8_t>(n >> 8);
    h[k++] = static_cast<uint8_t>(n);
  } else {
    h[k++] = static_cast<uint8_t>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) h[k++] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> shift);
  }
  if (key != nullptr) {
    std::memcpy(h + k, key, 4);
    k += 4;
  }
  return k;
}

void AppendWsHeader(std::string& out, bool text, size_t n, const uint8_t* key) {
  uint8_t h[kWsHeaderMax];
  out.append(reinterpret_cast<const char*>(h), WriteWsHeader(h, text, n, key));
}

// XORs [p, p+n) with the key, continuing at byte `phase` of the message.
void MaskInPlace(char* p, size_t n, const uint8_t* key, size_t phase) {
  uint8_t rot[8];
  for (size_t i = 0; i < 8; ++i) rot[i] = key[(phase + i) % 4];
  uint64_t k8 = 0;
  std::memcpy(&k8, rot, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = 0;
    std::memcpy(&v, p + i, 8);
    v ^= k8;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ rot[i % 8]);
}

// Framed records: every piece of `every` payload bytes follows a room of
// WsHeaderLen(every) bytes (TlsBio::WriteSpaced); the last piece may be
// shorter, its header then ends where its room does.
struct Spacing {
  size_t every = 0;
  size_t gap = 0;
  size_t stride() const { return gap + every; }
  // The unused head of the room of a message with r bytes left in its
  // buffer: none before a whole piece.
  size_t Skip(size_t r, bool masked) const { return r > stride() ? 0 : gap - WsHeaderLen(r - gap, masked); }
};

// The spacing of messages of at most max_piece bytes.
Spacing PiecesOf(size_t max_piece, bool masked) {
  const size_t every = std::clamp<size_t>(max_piece, 1, kWriteBatch - kWsHeaderMax);
  return {every, WsHeaderLen(every, masked)};
}

// Mask keys: n random bytes from a pool of this thread's, drawn in bulk,
// since a draw of the generator costs far more than the four bytes of a key.
bool MaskKeys(uint8_t* out, size_t n) {
  constexpr size_t kPool = 1024;
  thread_local uint8_t pool[kPool];
  thread_local size_t left = 0;
  if (n > kPool / 4) return RAND_bytes(out, static_cast<int>(n)) == 1;
  if (left < n) {
    if (RAND_bytes(pool, static_cast<int>(kPool)) != 1) return false;
    left = kPool;
  }
  uint8_t* p = pool + (kPool - left);
  std::memcpy(out, p, n);
  left -= n;
  return true;
}

// Fills each room with its binary message's header and masks the payload
// with a fresh key per message when masked.
bool FrameSpaced(std::string& b, const Spacing& sp, bool masked) {
  const size_t messages = (b.size() + sp.stride() - 1) / sp.stride();
  uint8_t few[kBatchMessages * 4];
  std::vector<uint8_t> many;
  uint8_t* keys = few;
  if (masked && messages > kBatchMessages) {
    many.resize(messages * 4);
    keys = many.data();
  }
  if (masked && messages > 0 && !MaskKeys(keys, messages * 4)) return false;
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  for (size_t k = 0, at = 0; k < messages; ++k, at += sp.stride()) {
    const size_t r = b.size() - at;
    const size_t skip = sp.Skip(r, masked);
    const size_t len = std::min(r, sp.stride()) - sp.gap;
    const uint8_t* key = masked ? keys + k * 4 : nullptr;
    WriteWsHeader(p + at + skip, false, len, key);
    if (masked) MaskInPlace(b.data() + at + sp.gap, len, key, 0);
  }
  return true;
}

std::atomic<size_t> g_live{0};

constexpr std::string_view kClosedByPeer = "соединение закрыто сервером";

Error StreamError(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed || ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
    return Error::Transport(std::string(kClosedByPeer));
  }
  return Error::Transport("ошибка соединения: " + ec.message());
}

Error BadFrameSize() { return Error::New(std::string(kBadFrameSize)); }

// Grows s to n bytes without filling them; the caller writes them.
void GrowUninit(std::string& s, size_t n) {
  // The length asked for: GCC 12's library hands the operation the grown
  // capacity, not n, when the string must grow.
  s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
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
      relay_(&ws_->next_layer()) {
  ws_->binary(true);
  ws_->auto_fragment(false);
  ws_->read_message_max(0);  // messages are a byte stream; frames carry the limits
  ws_->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  boost::system::error_code ignored;
  beast::get_lowest_layer(*ws_).socket().set_option(net::ip::tcp::no_delay(true), ignored);
  relay_->SetAnyThread(kDirectPaths);
  g_live.fetch_add(1);
}

template <class Ws>
BasicTunnelStream<Ws>::~BasicTunnelStream() {
  if (read_deadline_) read_deadline_->Stop();
  if (write_watch_) write_watch_->Stop();
  idle_watch_.reset();
  relay_->SetAnyThread(false);  // a borrowed connection goes back to its owner's blocking use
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
template <class Fn>
bool BasicTunnelStream<Ws>::PostLocked(Fn&& fn) {
  if (aborted_) return false;
  net::post(ex_, std::forward<Fn>(fn));
  return true;
}

template <class Ws>
std::optional<Error> BasicTunnelStream<Ws>::ClosedLocked() {
  if (aborted_) return abort_err_;
  return broken_;
}

template <class Ws>
void BasicTunnelStream<Ws>::NotifyBrokenLocked() {
  read_cv_.notify_all();
  write_cv_.notify_all();
  broken_cv_.notify_all();
}

template <class Ws>
Error BasicTunnelStream<Ws>::BreakLocked(const Error& err) {
  if (!broken_) {
    broken_ = err;
    PostLocked([self = this->shared_from_this(), e = err] { self->FailAll(e); });
    NotifyBrokenLocked();
  }
  return *broken_;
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
  NotifyBrokenLocked();
}

// [SECTION] Calls

template <class Ws>
Result<std::string> BasicTunnelStream<Ws>::ReadFrame(size_t limit) {
  std::unique_lock lk(mu_);
  if (auto e = ClosedLocked()) return Fail(*e);
  if (!tls_started_) {
    lk.unlock();
    return ReadFramePosted(limit);
  }
  if (read_deadline_passed_) return Fail(BreakLocked(Error::Deadline()));
  assert(!reader_waiting_ && "one reader at a time");
  // A deadline that passes while the reader is here fails the read.
  reader_waiting_ = true;
  struct Leave {
    bool& waiting;
    ~Leave() { waiting = false; }
  } leave{reader_waiting_};
  for (;;) {
    if (auto e = ClosedLocked()) return Fail(*e);
    if (!ready_.empty()) {
      std::string frame = std::move(ready_.front());
      ready_.pop_front();
      ready_bytes_ -= frame.size();
      if (ahead_paused_ && ready_bytes_ + cipher_bytes_ < kReadAhead) {
        ahead_paused_ = false;
        PostLocked([self = this->shared_from_this()] { self->ReadAhead(); });
      }
      // Cut under an earlier reader's limit.
      if (frame.size() > limit) return Fail(BreakLocked(BadFrameSize()));
      return frame;
    }
    if (tls_up_ && !cut_failed_ && (decode_owed_ || !cipher_.empty())) {
      // Decrypted here, on the reader's thread, while the executor reads on.
      Decode(limit, lk, nullptr);
      continue;
    }
    if (input_err_) return Fail(BreakLocked(*input_err_));
    if (tls_up_ && input_ == Input::kIdle) {
      if constexpr (kDirectPaths) {
        ReadDirect(limit, lk);
        continue;
      }
      input_ = Input::kExecutor;
      PostLocked([self = this->shared_from_this()] { self->ReadAhead(); });
    }
    read_cv_.wait(lk);
  }
}

template <class Ws>
void BasicTunnelStream<Ws>::Decode(size_t limit, std::unique_lock<std::mutex>& lk, std::string* more) {
  feed_.swap(cipher_);
  cipher_bytes_ = 0;
  decode_owed_ = false;
  decoding_ = true;
  if (ahead_paused_ && ready_bytes_ < kReadAhead) {
    ahead_paused_ = false;
    PostLocked([self = this->shared_from_this()] { self->ReadAhead(); });
  }
  lk.unlock();
  std::vector<std::string>& got = decoded_;
  std::optional<Error> failed;
  size_t wants = 0;
  {
    std::lock_guard tl(tls_mu_);
    for (std::string& part : feed_) tls_->FeedFrom(part);
    feed_.clear();
    if (more != nullptr) tls_->FeedFrom(*more);
    DecodeLocked(limit, got, failed);
    // Less than the rest of a long frame, so that ciphertext TLS already
    // holds (in a record or two) can never leave the reader asleep.
    const size_t rest = in_part_ ? part_.size() - part_fill_ : 0;
    const size_t held = tls_->InputPending() + kHeldRecord;
    wants = rest > held ? rest - held : 0;
    std::string out;
    if (tls_->TakeOutput(out)) {
      // Records TLS made while reading follow the ones before them.
      std::lock_guard inner(mu_);
      sealed_.push_back(Sealed{std::move(out), 0});
      if (!flush_posted_) {
        flush_posted_ = true;
        PostLocked([self = this->shared_from_this()] { self->FlushPending(); });
      }
    }
  }
  lk.lock();
  decoding_ = false;
  // A long frame wakes the reader once most of it is here.
  reader_wants_ = std::min(wants, kReadAhead / 4);
  for (std::string& f : got) {
    ready_bytes_ += f.size();
    ready_.push_back(std::move(f));
  }
  got.clear();
  if (got.capacity() > kKeptDecoded) std::vector<std::string>().swap(got);
  if (failed && !ClosedLocked()) {
    input_err_ = *failed;  // after the frames before it
    cut_failed_ = true;
  }
}

template <class Ws>
void BasicTunnelStream<Ws>::ReadDirect(size_t limit, std::unique_lock<std::mutex>& lk) {
  input_ = Input::kReader;
  lk.unlock();
  // The WebSocket answers pings and a close itself, through the outer TLS
  // from this thread; a deadline or a failure of the stream shuts the socket
  // down, which ends the wait.
  if (direct_in_.size() != kReadBuffer) GrowUninit(direct_in_, kReadBuffer);
  boost::system::error_code ec;
  const size_t n = ws_->read_some(net::buffer(direct_in_.data(), kReadBuffer), ec);
  std::optional<Error> failed;
  if (ec) {
    failed = StreamError(ec);
  } else if (ws_->got_text()) {
    failed = Error::Transport(std::string(kBinaryRequired));
  }
  const bool message_done = !failed && ws_->is_message_done();
  lk.lock();
  ++direct_reads_;
  if (message_done) ++direct_messages_read_;
  // A long read means more is on its way: the executor reads it ahead while
  // this thread decrypts.
  const bool streaming = !failed && n >= kKeepRead;
  input_ = streaming ? Input::kExecutor : Input::kIdle;
  if (streaming) PostLocked([self = this->shared_from_this()] { self->ReadAhead(); });
  if (!streaming && watch_parked_) {
    watch_parked_ = false;
    PostLocked([self = this->shared_from_this()] { self->ArmIdleWatch(); });
  }
  if (failed) {
    if (!ClosedLocked()) input_err_ = *failed;
    return;
  }
  if (n == 0) return;
  if (n >= kKeepRead) {
    // Handed over as it is; the next read gets a new buffer.
    direct_in_.resize(n);
    Decode(limit, lk, &direct_in_);
    direct_in_ = std::string();
  } else {
    std::string part(direct_in_.data(), n);
    Decode(limit, lk, &part);
  }
  // The rest of a long frame is read ahead too.
  if (input_ == Input::kIdle && reader_wants_ > 0) {
    input_ = Input::kExecutor;
    PostLocked([self = this->shared_from_this()] { self->ReadAhead(); });
  }
}

template <class Ws>
Result<std::string> BasicTunnelStream<Ws>::ReadFramePosted(size_t limit) {
  std::promise<Result<std::string>> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), limit, p = std::move(p)]() mutable {
        if (self->err_) return p.set_value(Fail(*self->err_));
        bool passed = false;
        {
          std::lock_guard lk(self->mu_);
          passed = self->read_deadline_passed_;
        }
        if (passed) {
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
  if (payload.size() > kMaxFramePayload) return Fail(std::string(kFrameTooLarge));
  const auto n = static_cast<uint32_t>(payload.size());
  const char head[kFrameHeaderBytes] = {static_cast<char>((n >> 24) & 0xff), static_cast<char>((n >> 16) & 0xff),
                                        static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
  return Write(std::string_view(head, sizeof head), payload);
}

template <class Ws>
Status BasicTunnelStream<Ws>::WriteBytes(std::string_view bytes) {
  return Write({}, bytes);
}

template <class Ws>
Status BasicTunnelStream<Ws>::Write(std::string_view head, std::string_view body) {
  const size_t n = head.size() + body.size();
  const bool large = n > kSmallFrame;
  std::unique_lock tl(tls_mu_, std::defer_lock);
  if (large) {
    tl.lock();
  } else {
    // A lone frame goes out at once; a burst gathers.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (kDirectPaths && now - last_small_write_.exchange(now, std::memory_order_relaxed) >= kDirectGapNs) tl.lock();
  }
  std::unique_lock lk(mu_);
  if (auto e = ClosedLocked()) return Fail(*e);
  if (!tls_up_) {
    lk.unlock();
    if (tl.owns_lock()) tl.unlock();
    std::string bytes;
    bytes.reserve(n);
    bytes.append(head);
    bytes.append(body);
    return WritePosted(std::move(bytes));
  }
  if (n == 0) return Ok();
  if (!large) {
    if (tl.owns_lock() && DirectLocked()) {
      std::string earlier;  // records TLS made while reading go first, through the executor
      if (!tls_->TakeOutput(earlier)) {
        lk.unlock();
        return WriteDirect(head, body);
      }
      sealed_.push_back(Sealed{std::move(earlier), 0});
    }
    // The executor encrypts what gathers under tls_mu_: a writer that waits must not hold it.
    if (tl.owns_lock()) tl.unlock();
    pending_.append(head);
    pending_.append(body);
  } else {
    // The small frames queued before it go first, in the same records' order.
    // Sealed here as whole WebSocket messages, masked on the client side, so
    // that the connection's thread only hands them to the outer TLS.
    std::string before;
    before.swap(pending_);
    std::string out = TakeSpareLocked();
    lk.unlock();
    std::string earlier;  // records TLS made while reading
    tls_->TakeOutput(earlier);
    const Spacing sp = PiecesOf(options_.max_piece, kMasked);
    Status st = tls_->WriteSpaced({before, head, body}, sp.every, sp.gap, out);
    if (st && !FrameSpaced(out, sp, kMasked)) st = Fail(Error::Transport("ошибка соединения: random"));
    lk.lock();
    if (!st) return Fail(BreakLocked(st.error()));
    if (!earlier.empty()) sealed_.push_back(Sealed{std::move(earlier), 0});
    // unsent_ already counts before.
    sealed_.push_back(Sealed{std::move(out), before.size() + n, true});
    tl.unlock();
  }
  unsent_ += n;
  if (!flush_posted_) {
    flush_posted_ = true;
    // Posted once mu_ is free: the executor, woken by the post, takes mu_
    // first, and would sleep until this thread let go of it.
    const bool full = unsent_ > kWriteBuffer;
    lk.unlock();
    net::post(ex_, [self = this->shared_from_this()] { self->FlushPending(); });
    if (!full) return Ok();
    lk.lock();
  }
  while (unsent_ > kWriteBuffer) {
    if (auto e = ClosedLocked()) return Fail(*e);
    writer_waiting_ = true;
    write_cv_.wait(lk);
  }
  return Ok();
}

template <class Ws>
bool BasicTunnelStream<Ws>::DirectLocked() {
  // Bytes a direct write left with the outer TLS: the rest goes the way
  // that counts what is not out yet, so a peer that stops reading holds writers back.
  return out_idle_ && pending_.empty() && sealed_.empty() && !flush_posted_ && relay_->Unsent() == 0;
}

template <class Ws>
Status BasicTunnelStream<Ws>::WriteDirect(std::string_view head, std::string_view body) {
  // One record for the frame.
  direct_plain_.assign(head);
  direct_plain_.append(body);
  direct_out_.clear();
  const Spacing sp = PiecesOf(options_.max_piece, kMasked);
  Status st = tls_->WriteSpaced({direct_plain_}, sp.every, sp.gap, direct_out_);
  if (st && !FrameSpaced(direct_out_, sp, kMasked)) st = Fail(Error::Transport("ошибка соединения: random"));
  size_t messages = 0;
  size_t largest = 0;
  size_t left = 0;
  if (st) {
    // Only the last message's room may start with unused bytes: closed up,
    // the messages follow one another.
    const size_t size = direct_out_.size();
    messages = (size + sp.stride() - 1) / sp.stride();
    const size_t at = (messages - 1) * sp.stride();
    const size_t skip = sp.Skip(size - at, kMasked);
    if (skip > 0) {
      std::memmove(direct_out_.data() + at, direct_out_.data() + at + skip, size - at - skip);
      direct_out_.resize(size - skip);
    }
    largest = std::min(size - at, sp.stride()) - sp.gap;
    if (messages > 1) largest = sp.every;
    boost::system::error_code ec;
    left = relay_->WriteNow(direct_out_.data(), direct_out_.size(), ec);
    if (ec) st = Fail(StreamError(ec));
  }
  std::lock_guard lk(mu_);
  if (!st) return Fail(BreakLocked(st.error()));
  direct_messages_ += messages;
  direct_largest_ = std::max(direct_largest_, largest);
  if (left > 0) PostLocked([self = this->shared_from_this()] { self->WatchTail(); });
  return Ok();
}

template <class Ws>
Status BasicTunnelStream<Ws>::WritePosted(std::string bytes) {
  auto p = std::make_shared<std::promise<Status>>();
  auto f = p->get_future();
  auto data = std::make_shared<std::string>(std::move(bytes));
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
Status BasicTunnelStream<Ws>::Flush() {
  auto p = std::make_shared<std::promise<Status>>();
  auto f = p->get_future();
  // Posted after the flush of every write before it.
  if (!Post([self = this->shared_from_this(), p]() mutable {
        if (self->err_) return p->set_value(Fail(*self->err_));
        if (!self->queue_.empty()) {
          self->queue_.push_back(Segment{std::make_shared<std::string>(), 0, 0, false, std::move(p), 0});
          return;
        }
        if (self->relay_->Unsent() == 0) return p->set_value(Ok());
        // What direct writes left with the outer TLS: a write of nothing
        // completes once every byte sealed before it is out.
        self->relay_->async_write_some(net::const_buffer(), [p](boost::system::error_code ec, size_t) {
          p->set_value(ec ? Fail(StreamError(ec)) : Ok());
        });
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
  {
    std::lock_guard lk(mu_);
    if (aborted_) return Fail(abort_err_);
    tls_started_ = true;
    PostLocked([self = this->shared_from_this(), tls = std::move(tls), p = std::move(p)]() mutable {
      if (self->err_) return p.set_value(Fail(*self->err_));
      bool passed = false;
      {
        std::lock_guard lk(self->mu_);
        passed = self->read_deadline_passed_;
      }
      if (passed) {
        self->FailAll(Error::Deadline());
        return p.set_value(Fail(*self->err_));
      }
      assert(!self->read_req_ && "no bare read across StartTls");
      self->tls_ = std::move(tls);
      // What came after the last frame already belongs to TLS.
      self->tls_->Feed(std::string_view(self->in_).substr(self->frames_.offset()));
      self->in_.clear();
      self->frames_ = FrameReader{};
      self->tls_req_.emplace(std::move(p));
      self->Pump();
    });
  }
  return f.get();
}

template <class Ws>
Result<std::string> BasicTunnelStream<Ws>::Alpn() {
  std::promise<Result<std::string>> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), p = std::move(p)]() mutable {
        if (self->err_) return p.set_value(Fail(*self->err_));
        std::lock_guard tl(self->tls_mu_);
        p.set_value(self->tls_ && self->tls_->handshake_done() ? self->tls_->Alpn() : std::string());
      })) {
    return Fail(AbortReason());
  }
  return f.get();
}

template <class Ws>
Error BasicTunnelStream<Ws>::WaitBroken() {
  std::unique_lock lk(mu_);
  broken_cv_.wait(lk, [&] { return aborted_ || broken_.has_value(); });
  return aborted_ ? abort_err_ : *broken_;
}

template <class Ws>
TunnelStreamStats BasicTunnelStream<Ws>::stats() {
  std::promise<TunnelStreamStats> p;
  auto f = p.get_future();
  if (!Post([self = this->shared_from_this(), p = std::move(p)]() mutable {
        TunnelStreamStats st = self->stats_;
        {
          std::lock_guard lk(self->mu_);
          st.messages_written += self->direct_messages_;
          st.messages_read += self->direct_messages_read_;
          st.largest_message_written = std::max(st.largest_message_written, self->direct_largest_);
        }
        p.set_value(st);
      })) {
    return {};
  }
  return f.get();
}

template <class Ws>
void BasicTunnelStream<Ws>::SetReadDeadline(std::optional<Duration> d) {
  std::optional<TimePoint> due;
  if (d) due = clock_.Now() + *d;
  std::lock_guard lk(mu_);
  const uint64_t gen = ++read_deadline_gen_;
  read_deadline_passed_ = false;
  PostLocked([self = this->shared_from_this(), due, gen] {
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
  if (err_) return;
  bool fail = false;
  {
    std::lock_guard lk(mu_);
    if (gen != read_deadline_gen_) return;
    fail = reader_waiting_ || read_req_ || tls_req_;
    if (!fail) read_deadline_passed_ = true;
  }
  if (fail) FailAll(Error::Deadline());
}

template <class Ws>
void BasicTunnelStream<Ws>::Pump() {
  if (err_) return;
  bool need_input = false;
  if (tls_req_) {
    TlsBio::Progress progress;
    {
      std::lock_guard tl(tls_mu_);
      progress = tls_->Handshake();
      FlushTls();
    }
    if (progress == TlsBio::Progress::kFailed) return FailAll(tls_->error());
    if (progress == TlsBio::Progress::kDone) {
      {
        // The reader takes the input from here on.
        std::lock_guard lk(mu_);
        tls_up_ = true;
        decode_owed_ = tls_->HasInput();
        input_ = Input::kIdle;
        if (reader_waiting_) read_cv_.notify_one();
      }
      auto p = std::move(*tls_req_);
      tls_req_.reset();
      p.set_value(Ok());
      ArmIdleWatch();
      return;
    }
    need_input = true;
  }
  if (read_req_ && !tls_req_) {
    assert(!tls_ && "bare reads only");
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
  if (inbox_.size() != kReadBuffer) GrowUninit(inbox_, kReadBuffer);
  ws_->async_read_some(net::buffer(inbox_.data(), kReadBuffer),
                       [self = this->shared_from_this()](boost::system::error_code ec, size_t n) { self->OnRead(ec, n); });
}

template <class Ws>
void BasicTunnelStream<Ws>::OnRead(boost::system::error_code ec, size_t n) {
  reading_ = false;
  if (err_) return;
  // Once TLS is up the reader decrypts: ciphertext goes to it.
  const bool up = tls_ && tls_->handshake_done();
  std::optional<Error> failed;
  if (ec) {
    failed = StreamError(ec);
  } else if (ws_->got_text()) {
    failed = Error::Transport(std::string(kBinaryRequired));
  }
  if (failed) {
    if (!up) return FailAll(*failed);
    // What came before it still goes to the reader first.
    bool now = false;
    {
      std::lock_guard lk(mu_);
      now = ready_.empty() && cipher_.empty() && !decoding_ && !decode_owed_;
      if (!now) {
        input_err_ = *failed;
        if (reader_waiting_) read_cv_.notify_one();
      }
    }
    if (now) FailAll(*failed);
    return;
  }
  if (ws_->is_message_done()) ++stats_.messages_read;
  const std::string_view data(inbox_.data(), n);
  if (up) {
    bool more = false;
    bool wake = false;
    bool hand_back = false;
    {
      std::lock_guard lk(mu_);
      if (n >= kKeepRead) {
        // Handed over as it is; the next read gets a new buffer.
        inbox_.resize(n);
        cipher_.push_back(std::move(inbox_));
        inbox_ = std::string();
      } else if (!cipher_.empty() && cipher_.back().size() < kKeepRead) {
        cipher_.back().append(data);
      } else {
        cipher_.emplace_back(data);
      }
      cipher_bytes_ += n;
      more = ready_bytes_ + cipher_bytes_ < kReadAhead;
      if (!more) ahead_paused_ = true;
      // A short read that a waiting reader takes, outside a long frame:
      // nothing more is coming yet, and the reader reads the next itself.
      hand_back = kDirectPaths && more && n < kKeepRead && reader_waiting_ && !decoding_ && reader_wants_ == 0;
      if (hand_back) {
        input_ = Input::kIdle;
        watch_parked_ = false;
        more = false;
      }
      wake = reader_waiting_ && !decoding_ && (cipher_bytes_ >= reader_wants_ || !more);
    }
    // Woken after the lock is free, so that the reader need not wait for it.
    if (wake) read_cv_.notify_one();
    if (hand_back) ArmIdleWatch();
    if (more && !reading_) StartRead();
    return;
  }
  if (tls_) {
    std::lock_guard tl(tls_mu_);
    tls_->Feed(data);
  } else {
    in_.append(data);
  }
  Pump();
}

template <class Ws>
void BasicTunnelStream<Ws>::ReadAhead() {
  if (err_) return;
  bool more = false;
  {
    std::lock_guard lk(mu_);
    if (!tls_up_ || input_ != Input::kExecutor) return;
    more = ready_bytes_ + cipher_bytes_ < kReadAhead;
    if (!more) ahead_paused_ = true;
  }
  if (more && !reading_) StartRead();
}

template <class Ws>
void BasicTunnelStream<Ws>::ArmIdleWatch() {
  if (!kDirectPaths || err_ || watch_armed_) return;
  watch_armed_ = true;
  if (!idle_watch_) idle_watch_ = std::make_unique<net::steady_timer>(ex_);
  idle_watch_->expires_after(kIdleInput);
  std::weak_ptr<BasicTunnelStream> weak = this->shared_from_this();
  idle_watch_->async_wait([weak](boost::system::error_code ec) {
    if (ec) return;
    if (auto s = weak.lock()) s->OnIdleWatch();
  });
}

template <class Ws>
void BasicTunnelStream<Ws>::OnIdleWatch() {
  watch_armed_ = false;
  if (err_) return;
  bool again = false;
  bool more = false;
  {
    std::lock_guard lk(mu_);
    if (input_ == Input::kReader) {
      // Looked at again once the reader lets go.
      watch_parked_ = true;
      return;
    }
    if (input_ == Input::kExecutor) return;  // armed again when it hands the input back
    if (direct_reads_ != watch_seen_) {
      watch_seen_ = direct_reads_;
      again = true;
    } else {
      input_ = Input::kExecutor;
      more = ready_bytes_ + cipher_bytes_ < kReadAhead;
      if (!more) ahead_paused_ = true;
    }
  }
  if (again) return ArmIdleWatch();
  if (more && !reading_) StartRead();
}

// Cuts every whole frame out of what TLS holds.
template <class Ws>
void BasicTunnelStream<Ws>::DecodeLocked(size_t limit, std::vector<std::string>& got, std::optional<Error>& failed) {
  for (;;) {
    if (in_part_) {
      // The rest of a long frame goes straight into its own buffer.
      auto r = tls_->ReadSome(part_.data() + part_fill_, part_.size() - part_fill_);
      if (!r) {
        failed = r.error();
        return;
      }
      if (*r == 0) return;
      part_fill_ += *r;
      if (part_fill_ == part_.size()) {
        got.push_back(std::move(part_));
        part_ = std::string();
        in_part_ = false;
      }
      continue;
    }
    size_t off = 0;
    while (cut_.size() - off >= kFrameHeaderBytes) {
      const auto* p = reinterpret_cast<const uint8_t*>(cut_.data() + off);
      const size_t n = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
      if (n == 0 || n > limit) {
        failed = BadFrameSize();
        return;
      }
      const size_t avail = cut_.size() - off - kFrameHeaderBytes;
      if (avail >= n) {
        got.emplace_back(cut_.data() + off + kFrameHeaderBytes, n);
        off += kFrameHeaderBytes + n;
        continue;
      }
      GrowUninit(part_, n);
      std::memcpy(part_.data(), cut_.data() + off + kFrameHeaderBytes, avail);
      part_fill_ = avail;
      in_part_ = true;
      off = cut_.size();
    }
    cut_.erase(0, off);  // what is left is shorter than a header
    if (in_part_) continue;
    const size_t at = cut_.size();
    GrowUninit(cut_, at + kPlainChunk);
    auto r = tls_->ReadSome(cut_.data() + at, kPlainChunk);
    cut_.resize(at + (r ? *r : 0));
    if (!r) {
      failed = r.error();
      return;
    }
    if (*r == 0) return;
  }
}

// [SECTION] Executor: writing

template <class Ws>
void BasicTunnelStream<Ws>::FlushPending() {
  bool records_only = false;
  {
    // Records alone need no TLS: the executor sends them on while a writer
    // encrypts the next frame under tls_mu_. Records sealed later follow
    // with the next flush.
    std::lock_guard lk(mu_);
    records_only = pending_.empty();
    if (records_only) {
      taken_.swap(sealed_);
      flush_posted_ = false;
      if (!taken_.empty()) out_idle_ = false;
    }
  }
  if (records_only) {
    for (Sealed& s : taken_) {
      if (err_) break;
      Enqueue(std::make_shared<std::string>(std::move(s.bytes)), false, nullptr, s.credit, s.framed);
    }
    taken_.clear();
    return;
  }
  std::lock_guard tl(tls_mu_);
  FlushPendingLocked();
}

// Records sealed by writers go out first, then what gathered as plaintext,
// encrypted after them.
template <class Ws>
void BasicTunnelStream<Ws>::FlushPendingLocked() {
  {
    std::lock_guard lk(mu_);
    taken_.swap(sealed_);
    plain_.swap(pending_);
    flush_posted_ = false;
    if (!taken_.empty() || !plain_.empty()) out_idle_ = false;
  }
  for (Sealed& s : taken_) {
    if (err_) break;
    Enqueue(std::make_shared<std::string>(std::move(s.bytes)), false, nullptr, s.credit, s.framed);
  }
  taken_.clear();
  if (err_ || plain_.empty()) {
    plain_.clear();
    return;
  }
  const size_t credit = plain_.size();
  // Records TLS holds already (the handshake's) go before these.
  std::string earlier;
  if (tls_->TakeOutput(earlier)) Enqueue(std::make_shared<std::string>(std::move(earlier)), false, nullptr);
  if (err_) {
    plain_.clear();
    return;
  }
  const Spacing sp = PiecesOf(options_.max_piece, kMasked);
  auto out = std::make_shared<std::string>();
  auto st = tls_->WriteSpaced({plain_}, sp.every, sp.gap, *out);
  plain_.clear();
  if (!st) return FailAll(st.error());
  if (!FrameSpaced(*out, sp, kMasked)) return FailAll(Error::Transport("ошибка соединения: random"));
  Enqueue(std::move(out), false, nullptr, credit, true);
}

template <class Ws>
void BasicTunnelStream<Ws>::ReleaseCredit(size_t n, std::string* spare) {
  std::lock_guard lk(mu_);
  if (spare != nullptr && spare_.size() < kSpareBuffers && spare->capacity() <= kSpareCapacity) {
    spare_.push_back(std::move(*spare));
  }
  unsent_ -= n;
  if (writer_waiting_ && unsent_ <= kWriteBuffer) {
    writer_waiting_ = false;
    write_cv_.notify_all();
  }
}

template <class Ws>
std::string BasicTunnelStream<Ws>::TakeSpareLocked() {
  std::string b;
  if (!spare_.empty()) {
    b = std::move(spare_.back());
    spare_.pop_back();
    b.clear();
  }
  return b;
}

template <class Ws>
void BasicTunnelStream<Ws>::FlushTls() {
  // Records that writers made before these go first.
  FlushPendingLocked();
  std::string out;
  if (tls_->TakeOutput(out)) Enqueue(std::make_shared<std::string>(std::move(out)), false, nullptr);
}

template <class Ws>
void BasicTunnelStream<Ws>::Enqueue(std::shared_ptr<std::string> bytes, bool text,
                                    std::shared_ptr<std::promise<Status>> done, size_t credit, bool framed) {
  if (bytes->empty() && !text) {
    if (done) done->set_value(Ok());
    if (credit > 0) ReleaseCredit(credit);
    return;
  }
  const size_t len = bytes->size();
  if (queue_.empty()) {
    std::lock_guard lk(mu_);
    out_idle_ = false;
  }
  queue_.push_back(Segment{std::move(bytes), 0, len, text, std::move(done), credit, framed});
  StartWrite();
}

template <class Ws>
void BasicTunnelStream<Ws>::StartWrite() {
  if (writing_ || err_) return;
  // Flush marks at the front have nothing left before them.
  while (!queue_.empty() && queue_.front().len == 0 && !queue_.front().text) {
    if (queue_.front().done) queue_.front().done->set_value(Ok());
    queue_.pop_front();
  }
  if (queue_.empty()) {
    std::lock_guard lk(mu_);
    out_idle_ = true;
    return;
  }
  out_bufs_.clear();
  out_hold_.clear();
  out_heads_.clear();
  out_heads_.reserve(kBatchMessages * kWsHeaderMax);  // out_bufs_ points into it
  out_messages_ = 0;
  out_largest_ = 0;
  struct Piece {
    char* p;
    size_t n;
  };
  std::vector<Piece> pieces;
  // Whole messages, one after another; boundaries mean nothing, so the bytes
  // of several writes share one message.
  size_t i = 0;    // segments taken whole
  size_t off = 0;  // bytes taken of queue_[i]
  size_t total = 0;
  const size_t whole = std::max<size_t>(options_.max_piece, 1);
  while (i < queue_.size() && out_messages_ < kBatchMessages) {
    const bool text = queue_[i].text;
    if (queue_[i].framed) {
      // Its messages go as they are: one buffer for those that follow each other.
      const Segment& s = queue_[i];
      const Spacing sp = PiecesOf(options_.max_piece, kMasked);
      char* base = s.bytes->data() + s.off;
      const size_t first_buf = out_bufs_.size();
      size_t o = off;
      while (o < s.len && out_messages_ < kBatchMessages) {
        const size_t r = s.len - o;
        const size_t skip = sp.Skip(r, kMasked);
        const size_t msg = std::min(r, sp.stride());
        if (total > 0 && total + msg - skip > kWriteBatch) break;
        const char* p = base + o + skip;
        if (out_bufs_.size() > first_buf && static_cast<const char*>(out_bufs_.back().data()) + out_bufs_.back().size() == p) {
          out_bufs_.back() = net::const_buffer(out_bufs_.back().data(), out_bufs_.back().size() + msg - skip);
        } else {
          out_bufs_.emplace_back(p, msg - skip);
        }
        total += msg - skip;
        ++out_messages_;
        out_largest_ = std::max(out_largest_, msg - sp.gap);
        o += msg;
      }
      if (o > off) out_hold_.push_back(s.bytes);
      if (o < s.len) {
        off = o;
        break;
      }
      ++i;
      off = 0;
      // Flush marks right after the last byte finish with it.
      while (i < queue_.size() && queue_[i].len == 0 && !queue_[i].text) ++i;
      continue;
    }
    const size_t room = total + kWsHeaderMax < kWriteBatch ? kWriteBatch - total - kWsHeaderMax : 0;
    size_t want = text ? queue_[i].len : std::min(whole, room);
    if (text ? total > 0 : want == 0 || (total > 0 && want < std::min(whole, kMinBatchTail))) break;
    pieces.clear();
    size_t n = 0;
    size_t j = i;
    size_t o = off;
    if (text) {
      pieces.push_back(Piece{queue_[j].bytes->data() + queue_[j].off, queue_[j].len});
      n = queue_[j].len;
      out_hold_.push_back(queue_[j].bytes);
      ++j;
    } else {
      while (j < queue_.size() && !queue_[j].text && !queue_[j].framed && n < want) {
        Segment& s = queue_[j];
        const size_t take = std::min(s.len - o, want - n);
        if (take > 0) {
          pieces.push_back(Piece{s.bytes->data() + s.off + o, take});
          out_hold_.push_back(s.bytes);
          n += take;
          o += take;
        }
        if (o == s.len) {
          ++j;
          o = 0;
        }
      }
      // Flush marks right after the last byte finish with it.
      while (j < queue_.size() && o == 0 && queue_[j].len == 0 && !queue_[j].text) ++j;
    }
    if (n == 0 && !text) {
      i = j;
      off = o;
      break;
    }
    uint8_t key[4];
    if constexpr (kMasked) {
      // A fresh key per message.
      if (!MaskKeys(key, sizeof key)) return FailAll(Error::Transport("ошибка соединения: random"));
      size_t phase = 0;
      for (const Piece& pc : pieces) {
        MaskInPlace(pc.p, pc.n, key, phase);
        phase += pc.n;
      }
    }
    const size_t at = out_heads_.size();
    AppendWsHeader(out_heads_, text, n, kMasked ? key : nullptr);
    out_bufs_.emplace_back(out_heads_.data() + at, out_heads_.size() - at);
    for (const Piece& pc : pieces) out_bufs_.emplace_back(pc.p, pc.n);
    total += out_heads_.size() - at + n;
    ++out_messages_;
    out_largest_ = std::max(out_largest_, n);
    i = j;
    off = o;
    if (text) break;  // alone in its write
  }
  out_segments_done_ = i;
  out_tail_taken_ = off;
  if (out_bufs_.empty()) {
    // Only flush marks were left before what comes next.
    for (size_t k = 0; k < i; ++k) {
      if (queue_.front().done) queue_.front().done->set_value(Ok());
      queue_.pop_front();
    }
    if (i > 0) StartWrite();
    return;
  }
  writing_ = true;
  piece_start_ = clock_.Now();
  if (!write_watch_armed_) ArmWriteWatch(options_.piece_timeout);
  // The outer TLS seals the whole batch in one call: no frame of the
  // WebSocket's own (a pong) comes between its messages.
  ws_->next_layer().async_write_some(out_bufs_, [self = this->shared_from_this()](boost::system::error_code ec,
                                                                                   size_t n) { self->OnWrite(ec, n); });
}

template <class Ws>
void BasicTunnelStream<Ws>::OnWrite(boost::system::error_code ec, size_t n) {
  writing_ = false;
  out_hold_.clear();
  if (err_) return;
  if (ec) return FailAll(StreamError(ec));
  (void)n;
  stats_.messages_written += out_messages_;
  stats_.largest_message_written = std::max(stats_.largest_message_written, out_largest_);
  size_t credit = 0;
  std::string spare;
  for (size_t i = 0; i < out_segments_done_; ++i) {
    Segment s = std::move(queue_.front());
    queue_.pop_front();
    credit += s.credit;
    if (s.done) s.done->set_value(Ok());
    if (s.framed && s.bytes.use_count() == 1 && s.bytes->capacity() > spare.capacity()) spare = std::move(*s.bytes);
  }
  if (out_tail_taken_ > 0) {
    queue_.front().off += out_tail_taken_;
    queue_.front().len -= out_tail_taken_;
  }
  if (credit > 0 || spare.capacity() >= kKeepSpare) ReleaseCredit(credit, spare.capacity() >= kKeepSpare ? &spare : nullptr);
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
void BasicTunnelStream<Ws>::WatchTail() {
  if (err_) return;
  if (!writing_ && !tail_watched_) piece_start_ = clock_.Now();
  tail_watched_ = true;
  if (!write_watch_armed_) ArmWriteWatch(options_.piece_timeout);
}

template <class Ws>
void BasicTunnelStream<Ws>::CheckWriteWatch() {
  write_watch_armed_ = false;
  if (err_) return;
  if (tail_watched_ && relay_->Unsent() == 0) tail_watched_ = false;
  if (!writing_ && !tail_watched_) return;
  const Duration elapsed = clock_.Now() - piece_start_;
  if (elapsed >= options_.piece_timeout) return FailAll(Error::Deadline());
  ArmWriteWatch(options_.piece_timeout - elapsed);
}

// [SECTION] Executor: failure

template <class Ws>
void BasicTunnelStream<Ws>::FailAll(const Error& why) {
  if (err_) return;
  {
    std::lock_guard lk(mu_);
    if (!broken_) broken_ = why;
    err_ = *broken_;
    ready_.clear();
    ready_bytes_ = 0;
    std::vector<std::string>().swap(cipher_);
    cipher_bytes_ = 0;
    sealed_.clear();
    std::vector<std::string>().swap(spare_);
    std::string().swap(pending_);
    NotifyBrokenLocked();
  }
  const Error err = *err_;
  boost::system::error_code ignored;
  relay_->Shutdown();
  // A borrowed connection is closed by its owner; shutting it down already
  // fails every pending operation.
  if constexpr (!std::is_same_v<Ws, WsStreamRef>) relay_->Close(ignored);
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
  if (read_deadline_) read_deadline_->Stop();
  if (write_watch_) write_watch_->Stop();
  if (idle_watch_) idle_watch_->cancel();
}

template class BasicTunnelStream<WsStream>;
template class BasicTunnelStream<WsStreamRef>;

}  // namespace nolt::cloud
