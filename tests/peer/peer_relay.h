// The loopback relay under test: HTTPS on 127.0.0.1 with a throw-away CA,
// answering /healthz with a Date and POST /v1/pairs after a strict check of
// the claim. WebSocket upgrades go to a handler that the tunnel plugs in.
//
// Each connection is served on its own thread with blocking I/O, so an
// upgrade handler may keep the stream for as long as it likes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/error.h"
#include "base/timer.h"
#include "peer/peer_bearer.h"
#include "peer/peer_ca.h"
#include "peer/peer_session.h"
#include "peer/peer_socket.h"
#include "remote/cloud/cloud_relay_tls.h"

namespace nolt::testpeer {

// A loopback TLS server's set-up: a fresh test CA, a server context of TLS
// 1.2 or later with its certificate, and an acceptor listening on a free
// port of 127.0.0.1 (its port and descriptor given back). who starts the
// error texts.
Status OpenTLSListener(boost::asio::io_context& ioc, std::string_view who, TestCA& ca,
                       std::unique_ptr<boost::asio::ssl::context>& tls,
                       std::unique_ptr<boost::asio::ip::tcp::acceptor>& acceptor, unsigned short& port, int& fd);

using TlsStream = cloud::RelayTls;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A claim as the relay saw it.
struct ClaimRecord {
  int status = 0;
  std::string reason;  // the failed check; empty when accepted
  std::string body;
};

class TestRelay {
 public:
  // Relay time: the Date it sends and the clock tokens are checked against.
  using NowFn = std::function<TimePoint()>;
  // Takes over a stream whose request asked for a WebSocket upgrade.
  using UpgradeHandler = std::function<void(TlsStream& stream, HttpRequest& request)>;

  TestRelay();
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  // Makes the CA and starts listening on 127.0.0.1 at a free port.
  Status Start();
  // Closes the listener and every connection, and joins their threads.
  void Stop();

  // "https://127.0.0.1:" + port.
  std::string Origin() const;
  // The CA certificate file for SSL_CERT_FILE.
  const std::string& CAFile() const { return ca_.ca_file; }
  const TestCA& CA() const { return ca_; }

  // A new server with fresh keys, token and pair secret; claims must name it.
  PeerServer AddServer();
  // "https://<origin>/pair#v=1&transport=tls13&serverId=...&publicKey=...&token=...&pairSecret=...".
  std::string InvitationLink(const PeerServer& server) const;
  // The device key that claimed the server, or "".
  std::string ClaimedDevice(const std::string& server_id);

  // [SECTION] Scripted answers (any thread).
  void SetNow(NowFn now);
  // Status of /healthz (a 3xx carries a Location back to /healthz).
  void SetHealthStatus(int status);
  // Date header text of /healthz; nullopt sends none. Default: relay time.
  void SetHealthDate(std::optional<std::string> date);
  // Once a claim passes every check, answer with this status instead of 200.
  void SetClaimStatus(int status);
  void SetUpgradeHandler(UpgradeHandler handler);

  // [SECTION] What was seen.
  std::vector<ClaimRecord> Claims();
  int HealthRequests();
  // Connections whose TLS handshake completed.
  int SecuredConnections();

  // IMF-fixdate of t.
  static std::string HttpDate(TimePoint t);

 private:
  void AcceptLoop();
  void Serve(boost::asio::ip::tcp::socket socket);
  HttpResponse Handle(const HttpRequest& req);
  HttpResponse HandleHealth(const HttpRequest& req);
  HttpResponse HandleClaim(const HttpRequest& req);
  // Status and reason of a claim; binds the device on success.
  std::pair<int, std::string> CheckClaim(const HttpRequest& req);
  TimePoint Now();

  TestCA ca_;
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  JtiLedger ledger_;

  std::mutex mu_;  // guards everything below
  std::vector<std::thread> sessions_;
  std::set<NativeSocket> open_fds_;
  NowFn now_;
  int health_status_ = 200;
  std::optional<std::string> health_date_;
  bool health_date_set_ = false;
  int claim_status_ = 200;
  UpgradeHandler upgrade_;
  std::map<std::string, PeerServer> servers_;
  std::map<std::string, std::string> claimed_;  // server id -> device key
  std::vector<ClaimRecord> claims_;
  int health_requests_ = 0;
  int secured_connections_ = 0;
};

}  // namespace nolt::testpeer
