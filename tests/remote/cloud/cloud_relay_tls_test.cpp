#include "remote/cloud/cloud_relay_tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "peer/peer_relay.h"
#include "support/eventually.h"
#include "support/socket_wait.h"

namespace nolt::cloud {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The client side under test, run by its own thread, against a peer made of
// the standard asynchronous TLS stream of the library, served blocking.
class RelayTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testpeer::OpenTLSListener(server_io_, "test", ca_, server_tls_, acceptor_, port_, fd_));
    client_tls_.set_verify_mode(net::ssl::verify_none);
    client_ = std::make_unique<RelayTls>(io_.get_executor(), client_tls_);
    work_.emplace(net::make_work_guard(io_));
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    peer_.reset();
    net::post(io_, [this] { client_.reset(); });
    work_.reset();
    runner_.join();
  }

  // A new client in place of the old one, made on its loop (a case of a table).
  void Renew() {
    std::promise<void> made;
    net::post(io_, [&] {
      client_ = std::make_unique<RelayTls>(io_.get_executor(), client_tls_);
      made.set_value();
    });
    made.get_future().get();
  }

  // Connects, small socket buffers when asked, and runs both handshakes.
  void Connect(int client_sndbuf = 0) {
    tcp::socket accepted(server_io_);
    std::promise<error_code> connected;
    net::post(io_, [&] {
      auto& s = client_->next_layer().socket();
      s.open(tcp::v4());
      if (client_sndbuf > 0) s.set_option(net::socket_base::send_buffer_size(client_sndbuf));
      s.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_),
                      [&](error_code ec) { connected.set_value(ec); });
    });
    acceptor_->accept(accepted);
    ASSERT_FALSE(connected.get_future().get());
    peer_ = std::make_unique<net::ssl::stream<tcp::socket>>(std::move(accepted), *server_tls_);
    std::promise<error_code> client_done;
    net::post(io_, [&] {
      client_->async_handshake(net::ssl::stream_base::client, [&](error_code ec) { client_done.set_value(ec); });
    });
    error_code ec;
    peer_->handshake(net::ssl::stream_base::server, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_FALSE(client_done.get_future().get());
  }

  // Issues one write_some per part at once (so they overlap), each at most
  // one call's worth, and returns their errors in completion order.
  std::future<std::vector<error_code>> WriteOverlapping(const std::vector<std::string>& parts) {
    auto done = std::make_shared<std::promise<std::vector<error_code>>>();
    auto out = std::make_shared<std::vector<error_code>>();
    auto f = done->get_future();
    net::post(io_, [this, &parts, done, out] {
      for (const std::string& p : parts) {
        client_->async_write_some(net::buffer(p), [done, out, &p, n = parts.size()](error_code ec, size_t k) {
          out->push_back(ec ? ec : (k == p.size() ? error_code{} : net::error::message_size));
          if (out->size() == n) done->set_value(*out);
        });
      }
    });
    return f;
  }

  // One composed write of bytes (many calls).
  std::future<error_code> WriteLong(const std::string& bytes) {
    auto done = std::make_shared<std::promise<error_code>>();
    net::post(io_, [this, &bytes, done] {
      net::async_write(*client_, net::buffer(bytes), [done](error_code ec, size_t) { done->set_value(ec); });
    });
    return done->get_future();
  }

  // Reads into buffers of the given sizes in turn until n bytes came or the read fails.
  std::string ReadClient(size_t n, const std::vector<size_t>& sizes, error_code& ec) {
    std::promise<std::pair<std::string, error_code>> done;
    std::string got;
    std::vector<char> buf;
    size_t turn = 0;
    std::function<void()> next = [&] {
      if (got.size() >= n) return done.set_value({got, {}});
      buf.resize(sizes[turn++ % sizes.size()]);
      client_->async_read_some(net::buffer(buf), [&](error_code e, size_t k) {
        got.append(buf.data(), k);
        if (e) return done.set_value({got, e});
        next();
      });
    };
    net::post(io_, [&] { next(); });
    auto [s, e] = done.get_future().get();
    ec = e;
    return s;
  }
  // Closes the client on the I/O thread as its owner does: true when it closed
  // cleanly and its socket is shut.
  bool CloseOnLoop() {
    std::promise<bool> closed;
    net::post(io_, [&] {
      error_code e;
      client_->Close(e);
      closed.set_value(!e && !client_->next_layer().socket().is_open());
    });
    return closed.get_future().get();
  }

  net::io_context io_;
  net::io_context server_io_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread runner_;
  testpeer::TestCA ca_;
  std::unique_ptr<net::ssl::context> server_tls_;
  net::ssl::context client_tls_{net::ssl::context::tls_client};
  std::unique_ptr<tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  int fd_ = -1;
  std::unique_ptr<RelayTls> client_;
  std::unique_ptr<net::ssl::stream<tcp::socket>> peer_;
};

