/*
 * Plays the relay over TLS on loopback: an accept thread hands each connection to its own thread,
 * which does the handshake and then answers requests until the connection ends or an upgrade
 * handler takes the stream. Requests go by target to the health answer or to the claim check,
 * which compares a claim with the servers made by AddServer and binds the device. The scripted
 * answers, the bindings and the records are shared under mu_, which is not recursive, so callbacks
 * and Now run without it. Start has to come before anything that uses the origin or the CA file.
 */
#include "peer/peer_relay.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <boost/beast/websocket/rfc6455.hpp>

#include "base/json/json_strict.h"
#include "platform/local_time.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "support/env.h"

namespace nolt::testpeer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Largest request body the relay reads.
constexpr size_t kMaxRequestBody = 1 << 20;

struct ClaimFields {
  std::string devicePublicKey, serverId, serverPublicKey, token;
  // The table is a function-local static: built once, even when several session threads decode
  // their first claims together, and only read afterwards.
  static const JsonFields<ClaimFields>& JsonFieldsOf() {
    constexpr unsigned kMust = kFieldRequired | kFieldNotNull;
    static const JsonFields<ClaimFields> f = JsonFields<ClaimFields>()
                                                 .Add("devicePublicKey", &ClaimFields::devicePublicKey, kMust)
                                                 .Add("serverId", &ClaimFields::serverId, kMust)
                                                 .Add("serverPublicKey", &ClaimFields::serverPublicKey, kMust)
                                                 .Add("token", &ClaimFields::token, kMust);
    return f;
  }
};

std::string RandomKeyText() { return cloud::Base64Encode(cloud::RandomBytes(32), cloud::Base64Form::kRawURL); }

}  // namespace

// Now calls now_ without testing it, so it starts with the system clock; a function given to
// SetNow must not be empty either.
TestRelay::TestRelay() : now_([] { return std::chrono::system_clock::now(); }) {}

TestRelay::~TestRelay() { Stop(); }

Status OpenTLSListener(asio::io_context& ioc, std::string_view who, TestCA& ca,
                       std::unique_ptr<asio::ssl::context>& tls, std::unique_ptr<tcp::acceptor>& acceptor,
                       unsigned short& port, int& fd) {
  // The CA comes first, since the TLS context loads the server certificate and key from it.
  auto made = TestCA::Make();
  if (!made) return Fail(made.error());
  ca = std::move(*made);
  tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  beast::error_code ec;
  tls->use_certificate_chain(asio::buffer(ca.server_cert_pem), ec);
  if (!ec) tls->use_private_key(asio::buffer(ca.server_key_pem), asio::ssl::context::pem, ec);
  if (ec) return Fail(std::string(who) + ": TLS setup: " + ec.message());

  acceptor = std::make_unique<tcp::acceptor>(ioc);
  // Port 0 lets the system pick a free port, which is read back after listen.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(std::string(who) + ": listen: " + ec.message());
  port = acceptor->local_endpoint().port();
  fd = static_cast<int>(acceptor->native_handle());  // small on both systems
  return Ok();
}

// Without a listener no accept thread is started, and Stop then has nothing to do.
Status TestRelay::Start() {
  if (auto st = OpenTLSListener(ioc_, "testpeer", ca_, tls_, acceptor_, port_, listen_fd_); !st) return st;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return Ok();
}

void TestRelay::Stop() {
  if (!accept_thread_.joinable()) return;
  // The order matters: the flag first, so the woken accept thread leaves its loop; then its join,
  // so no session is added later; then the shutdowns, which end blocking reads; and the session
  // joins without mu_, which Serve needs to finish.
  stopping_.store(true);
  WakeAcceptor(*acceptor_, port_);
  accept_thread_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lk(mu_);
    for (NativeSocket fd : open_fds_) ShutdownSocket(fd);
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  beast::error_code ec;
  acceptor_->close(ec);
}

std::string TestRelay::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

PeerServer TestRelay::AddServer() {
  PeerServer s;
  std::string id_bytes = cloud::RandomBytes(16);
  cloud::JtiBytes b;
  std::copy(id_bytes.begin(), id_bytes.end(), b.begin());
  s.server_id = cloud::UUIDv4(b);
  cloud::Identity key = cloud::GenerateIdentity();
  s.public_key = key.PublicKey();
  s.seed = key.Seed();
  s.token = RandomKeyText();
  s.pair_secret = RandomKeyText();
  // Locked only for the insertion, after the keys are made. The caller gets a copy, so changing it
  // later does not change what claims are checked against.
  std::lock_guard lk(mu_);
  servers_[s.server_id] = s;
  return s;
}

