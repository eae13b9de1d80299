/*
 * Runs an HTTPS server on the loopback address for tests, with one thread accepting connections
 * and one more for each connection. A session records every request it reads, then answers with
 * the handler set at that moment. The mutex guards the handler, the recorded requests, the session
 * threads and the open sockets, which the test's thread and the server's threads share.
 */
#include "peer/peer_https.h"

#include <cstdlib>

#include <boost/beast/ssl.hpp>

#include "peer/peer_relay.h"
#include "support/env.h"

namespace nolt::testpeer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// 32 MiB, or 33554432 bytes; a larger body fails the read and ends the connection without a reply.
constexpr size_t kMaxUploadBody = size_t{32} << 20;
}

TestHttps::~TestHttps() { Stop(); }

Status TestHttps::Start() {
  if (auto st = OpenTLSListener(ioc_, "https double", ca_, tls_, acceptor_, port_, listen_fd_); !st) return st;
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return Ok();
}

void TestHttps::Stop() {
  // Not joinable when Start failed or Stop already ran, so a repeated call does nothing.
  if (!accept_thread_.joinable()) return;
  // The flag goes up before the wake, so the accept loop sees it once accept returns. Joining that
  // thread first means no session is added after the swap below.
  stopping_.store(true);
  WakeAcceptor(*acceptor_, port_);
  accept_thread_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lk(mu_);
    for (NativeSocket fd : open_fds_) ShutdownSocket(fd);
    sessions.swap(sessions_);
  }
  // Joined outside the lock, because a session takes it to finish and would otherwise deadlock
  // with this thread.
  for (auto& t : sessions) t.join();
  beast::error_code ec;
  acceptor_->close(ec);
}

std::string TestHttps::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestHttps::SetHandler(Handler handler) {
  std::lock_guard lk(mu_);
  handler_ = std::move(handler);
}

std::vector<TestHttps::Seen> TestHttps::Requests() {
  std::lock_guard lk(mu_);
  return seen_;
}

TestHttps::Response TestHttps::Reply(int status, std::string body, std::string content_type) {
  // 11 is Beast's notation for HTTP/1.1.
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  return res;
}

void TestHttps::acceptLoop() {
  while (!stopping_.load()) {
    beast::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_->accept(socket, ec);
    if (ec || stopping_.load()) return;
    std::lock_guard lk(mu_);
    open_fds_.insert(socket.native_handle());
    sessions_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
}

void TestHttps::serve(tcp::socket socket) {
  const NativeSocket fd = socket.native_handle();
  {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls_);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    beast::flat_buffer buffer;
    while (!ec && !stopping_.load()) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxUploadBody);
      http::read(stream, buffer, parser, ec);
      if (ec) break;
      Request req = parser.release();
      Handler handler;
      {
        std::lock_guard lk(mu_);
        seen_.push_back({std::string(req.method_string()), std::string(req.target()),
                         std::string(req[http::field::host]), std::string(req[http::field::authorization]),
                         std::string(req[http::field::content_type]), req.body()});
        // Copied so that it runs without the lock and may itself call Requests or SetHandler.
        handler = handler_;
      }
      Response res = handler ? handler(req) : Reply(404, "no handler");
      if (stopping_.load()) break;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    stream.shutdown(ec);
    // The lock is released and the entry gone before the stream closes its socket, so Stop never
    // shuts down a descriptor number that has been reused.
    std::lock_guard lk(mu_);
    open_fds_.erase(fd);
  }
}

void TrustHttpsInThisProcess(const TestHttps& server) {
  ClearProxyVariables();
  testing::UnsetEnv("SSL_CERT_DIR");
  testing::SetEnv("SSL_CERT_FILE", server.CA().ca_file.c_str());
}

}  // namespace nolt::testpeer
