// One relay tunnel connection: a byte stream over binary WebSocket messages
// (their boundaries mean nothing), TLS inside it, length-prefixed frames, read
// deadlines, per-message write deadlines and a single write queue.
//
// The stream owns its WebSocket. Every touch of the socket and of the TLS state
// runs on the WebSocket's executor (a strand); the blocking calls post there
// and wait, so any number of tasks may call them, never the executor itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "remote/cloud/cloud_tls_bio.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace nolt::cloud {

using RelayTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
// The desktop's WebSocket, which owns its connection.
using WsStream = boost::beast::websocket::stream<RelayTlsStream>;
// A WebSocket over a connection that someone else owns (the test relay's).
using WsStreamRef = boost::beast::websocket::stream<RelayTlsStream&>;

inline constexpr std::string_view kBinaryRequired = "binary stream required";
// Each WebSocket message must be out within this long of its start.
inline constexpr Duration kPieceWriteTimeout = std::chrono::seconds(15);

struct TunnelStreamOptions {
  Clock* clock = nullptr;  // deadlines; the real clock when null
  Duration piece_timeout = kPieceWriteTimeout;
  size_t max_piece = kMaxStreamPiece;
  // Held until the stream is gone, after its socket: keeps the I/O context
  // that the WebSocket runs on alive.
  std::shared_ptr<void> keep_alive;
};

// Built for WsStream and WsStreamRef.
template <class Ws>
class BasicTunnelStream : public std::enable_shared_from_this<BasicTunnelStream<Ws>> {
 public:
  // ws must be open (handshake or accept done) and run on a strand (or an
  // I/O context served by one thread).
  static std::shared_ptr<BasicTunnelStream> New(std::unique_ptr<Ws> ws, TunnelStreamOptions options = {});
  ~BasicTunnelStream();
  BasicTunnelStream(const BasicTunnelStream&) = delete;
  BasicTunnelStream& operator=(const BasicTunnelStream&) = delete;

  // Any thread but the executor's. One reader at a time; writers may overlap.

  // The payload of the next frame: from the bare stream before StartTls, from
  // TLS after it. A length of 0 or above limit fails with "некорректный
  // размер сообщения" and breaks the stream.
  Result<std::string> ReadFrame(size_t limit);
  // Frames payload (refusing more than 16 MiB with "сообщение слишком большое")
  // and hands the whole frame to TLS, or to the bare stream, in one write.
  // Returns once every byte of it is out.
  Status WriteFrame(std::string_view payload);
  // Raw bytes on the stream, through TLS once it runs.
  Status WriteBytes(std::string_view bytes);
  // One text WebSocket message outside the byte stream (a fault of test peers).
  Status WriteText(std::string_view text);
  // Runs the TLS handshake over the stream; bytes already read past the last
  // frame go to TLS first. The error is TLS's reason or the stream's.
  Status StartTls(std::unique_ptr<TlsBio> tls);
  // The protocol that TLS negotiated (empty when none); fails once aborted.
  Result<std::string> Alpn();
  // A pending or later read (or handshake) fails with a deadline error once d
  // has passed on the clock; nullopt clears it.
  void SetReadDeadline(std::optional<Duration> d);
  // Closes the network connection at once: every pending and later call
  // fails with why (the first reason wins). Returns at once.
  void Abort(const Error& why);
  bool aborted();
  // Blocks until the stream breaks (a failed read or write, a deadline, an
  // Abort) and returns why. Reads nothing itself.
  Error WaitBroken();
  TunnelStreamStats stats();


 private:
  struct Segment {
    std::shared_ptr<const std::string> bytes;
    size_t off = 0;
    size_t len = 0;
    bool text = false;
    std::shared_ptr<std::promise<Status>> done;  // completed when the last byte is out
  };
  struct ReadRequest {
    size_t limit = 0;
    std::promise<Result<std::string>> done;
  };

  BasicTunnelStream(std::unique_ptr<Ws> ws, TunnelStreamOptions options);

  // Posts fn to the executor unless the stream was aborted; false then.
  template <class Fn>
  bool Post(Fn&& fn);
  Error AbortReason();

  // Executor only.
  void Pump();
  void StartRead();
  void OnRead(boost::system::error_code ec, size_t n);
  void Enqueue(std::shared_ptr<const std::string> bytes, bool text, std::shared_ptr<std::promise<Status>> done);
  void FlushTls();
  void StartWrite();
  void OnWrite(boost::system::error_code ec, size_t n);
  void ArmWriteWatch(Duration d);
  void CheckWriteWatch();
  void OnReadDeadline(uint64_t gen);
  void FailAll(const Error& err);

  boost::asio::any_io_executor ex_;  // the WebSocket's
  Clock& clock_;
  const TunnelStreamOptions options_;

  std::mutex mu_;  // guards aborted_, abort_err_ and every post
  bool aborted_ = false;
  Error abort_err_;

  // Executor only from here on.
  std::unique_ptr<Ws> ws_;
  std::unique_ptr<TlsBio> tls_;
  std::optional<Error> err_;  // the stream is broken once set
  std::string in_;            // stream bytes not yet framed (plain after TLS)
  FrameReader frames_;
  std::unique_ptr<char[]> rx_;
  bool reading_ = false;
  std::optional<ReadRequest> read_req_;
  std::optional<std::promise<Status>> tls_req_;
  std::vector<std::promise<Error>> broken_waiters_;

  std::deque<Segment> queue_;
  std::vector<boost::asio::const_buffer> out_bufs_;  // the message in flight
  std::vector<std::shared_ptr<const std::string>> out_hold_;  // what out_bufs_ points into
  size_t out_segments_done_ = 0;                     // segments finished by it
  size_t out_tail_taken_ = 0;                        // bytes it takes of the next segment
  bool out_text_ = false;
  bool writing_ = false;
  TimePoint piece_start_{};
  bool write_watch_armed_ = false;
  std::shared_ptr<Timer> write_watch_;

  uint64_t read_deadline_gen_ = 0;
  bool read_deadline_passed_ = false;
  std::shared_ptr<Timer> read_deadline_;

  TunnelStreamStats stats_;
};

using TunnelStream = BasicTunnelStream<WsStream>;
using TunnelStreamRef = BasicTunnelStream<WsStreamRef>;

// Tunnel streams alive in the process (both kinds), for leak checks in tests.
size_t LiveTunnelStreams();

}  // namespace nolt::cloud