std::string TestRelay::InvitationLink(const PeerServer& s) const {
  // The values are pasted in without escaping. They stand after the '#', in the fragment, which
  // HTTP clients do not send to the server. The port is 0 before Start.
  return Origin() + "/pair#v=1&transport=tls13&serverId=" + s.server_id + "&publicKey=" + s.public_key +
         "&token=" + s.token + "&pairSecret=" + s.pair_secret;
}

std::string TestRelay::ClaimedDevice(const std::string& server_id) {
  std::lock_guard lk(mu_);
  auto it = claimed_.find(server_id);
  return it == claimed_.end() ? "" : it->second;
}

void TestRelay::SetNow(NowFn now) {
  std::lock_guard lk(mu_);
  now_ = std::move(now);
}
void TestRelay::SetHealthStatus(int status) {
  std::lock_guard lk(mu_);
  health_status_ = status;
}
void TestRelay::SetHealthDate(std::optional<std::string> date) {
  std::lock_guard lk(mu_);
  health_date_ = std::move(date);
  // Tells a date set to nullopt (no header) from one never set (relay time). Nothing clears it
  // again.
  health_date_set_ = true;
}
void TestRelay::SetClaimStatus(int status) {
  std::lock_guard lk(mu_);
  claim_status_ = status;
}
void TestRelay::SetUpgradeHandler(UpgradeHandler handler) {
  std::lock_guard lk(mu_);
  upgrade_ = std::move(handler);
}

std::vector<ClaimRecord> TestRelay::Claims() {
  std::lock_guard lk(mu_);
  return claims_;
}
int TestRelay::HealthRequests() {
  std::lock_guard lk(mu_);
  return health_requests_;
}
int TestRelay::SecuredConnections() {
  std::lock_guard lk(mu_);
  return secured_connections_;
}

TimePoint TestRelay::Now() {
  // The clock is copied and called outside the lock, so it may use the relay's own methods.
  // Callers must not hold mu_.
  NowFn now;
  {
    std::lock_guard lk(mu_);
    now = now_;
  }
  return now();
}

std::string TestRelay::HttpDate(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = platform::UtcTime(secs);
  // Fixed English names, as strftime's would follow the locale. Time 0 has weekday 4, month 0 and
  // year 70, and gives "Thu, 01 Jan 1970 00:00:00 GMT".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void TestRelay::AcceptLoop() {
  for (;;) {
    tcp::socket socket(ioc_);
    beast::error_code ec;
    acceptor_->accept(socket, ec);
    // Comes before the error check because a stop may arrive as an error or as a connection.
    if (stopping_.load()) return;
    if (ec) continue;
    // As a relay's server does: an answer written in pieces (the headers,
    // then the body) is not held back until the first piece is acknowledged.
    socket.set_option(tcp::no_delay(true), ec);
    std::lock_guard lk(mu_);
    open_fds_.insert(socket.native_handle());
    sessions_.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
  }
}

void TestRelay::Serve(tcp::socket socket) {
  // Read before the move, which leaves socket without a descriptor.
  const NativeSocket fd = socket.native_handle();
  {
    TlsStream stream(std::move(socket), *tls_);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) {
      std::lock_guard lk(mu_);
      ++secured_connections_;
    }
    // Lives across requests: a read may take in bytes of the next request, which the next round
    // then parses. The parser is new each time because it holds a single message.
    beast::flat_buffer buffer;
    while (!ec && !stopping_.load()) {
      http::request_parser<http::string_body> parser;
      // A larger body makes the read fail, which ends the connection without an answer.
      parser.body_limit(kMaxRequestBody);
      http::read(stream, buffer, parser, ec);
      if (ec) break;
      HttpRequest req = parser.release();
      if (beast::websocket::is_upgrade(req)) {
        UpgradeHandler upgrade;
        {
          std::lock_guard lk(mu_);
          // Copied so that the handler runs without mu_ and can keep the stream for long without
          // blocking other sessions. With no handler set, the request is answered like a plain
          // one.
          upgrade = upgrade_;
        }
        if (upgrade) {
          upgrade(stream, req);
          break;
        }
      }
      HttpResponse res = Handle(req);
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so a client on a kept connection knows where the answer
      // ends.
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    stream.shutdown(ec);
    // Forgotten before the socket closes, so Stop never shuts a reused descriptor.
    std::lock_guard lk(mu_);
    open_fds_.erase(fd);
  }
}