// Writes many records long, overlapping, through a socket that takes a
// little at a time: each reaches the peer whole and in order.
TEST_F(RelayTlsTest, LargeAndOverlappingWritesReachThePeerWholeAndInOrder) {
  Connect(/*client_sndbuf=*/4096);
  const std::string lead = Pattern(3 * RelayTls::kWriteChunk + 777, 1);
  const std::vector<std::string> parts = {Pattern(RelayTls::kWriteChunk, 2), Pattern(5, 3), Pattern(70000, 4)};
  auto long_done = WriteLong(lead);
  std::string want = lead;
  std::string got(want.size(), '\0');
  // The peer reads only once the write is under way, so sends are partial.
  error_code ec;
  net::read(*peer_, net::buffer(got), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(got == want);
  EXPECT_FALSE(long_done.get());

  auto written = WriteOverlapping(parts);
  want.clear();
  for (const auto& p : parts) want += p;
  got.assign(want.size(), '\0');
  net::read(*peer_, net::buffer(got), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(got == want);
  for (const error_code& e : written.get()) EXPECT_FALSE(e) << e.message();
}

// Writes from other threads, sent at once or left to the executor when the
// socket is full, meet the executor's own writes: each call's bytes reach
// the peer whole, every thread's in its order; a closed socket fails them.
TEST_F(RelayTlsTest, WritesFromAnyThreadReachThePeerWholeAndInOrder) {
  Connect(/*client_sndbuf=*/4096);
  // A part: its length (4 bytes), its writer and its number, then a pattern.
  auto part = [](unsigned writer, unsigned i) {
    const size_t n = (i * 7919u + writer * 104729u) % 20000 + 1;
    std::string head(12, '\0');
    const uint32_t fields[3] = {static_cast<uint32_t>(n), writer, i};
    std::memcpy(head.data(), fields, sizeof fields);
    return head + Pattern(n, writer * 1000 + i);
  };
  constexpr unsigned kThreads = 3;
  constexpr unsigned kParts = 200;
  std::vector<std::thread> writers;
  for (unsigned w = 0; w < kThreads; ++w) {
    writers.emplace_back([&, w] {
      for (unsigned i = 0; i < kParts; ++i) {
        const std::string p = part(w, i);
        error_code ec;
        client_->WriteNow(p.data(), p.size(), ec);
        ASSERT_FALSE(ec) << ec.message();
      }
    });
  }
  // The executor's writer is the last one.
  std::vector<std::string> own;
  for (unsigned i = 0; i < kParts; ++i) own.push_back(part(kThreads, i));
  auto written = WriteOverlapping(own);
  unsigned next[kThreads + 1] = {};
  for (unsigned got = 0; got < (kThreads + 1) * kParts; ++got) {
    uint32_t fields[3];
    error_code ec;
    net::read(*peer_, net::buffer(fields, sizeof fields), ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto [n, w, i] = fields;
    ASSERT_LE(w, kThreads);
    ASSERT_EQ(i, next[w]) << "writer " << w;
    std::string body(n, '\0');
    net::read(*peer_, net::buffer(body), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(body == Pattern(n, w * 1000 + i)) << w << " " << i;
    ++next[w];
  }
  for (auto& t : writers) t.join();
  for (const error_code& e : written.get()) EXPECT_FALSE(e) << e.message();
  // The last send's completion runs on the executor after the peer has its bytes.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return client_->Unsent() == 0; }));

  error_code ec;
  client_->Close(ec);
  ASSERT_FALSE(ec) << ec.message();
  client_->WriteNow("x", 1, ec);
  EXPECT_TRUE(ec);
}

// Records cut anywhere by the receives and the caller's buffers: the bytes
// come out whole, in order, however the reads fall.
TEST_F(RelayTlsTest, ReadsAcrossRecordAndReceiveBoundaries) {
  Connect();
  std::string want;
  std::thread writer([&] {
    // Writes of many sizes: small records, full records and runs of them.
    unsigned seed = 10;
    for (size_t n : {size_t{1}, size_t{100}, size_t{16384}, size_t{16385}, size_t{300000}, size_t{3}, size_t{70001}}) {
      std::string p = Pattern(n, seed++);
      want += p;
      net::write(*peer_, net::buffer(p));
    }
  });
  writer.join();
  error_code ec;
  const std::string got = ReadClient(want.size(), {1, 4999, 16384, 65536, 300000}, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(got == want);
}

// How the connection ends decides the error: close_notify is the end of the
// stream, a bare end of the connection a truncated stream.
TEST_F(RelayTlsTest, TheEndOfTheConnection) {
  struct Case {
    bool close_notify;
    error_code want;
  };
  bool first = true;
  for (const Case& c : {Case{true, net::error::eof}, Case{false, net::ssl::error::stream_truncated}}) {
    SCOPED_TRACE(c.close_notify);
    if (!first) Renew();
    first = false;
    Connect();
    const std::string last = Pattern(40000, 7);
    net::write(*peer_, net::buffer(last));
    std::thread closer;
    error_code ec;
    if (c.close_notify) {
      // Returns once the client's side of the connection is gone.
      closer = std::thread([&] {
        error_code ignored;
        peer_->shutdown(ignored);
      });
    } else {
      peer_->next_layer().shutdown(tcp::socket::shutdown_both, ec);
    }
    const std::string got = ReadClient(last.size() + 1, {65536}, ec);
    EXPECT_TRUE(got == last);  // what came before the end is still read
    EXPECT_EQ(ec, c.want) << ec.message();
    EXPECT_EQ(ReadClient(1, {16}, ec), "");  // a later read ends the same way at once
    EXPECT_EQ(ec, c.want) << ec.message();
    std::promise<void> closed;
    net::post(io_, [&] {
      error_code ignored;
      client_->next_layer().socket().close(ignored);
      closed.set_value();
    });
    closed.get_future().get();
    if (closer.joinable()) closer.join();
    peer_.reset();
  }
}

#ifdef __linux__

// The end of the stream or a broken record right behind the data: the read
// that takes the data leaves the end to the next, which comes at once
// although nothing more comes from the peer.
TEST_F(RelayTlsTest, AnEndBehindTheDataEndsTheNextReadAtOnce) {
  enum class Tail { kCloseNotify, kBrokenRecord };
  struct Case {
    Tail tail;
    error_code want;  // none: any error
  };
  bool first_case = true;
  for (const Case& c : {Case{Tail::kCloseNotify, net::error::eof}, Case{Tail::kBrokenRecord, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.tail));
    if (!first_case) Renew();
    first_case = false;
    Connect();
    const std::string data = Pattern(5000, 21);
    // Held back by the cork, the record and the bytes behind it arrive together.
    const int fd = peer_->next_layer().native_handle();
    int on = 1;
    ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on), 0);
    net::write(*peer_, net::buffer(data));
    int queued = 0;
    ASSERT_EQ(::ioctl(fd, SIOCOUTQ, &queued), 0);
    std::thread closer;
    if (c.tail == Tail::kCloseNotify) {
      // Waits for the client's close_notify or the end of the connection.
      closer = std::thread([&] {
        error_code ignored;
        peer_->shutdown(ignored);
      });
      EXPECT_TRUE(nolt::testing::Eventually([&] {
        int now = 0;
        return ::ioctl(fd, SIOCOUTQ, &now) == 0 && now > queued;
      }));
    } else {
      std::string broken("\x17\x03\x03\x00\x20", 5);
      broken += Pattern(32, 22);
      net::write(peer_->next_layer(), net::buffer(broken));
    }
    on = 0;
    EXPECT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on), 0);

    using Read = std::future<std::pair<std::string, error_code>>;
    auto read = [&]() -> Read {
      auto done = std::make_shared<std::promise<std::pair<std::string, error_code>>>();
      auto buf = std::make_shared<std::vector<char>>(65536);
      net::post(io_, [this, done, buf] {
        client_->async_read_some(net::buffer(*buf), [done, buf](error_code e, size_t k) {
          done->set_value({std::string(buf->data(), k), e});
        });
      });
      return done->get_future();
    };
    // Back within the deadline, or ended by closing the client (which ends
    // the peer's wait too).
    auto within = [&](Read& f) {
      if (f.wait_for(20s) == std::future_status::ready) return true;
      EXPECT_TRUE(CloseOnLoop());
      f.wait();
      return false;
    };
    Read first = read();
    Read next;
    bool ended = within(first);
    EXPECT_TRUE(ended) << "the data waits";
    if (ended) {
      auto [got, ec] = first.get();
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(got == data);
      next = read();
      ended = within(next);
      EXPECT_TRUE(ended) << "the next read waits for the peer";
    }
    if (ended) {
      auto [rest, err] = next.get();
      EXPECT_EQ(rest, "");
      EXPECT_TRUE(err);
      if (c.want) {
        EXPECT_EQ(err, c.want) << err.message();
      }
      EXPECT_TRUE(CloseOnLoop());  // ends the peer's wait
    }
    if (closer.joinable()) closer.join();
    peer_.reset();
  }
}

// A WebSocket read on a thread of its own beside the executor, as the
// tunnel's reader does: it answers the peer's pings in their place between
// the messages, writes from that thread, and answers the peer's close.
TEST_F(RelayTlsTest, AWebSocketReaderOnAnotherThreadAnswersPingsAndTheClose) {
  Connect();
  websocket::stream<RelayTls&> ws(*client_);
  websocket::stream<net::ssl::stream<tcp::socket>&> server(*peer_);
  std::thread upgrade([&] {
    error_code ec;
    ws.handshake("127.0.0.1", "/", ec);
    EXPECT_FALSE(ec) << ec.message();
  });
  error_code ec;
  server.accept(ec);
  upgrade.join();
  ASSERT_FALSE(ec) << ec.message();
  client_->SetAnyThread(true);
  std::vector<std::string> pongs;
  server.control_callback([&](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
  });
  // Echoes each message until the connection ends.
  std::promise<error_code> ended;
  std::thread reader([&] {
    error_code e;
    for (;;) {
      boost::beast::flat_buffer b;
      ws.read(b, e);
      if (e) break;
      ws.binary(true);
      ws.write(b.data(), e);
      if (e) break;
    }
    ended.set_value(e);
  });
  server.binary(true);
  std::vector<std::string> want_pongs;
  // A long message crosses many records and receives.
  for (const std::string& msg : {std::string("one"), Pattern(300000, 5), std::string("two")}) {
    want_pongs.push_back("keep " + std::to_string(msg.size()));
    server.ping(websocket::ping_data(want_pongs.back()), ec);
    ASSERT_FALSE(ec) << ec.message();
    server.write(net::buffer(msg), ec);
    ASSERT_FALSE(ec) << ec.message();
    boost::beast::flat_buffer back;
    server.read(back, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(boost::beast::buffers_to_string(back.data()) == msg) << msg.size();
  }
  EXPECT_EQ(pongs, want_pongs);
  // Returns once the reader's close came back.
  server.close(websocket::close_code::normal, ec);
  EXPECT_EQ(ended.get_future().get(), websocket::error::closed);
  reader.join();
}

// A reader waiting on the socket from another thread ends with the
// connection: closed here (the descriptor is closed only once the reader
// has left it), or by the peer with or without close_notify.
TEST_F(RelayTlsTest, AReaderWaitingOnTheSocketEndsWithTheConnection) {
  enum class End { kClosedHere, kCloseNotify, kBareEnd };
  struct Case {
    End end;
    error_code want;  // none: any error
  };
  bool first = true;
  for (const Case& c : {Case{End::kClosedHere, {}}, Case{End::kCloseNotify, net::error::eof},
                        Case{End::kBareEnd, net::ssl::error::stream_truncated}}) {
    SCOPED_TRACE(static_cast<int>(c.end));
    if (!first) Renew();
    first = false;
    Connect();
    client_->SetAnyThread(true);
    std::atomic<pid_t> tid{0};
    std::promise<std::pair<std::string, error_code>> ended;
    std::thread reader([&] {
      tid.store(nolt::testing::ThisThreadId());
      std::string got;
      error_code e;
      char b[4096];
      while (!e) got.append(b, client_->read_some(net::buffer(b), e));
      ended.set_value({got, e});
    });
    // What came before the end is still read.
    const std::string last = Pattern(40000, 9);
    net::write(*peer_, net::buffer(last));
    ASSERT_TRUE(nolt::testing::Eventually([&] { return tid.load() != 0 && nolt::testing::WaitsOnSocket(tid.load()); }));
    std::thread closer;
    if (c.end == End::kClosedHere) {
      EXPECT_TRUE(CloseOnLoop());
    } else if (c.end == End::kCloseNotify) {
      closer = std::thread([&] {
        error_code ignored;
        peer_->shutdown(ignored);
      });
    } else {
      error_code ignored;
      peer_->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }
    auto [got, e] = ended.get_future().get();
    reader.join();
    EXPECT_TRUE(e);
    if (c.want) {
      EXPECT_EQ(e, c.want) << e.message();
    }
    if (c.end != End::kClosedHere) {
      EXPECT_TRUE(got == last);
    }
    std::promise<void> closed;
    net::post(io_, [&] {
      error_code ignored;
      client_->next_layer().socket().close(ignored);
      closed.set_value();
    });
    closed.get_future().get();
    if (closer.joinable()) closer.join();
    peer_.reset();
  }
}

// A reader on another thread that waits between the pieces of records, cut
// anywhere (inside a header, inside a body, two records in one piece), and
// whose waits a signal interrupts, takes the bytes whole and in order.
TEST_F(RelayTlsTest, AReaderOnAnotherThreadTakesRecordsThatComeInPieces) {
  Connect();
  client_->SetAnyThread(true);
  // Without SA_RESTART a wait that the signal interrupts ends with EINTR.
  static std::atomic<int> signals{0};
  signals.store(0);
  struct sigaction counted{};
  struct sigaction old{};
  counted.sa_handler = [](int) { signals.fetch_add(1); };
  sigemptyset(&counted.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &counted, &old), 0);
  // The peer's records, taken from its TLS as ciphertext (written in parts:
  // its stream allows partial writes).
  SSL* ssl = peer_->native_handle();
  BIO* wire = SSL_get_wbio(ssl);
  BIO_up_ref(wire);
  SSL_set0_wbio(ssl, BIO_new(BIO_s_mem()));
  const std::string want = Pattern(20000, 31) + Pattern(1, 32) + Pattern(300, 33);
  bool sealed = true;
  for (auto [at, n] : {std::pair<size_t, size_t>{0, 20000}, {20000, 1}, {20001, 300}}) {
    for (size_t k = 0; sealed && k < n;) {
      const int w = SSL_write(ssl, want.data() + at + k, static_cast<int>(n - k));
      sealed = w > 0;
      k += sealed ? static_cast<size_t>(w) : 0;
    }
  }
  char* p = nullptr;
  const long len = BIO_get_mem_data(SSL_get_wbio(ssl), &p);
  const std::string records(p, static_cast<size_t>(len));
  SSL_set0_wbio(ssl, wire);
  ASSERT_TRUE(sealed);
  ASSERT_GT(records.size(), want.size());

  std::atomic<pid_t> tid{0};
  std::string got;
  error_code e;
  std::thread reader([&] {
    tid.store(nolt::testing::ThisThreadId());
    char b[65536];
    while (!e && got.size() < want.size()) got.append(b, client_->read_some(net::buffer(b), e));
  });
  // Cuts: a header in three, the first record's body, its tag and the next
  // header, then the two last records together.
  size_t from = 0;
  int sent = 0;
  bool waited = true;
  for (size_t to : {size_t{1}, size_t{4}, size_t{5}, size_t{9000}, size_t{16384 + 5 + 17 + 3}, records.size()}) {
    waited = nolt::testing::Eventually([&] { return tid.load() != 0 && nolt::testing::WaitsOnSocket(tid.load()); });
    if (!waited) break;
    ::pthread_kill(reader.native_handle(), SIGUSR2);
    ++sent;
    waited = nolt::testing::Eventually([&] { return signals.load() == sent && nolt::testing::WaitsOnSocket(tid.load()); });
    if (!waited) break;
    net::write(peer_->next_layer(), net::buffer(records.data() + from, to - from));
    from = to;
  }
  EXPECT_TRUE(waited) << "the reader does not wait after " << from << " bytes";
  if (!waited) {
    EXPECT_TRUE(CloseOnLoop());  // ends the reader
  }
  reader.join();
  ::sigaction(SIGUSR2, &old, nullptr);
  EXPECT_FALSE(e) << e.message();
  EXPECT_TRUE(got == want);
}

// While a reader on another thread waits on the socket, the descriptor is
// out of the executor's event loop, so what arrives wakes the reader alone;
// the executor's own sends and receives, turning the other-thread use off,
// and closing each take it back first.
TEST_F(RelayTlsTest, ADescriptorLeavesTheEventLoopWhileAReaderWaitsOnIt) {
  Connect();
  const int fd = client_->next_layer().socket().native_handle();
  struct stat before{};
  ASSERT_EQ(::fstat(fd, &before), 0);
  ASSERT_TRUE(nolt::testing::WatchedByEventLoop(fd));
  client_->SetAnyThread(true);
  // A reader on its own thread takes n bytes; back once it has them.
  auto read_elsewhere = [&](size_t n, const std::function<void()>& while_waiting) {
    std::atomic<pid_t> tid{0};
    std::string got;
    error_code e;
    std::thread reader([&] {
      tid.store(nolt::testing::ThisThreadId());
      char b[4096];
      while (!e && got.size() < n) got.append(b, client_->read_some(net::buffer(b, std::min(sizeof b, n - got.size())), e));
    });
    EXPECT_TRUE(nolt::testing::Eventually([&] {
      return tid.load() != 0 && nolt::testing::WaitsOnSocket(tid.load()) && !nolt::testing::WatchedByEventLoop(fd);
    }));
    while_waiting();
    reader.join();
    return std::make_pair(got, e);
  };
  auto peer_writes = [&](const std::string& bytes) { return [&, bytes] { net::write(*peer_, net::buffer(bytes)); }; };
  auto in_time = [](auto& f) { return f.wait_for(20s) == std::future_status::ready; };

  EXPECT_EQ(read_elsewhere(3, peer_writes("one")), std::make_pair(std::string("one"), error_code{}));
  // The executor's send.
  const std::string big = Pattern(3 * RelayTls::kWriteChunk, 11);
  auto sent = WriteLong(big);
  std::string back(big.size(), '\0');
  net::read(*peer_, net::buffer(back));
  ASSERT_TRUE(in_time(sent));
  EXPECT_FALSE(sent.get());
  EXPECT_TRUE(back == big);

  // A receive of the executor's.
  EXPECT_EQ(read_elsewhere(3, peer_writes("two")).first, "two");
  std::promise<std::string> received;
  auto got = received.get_future();
  std::vector<char> buf(16);
  net::post(io_, [&] {
    client_->async_read_some(net::buffer(buf), [&](error_code e, size_t k) {
      received.set_value(e ? e.message() : std::string(buf.data(), k));
    });
  });
  net::write(*peer_, net::buffer(std::string("three")));
  ASSERT_TRUE(in_time(got));
  EXPECT_EQ(got.get(), "three");

  // Back to the blocking forms on one thread.
  EXPECT_EQ(read_elsewhere(4, peer_writes("four")).first, "four");
  client_->SetAnyThread(false);
  EXPECT_TRUE(nolt::testing::WatchedByEventLoop(fd));
  net::write(*peer_, net::buffer(std::string("five")));
  char five[4];
  error_code ec;
  EXPECT_EQ(net::read(*client_, net::buffer(five), ec), 4u);
  EXPECT_FALSE(ec) << ec.message();

  // Closed while the reader waits: the descriptor is closed, not left behind.
  client_->SetAnyThread(true);
  auto [rest, end] = read_elsewhere(1, [&] {
    EXPECT_TRUE(CloseOnLoop());
  });
  EXPECT_TRUE(end);
  struct stat after{};
  EXPECT_TRUE(::fstat(fd, &after) != 0 || after.st_ino != before.st_ino);
}

#endif

}  // namespace
}  // namespace nolt::cloud
