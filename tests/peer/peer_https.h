// A loopback HTTPS server with a throw-away CA that answers through a
// scripted handler and records what it was sent: the double of an outside
// HTTPS API. Clients trust it through SSL_CERT_FILE (TrustHttpsInThisProcess).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/error.h"
#include "peer/peer_ca.h"
#include "peer/peer_socket.h"

namespace nolt::testpeer {

class TestHttps {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  // Answers one request; runs on the connection's thread. A handler may wait
  // on Stopping() to hold a request unanswered.
  using Handler = std::function<Response(const Request&)>;

  struct Seen {
    std::string method, target, host, authorization, content_type, body;
  };

  TestHttps() = default;
  ~TestHttps();
  TestHttps(const TestHttps&) = delete;
  TestHttps& operator=(const TestHttps&) = delete;

  // Makes the CA and listens on 127.0.0.1 at a free port.
  Status Start();
  // Closes the listener and every connection, and joins their threads.
  void Stop();
  bool Stopping() const { return stopping_.load(); }

  std::string Origin() const;  // "https://127.0.0.1:" + port
  unsigned short Port() const { return port_; }
  const TestCA& CA() const { return ca_; }

  void SetHandler(Handler handler);
  std::vector<Seen> Requests();

  // A plain answer with status and body.
  static Response Reply(int status, std::string body, std::string content_type = "application/octet-stream");

 private:
  void acceptLoop();
  void serve(boost::asio::ip::tcp::socket socket);

  TestCA ca_;
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};

  std::mutex mu_;  // guards everything below
  std::vector<std::thread> sessions_;
  std::set<NativeSocket> open_fds_;
  Handler handler_;
  std::vector<Seen> seen_;
};

// Clears the proxies and trusts only the server's CA in this process.
void TrustHttpsInThisProcess(const TestHttps& server);

}  // namespace nolt::testpeer
