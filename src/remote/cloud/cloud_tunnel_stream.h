// One relay tunnel connection: a byte stream over binary WebSocket messages
// (their boundaries mean nothing), TLS inside it, length-prefixed frames, read
// deadlines, per-message write deadlines and a single write queue.
//
// The stream owns its WebSocket, which reads; the stream frames the messages
// it writes itself, many per write of the connection. Before TLS runs every
// touch of the socket and of the TLS state runs on the WebSocket's executor
// (a strand), the connection's one thread.
// Once TLS runs, writers queue small frames as plaintext that the executor
// encrypts in batches and encrypt large ones on their own thread, both
// sealed as whole WebSocket messages (header and mask in place), which the
// executor hands to the outer TLS as they are; a lone small frame goes out
// from its writer's thread. A reader that finds nothing read ahead reads
// the WebSocket itself; long reads, and a reader that stays away, leave the
// reading ahead to the executor. The reader decrypts and cuts the frames on
// its own thread; other calls post there and wait. Any number of tasks may
// call them, never the executor itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "remote/cloud/cloud_relay_tls.h"
#include "remote/cloud/cloud_tls_bio.h"
#include "remote/cloud/cloud_tunnel_stream_fwd.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace nolt::cloud {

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
  // размер сообщения" and breaks the stream. Once TLS runs, this call reads
  // the WebSocket itself when nothing was read ahead, or the executor reads
  // ahead (up to kReadAhead bytes of ciphertext and whole frames); it decrypts
  // what came and takes the next frame; frames that came before a failure of
  // the stream's input are still handed out before it.
  Result<std::string> ReadFrame(size_t limit);
  // Frames payload (refusing more than 16 MiB with "сообщение слишком большое")
  // and hands the whole frame to TLS, or to the bare stream, in one write.
  // Before TLS, returns once every byte of it is out. Once TLS runs, returns
  // once the frame is queued and the queue holds at most kWriteBuffer bytes;
  // a later failure of the connection fails the next call.
  Status WriteFrame(std::string_view payload);
  // Raw bytes on the stream, through TLS once it runs; returns as WriteFrame does.
  Status WriteBytes(std::string_view bytes);
  // Returns once every byte written before it is out; the stream's error
  // when it breaks first.
  Status Flush();
  // One text WebSocket message outside the byte stream (a fault of test
  // peers), after every byte written before it; returns once it is out.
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
  // fails with why (the first reason wins); queued bytes are dropped. Returns
  // at once.
  void Abort(const Error& why);
  bool aborted();
  // Blocks until the stream breaks (a failed read or write, a deadline, an
  // Abort) and returns why.
  Error WaitBroken();
  TunnelStreamStats stats();

  // Ciphertext and decoded frames held for the reader before the executor
  // stops reading.
  static constexpr size_t kReadAhead = size_t{4} << 20;
  // Bytes accepted by writes and not yet out before a write waits.
  static constexpr size_t kWriteBuffer = size_t{4} << 20;

 private:
  struct Segment {
    std::shared_ptr<std::string> bytes;  // masked in place as it goes out (client)
    size_t off = 0;
    size_t len = 0;
    bool text = false;
    std::shared_ptr<std::promise<Status>> done;  // completed when the last byte is out
    size_t credit = 0;                           // bytes of unsent_ it carries
    bool framed = false;  // whole binary messages already (headers in, masked): sent as they are
  };
  struct ReadRequest {
    size_t limit = 0;
    std::promise<Result<std::string>> done;
  };

  BasicTunnelStream(std::unique_ptr<Ws> ws, TunnelStreamOptions options);

  // The desktop's side of the relay connection is its client: what it writes is masked.
  static constexpr bool kMasked = std::is_same_v<Ws, WsStream>;

  // Posts fn to the executor unless the stream was aborted; false then.
  template <class Fn>
  bool Post(Fn&& fn);
  template <class Fn>
  bool PostLocked(Fn&& fn);  // mu_ held
  Error AbortReason();
  // The error of a call on a stream that is aborted or broken (mu_ held).
  std::optional<Error> ClosedLocked();
  // Breaks the stream with err unless it already broke (mu_ held); returns the reason.
  Error BreakLocked(const Error& err);
  // The slow forms: posted to the executor and waited for.
  Result<std::string> ReadFramePosted(size_t limit);
  Status WritePosted(std::string bytes);
  Status Write(std::string_view head, std::string_view body);
  // Whether a small frame may go out from its writer's thread at once: TLS
  // runs and every record made before is already with the outer TLS (both
  // locks held).
  bool DirectLocked();
  // Seals one small frame and hands it to the outer TLS on this thread (tls_mu_ held).
  Status WriteDirect(std::string_view head, std::string_view body);
  void NotifyBrokenLocked();

  // Reader, mu_ held (let go meanwhile): feeds feed_, then `more`, to TLS and
  // cuts the frames that came into ready_.
  void Decode(size_t limit, std::unique_lock<std::mutex>& lk, std::string* more);
  // Reader, holding the input (mu_ held, let go meanwhile): one read of the WebSocket on this thread.
  void ReadDirect(size_t limit, std::unique_lock<std::mutex>& lk);

  // Executor only.
  void Pump();
  void StartRead();
  void OnRead(boost::system::error_code ec, size_t n);
  void ReadAhead();
  // Takes the input over when the reader left it a whole period ago.
  void ArmIdleWatch();
  void OnIdleWatch();
  // Reader, tls_mu_ held: decrypts what TLS holds and cuts whole frames into got.
  void DecodeLocked(size_t limit, std::vector<std::string>& got, std::optional<Error>& failed);
  void FlushPending();
  void FlushPendingLocked();  // tls_mu_ held
  // spare: a sent buffer for the next framed records, when there is one.
  void ReleaseCredit(size_t n, std::string* spare = nullptr);
  std::string TakeSpareLocked();  // mu_ held
  void Enqueue(std::shared_ptr<std::string> bytes, bool text, std::shared_ptr<std::promise<Status>> done,
               size_t credit = 0, bool framed = false);
  void FlushTls();
  void StartWrite();
  void OnWrite(boost::system::error_code ec, size_t n);
  void ArmWriteWatch(Duration d);
  void CheckWriteWatch();
  // Watches bytes that a direct write left with the outer TLS.
  void WatchTail();
  void OnReadDeadline(uint64_t gen);
  void FailAll(const Error& err);

  boost::asio::any_io_executor ex_;  // the WebSocket's
  Clock& clock_;
  const TunnelStreamOptions options_;

  // Once the handshake is done, TLS is used by writers and the executor
  // alike under this lock (taken before mu_), which also keeps its records in
  // order on their way to sealed_.
  std::mutex tls_mu_;
  std::mutex mu_;  // guards everything up to the executor's part and the posts (a write's flush goes after it)
  std::condition_variable read_cv_;    // the reader
  std::condition_variable write_cv_;   // writers over kWriteBuffer
  std::condition_variable broken_cv_;  // WaitBroken
  bool aborted_ = false;
  Error abort_err_;
  std::optional<Error> broken_;  // why the stream broke; the executor's err_ follows it
  bool tls_started_ = false;     // StartTls was called
  bool tls_up_ = false;          // its handshake is done
  // Reading once TLS runs.
  std::deque<std::string> ready_;  // decoded frames not yet taken
  size_t ready_bytes_ = 0;
  std::optional<Error> input_err_;  // the input failed after the frames in ready_ and cipher_
  std::vector<std::string> cipher_;  // ciphertext read ahead for the reader to decrypt, in order
  size_t cipher_bytes_ = 0;
  size_t reader_wants_ = 0;  // cipher_ bytes worth waking the reader for
  bool decode_owed_ = false;        // TLS may hold input left from the handshake
  bool decoding_ = false;           // the reader took input and holds what it makes
  bool cut_failed_ = false;         // decrypting or cutting failed: input_err_ says why
  bool reader_waiting_ = false;     // a reader is in ReadFrame
  bool ahead_paused_ = false;  // the executor stopped reading: cipher_ and ready_ are full
  // Who reads the WebSocket once TLS is up: nobody, the executor (reading
  // ahead into cipher_) or the reader on its own thread.
  enum class Input { kIdle, kExecutor, kReader };
  Input input_ = Input::kIdle;
  uint64_t direct_reads_ = 0;        // reads the reader made itself
  uint64_t watch_seen_ = 0;          // direct_reads_ at the idle watch's last look
  bool watch_parked_ = false;        // the watch stopped while the reader held the input
  size_t direct_messages_read_ = 0;
  // Writing once TLS runs: small frames gather as plaintext for the executor
  // to encrypt in one pass; a large one is encrypted on its writer's thread.
  std::string pending_;  // framed plaintext not yet encrypted
  struct Sealed {
    std::string bytes;  // TLS records
    size_t credit = 0;  // plaintext bytes of unsent_ they carry
    bool framed = false;  // as Segment::framed
  };
  std::vector<Sealed> sealed_;  // in TLS order, not yet in queue_
  // Buffers of framed records already sent, kept for the next ones: a long
  // buffer taken anew for each frame costs its pages again.
  std::vector<std::string> spare_;
  bool flush_posted_ = false;
  // The executor holds no records that are not yet with the outer TLS: set
  // by the executor, cleared as soon as it takes records to send.
  bool out_idle_ = true;
  size_t direct_messages_ = 0;  // WebSocket messages written by direct writes
  size_t direct_largest_ = 0;
  // When the last small frame was written: frames that follow one another
  // closely gather for the executor instead of going out one by one.
  std::atomic<int64_t> last_small_write_{0};
  // The direct writes' buffers (tls_mu_).
  std::string direct_plain_;
  std::string direct_out_;
  size_t unsent_ = 0;  // bytes accepted and not yet out
  bool writer_waiting_ = false;
  uint64_t read_deadline_gen_ = 0;
  bool read_deadline_passed_ = false;

  // Executor only from here on (relay_ for direct writes too, ws_ for the
  // reader while it holds the input).
  std::unique_ptr<Ws> ws_;
  RelayTls* relay_ = nullptr;  // ws_'s outer TLS
  std::unique_ptr<TlsBio> tls_;
  std::optional<Error> err_;  // the stream is broken once set
  std::string in_;            // bare: stream bytes not yet framed
  FrameReader frames_;        // bare
  // The reader's, under tls_mu_, once TLS is up.
  std::vector<std::string> feed_;  // the cipher_ taken last
  std::vector<std::string> decoded_;  // empty between decodes: its room is kept for the next (the reader's alone)
  std::string cut_;   // plaintext not yet cut
  std::string part_;  // the payload of a frame that is still coming in
  size_t part_fill_ = 0;
  bool in_part_ = false;
  std::vector<Sealed> taken_;  // the sealed_ taken by the last flush (executor)
  std::string plain_;          // the pending_ taken by the last flush
  std::string inbox_;  // the buffer of the read in flight
  std::string direct_in_;  // the reader's own read's
  bool reading_ = false;
  bool watch_armed_ = false;
  std::unique_ptr<boost::asio::steady_timer> idle_watch_;
  std::optional<ReadRequest> read_req_;
  std::optional<std::promise<Status>> tls_req_;

  std::deque<Segment> queue_;
  std::vector<boost::asio::const_buffer> out_bufs_;  // the messages in flight, framed
  std::vector<std::shared_ptr<std::string>> out_hold_;  // what out_bufs_ points into
  std::string out_heads_;                            // their WebSocket headers
  size_t out_segments_done_ = 0;                     // segments finished by them
  size_t out_tail_taken_ = 0;                        // bytes they take of the next segment
  size_t out_messages_ = 0;
  size_t out_largest_ = 0;
  bool writing_ = false;
  TimePoint piece_start_{};
  bool write_watch_armed_ = false;
  bool tail_watched_ = false;  // a direct write left bytes with the outer TLS
  std::shared_ptr<Timer> write_watch_;

  std::shared_ptr<Timer> read_deadline_;

  TunnelStreamStats stats_;
};

// Tunnel streams alive in the process (both kinds), for leak checks in tests.
size_t LiveTunnelStreams();

}  // namespace nolt::cloud