HttpResponse TestRelay::Handle(const HttpRequest& req) {
  // The whole target is compared, so "/healthz?x=1" gets 404. The method is not looked at here.
  if (req.target() == "/healthz") return HandleHealth(req);
  if (req.target() == "/v1/pairs") return HandleClaim(req);
  HttpResponse res{http::status::not_found, req.version()};
  res.body() = "not found";
  return res;
}

HttpResponse TestRelay::HandleHealth(const HttpRequest& req) {
  int status = 0;
  std::optional<std::string> date;
  bool date_set = false;
  {
    std::lock_guard lk(mu_);
    ++health_requests_;
    status = health_status_;
    date = health_date_;
    date_set = health_date_set_;
  }
  HttpResponse res{static_cast<http::status>(status), req.version()};
  // Now takes mu_ itself, so it is called after the block above has released it.
  if (!date_set) date = HttpDate(Now());
  if (date) res.set(http::field::date, *date);
  // A client that follows the redirect comes back here and is counted again in health_requests_.
  if (status >= 300 && status < 400) res.set(http::field::location, "/healthz");
  res.set(http::field::content_type, "text/plain");
  res.body() = "ok";
  return res;
}

HttpResponse TestRelay::HandleClaim(const HttpRequest& req) {
  // CheckClaim locks mu_ itself, so it runs before the lock below. The record is stored before the
  // answer is written, so a client that has its answer finds the claim in Claims.
  auto [status, reason] = CheckClaim(req);
  {
    std::lock_guard lk(mu_);
    claims_.push_back(ClaimRecord{status, reason, req.body()});
  }
  HttpResponse res{static_cast<http::status>(status), req.version()};
  res.set(http::field::content_type, "application/json");
  if (status >= 300 && status < 400) res.set(http::field::location, "/v1/pairs");
  // The client learns only "rejected"; the reason stays in the record. The body follows the
  // reason, not the status: with SetClaimStatus(503), a good claim gets 503 with {"ok":true}.
  res.body() = reason.empty() ? R"({"ok":true})" : R"({"error":"rejected"})";
  return res;
}

// The first failed check decides the answer: a claim with a bad bearer for an unknown server gets
// 401, not 404.
std::pair<int, std::string> TestRelay::CheckClaim(const HttpRequest& req) {
  if (req.method() != http::verb::post) return {405, "method"};
  if (req[http::field::content_type] != "application/json") return {415, "content type"};
  ClaimFields claim;
  DecodeOptions strict = kStrictDecode;
  strict.refuse_duplicates = true;
  if (auto st = DecodeJson(req.body(), claim, strict); !st) return {422, "body: " + st.error().Message()};
  if (!cloud::IsKeyForm(claim.devicePublicKey)) return {422, "device key"};
  // The bearer is checked against this very request (origin, method, path, body and relay time)
  // and the device key the body names. All connections share one ledger_.
  BearerExpect expect{Origin(), "POST", "/v1/pairs", req.body(), Now()};
  if (auto st = CheckBearer(std::string(req[http::field::authorization]), claim.devicePublicKey, expect, ledger_);
      !st) {
    return {401, st.error().Message()};
  }
  // Held from the lookup to the binding, so two devices claiming one server at once cannot both
  // find it free. The same device may claim again.
  std::lock_guard lk(mu_);
  auto it = servers_.find(claim.serverId);
  if (it == servers_.end()) return {404, "unknown server"};
  if (it->second.public_key != claim.serverPublicKey || it->second.token != claim.token) {
    return {403, "invitation mismatch"};
  }
  auto bound = claimed_.find(claim.serverId);
  if (bound != claimed_.end() && bound->second != claim.devicePublicKey) return {409, "claimed by another device"};
  // The device is bound whatever claim_status_ says, so a scripted failure status still leaves the
  // server claimed.
  claimed_[claim.serverId] = claim.devicePublicKey;
  return {claim_status_, ""};
}

// Both spellings are removed, as programs differ in which they read. Call it while no other thread
// reads the environment.
void ClearProxyVariables() {
  for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                        "NO_PROXY", "no_proxy"}) {
    testing::UnsetEnv(v);
  }
}

void TrustRelayInThisProcess(const TestRelay& relay) {
  ClearProxyVariables();
  // Removed so that a directory named there adds no CAs beside the relay's file. The relay must
  // have been started, since Start fills in that file's path.
  testing::UnsetEnv("SSL_CERT_DIR");
  testing::SetEnv("SSL_CERT_FILE", relay.CAFile().c_str());
}

}  // namespace nolt::testpeer
