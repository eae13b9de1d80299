/*
 * Runs a CONNECT proxy on blocking sockets: one thread accepts, and each connection gets a thread
 * that reads the request head, checks the credentials, dials the target and then copies bytes both
 * ways. The sessions share the set of open descriptors, the recorded targets and the refusal count
 * under mu_, while credentials and port are fixed before the accept thread starts. Stop uses that
 * set to wake blocked sessions, so a descriptor must leave it before its socket closes.
 */
#include "peer/peer_proxy.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Serve stops reading a head that has reached this size; if it still has no blank line, the answer
// is 400.
constexpr size_t kMaxRequestHead = 8192;

bool WriteAll(tcp::socket& socket, std::string_view data) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(data), ec);
  return !ec;
}

bool Dial(tcp::socket& socket, const std::string& hostport) {
  // The last colon splits host from port, so an IPv6 target works: "[::1]:443" gives "[::1]" and
  // "443", and the brackets come off before resolving.
  const size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = hostport.substr(0, colon);
  const std::string port = hostport.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  tcp::resolver resolver(socket.get_executor());
  const auto found = resolver.resolve(host, port, ec);
  if (ec) return false;
  asio::connect(socket, found, ec);
  return !ec;
}

// Copies from one socket to the other until either side ends.
bool Pump(tcp::socket& from, tcp::socket& to) {
  char buf[16384];
  for (;;) {
    boost::system::error_code ec;
    const size_t n = from.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) return false;
    if (!WriteAll(to, std::string_view(buf, n))) return false;
  }
}

bool SameLetters(std::string_view a, std::string_view b) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The value of a header in a request head (names without regard to case).
std::string HeaderValue(std::string_view head, std::string_view name) {
  // Starting at the first line end skips the request line. Serve passes the head up to and
  // including the last header's line end, so the loop stops there when pos + 2 equals the size.
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == name.size() && SameLetters(line.substr(0, colon), name)) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

}  // namespace

TestProxy::~TestProxy() { Stop(); }

// The thread starts only once the listener is up, so after a failed Start there is nothing to join
// and Stop returns at once.
Status TestProxy::Start(std::string credentials) {
  credentials_ = std::move(credentials);
  acceptor_ = std::make_unique<tcp::acceptor>(ioc_);
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  boost::system::error_code ec;
  acceptor_->open(ep.protocol(), ec);
  if (!ec) acceptor_->bind(ep, ec);
  if (!ec) acceptor_->listen(16, ec);
  if (ec) return Fail("testpeer: proxy listen: " + ec.message());
  port_ = acceptor_->local_endpoint().port();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return Ok();
}

void TestProxy::Stop() {
  if (!accept_thread_.joinable()) return;
  // Set before the wake-up, because AcceptLoop tells a stop from a real client only by this flag.
  stopping_.store(true);
  WakeAcceptor(*acceptor_, port_);
  accept_thread_.join();
  std::vector<std::thread> sessions;
  {
    // The accept thread has ended, so no session can be added after this swap. The joins happen
    // outside the lock because each Serve takes mu_ to finish.
    std::lock_guard lk(mu_);
    for (NativeSocket fd : open_fds_) ShutdownSocket(fd);
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  boost::system::error_code ec;
  acceptor_->close(ec);
}

std::string TestProxy::URL() const {
  std::string url = "http://";
  if (!credentials_.empty()) url += credentials_ + "@";
  return url + "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TestProxy::Targets() {
  std::lock_guard lk(mu_);
  return targets_;
}

int TestProxy::Refused() {
  std::lock_guard lk(mu_);
  return refused_;
}

void TestProxy::AcceptLoop() {
  for (;;) {
    tcp::socket socket(ioc_);
    boost::system::error_code ec;
    acceptor_->accept(socket, ec);
    // Checked before ec: the wake-up can show as an error or as an accepted connection.
    if (stopping_.load()) return;
    if (ec) continue;
    // Held until the thread is stored, so the session cannot erase its descriptor before it was
    // inserted.
    std::lock_guard lk(mu_);
    open_fds_.insert(socket.native_handle());
    sessions_.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
  }
}

void TestProxy::Serve(tcp::socket client) {
  tcp::socket upstream(ioc_);
  const NativeSocket client_fd = client.native_handle();
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    boost::system::error_code ec;
    const size_t n = client.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) break;
    head.append(buf, n);
  }
  const size_t end = head.find("\r\n\r\n");
  std::string target;
  if (end != std::string::npos && head.starts_with("CONNECT ")) {
    // "CONNECT " is 8 characters long: in "CONNECT a:1 HTTP/1.1" the next space is at 11, which
    // leaves the 3 characters "a:1".
    const size_t sp = head.find(' ', 8);
    if (sp != std::string::npos) target = head.substr(8, sp - 8);
  }
  bool ok = !target.empty();
  if (!ok) {
    WriteAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  } else if (!credentials_.empty() &&
             HeaderValue(std::string_view(head).substr(0, end + 2), "Proxy-Authorization") !=
                 "Basic " + cloud::Base64Encode(credentials_, cloud::Base64Form::kStd)) {
    {
      // Counted before the 407 is sent, so a client that has read the answer finds it in Refused.
      std::lock_guard lk(mu_);
      ++refused_;
    }
    WriteAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    ok = false;
  } else if (!Dial(upstream, target)) {
    WriteAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    ok = false;
  } else {
    std::lock_guard lk(mu_);
    // Stop sets the flag before it takes mu_, so either this sees it, or the descriptor is
    // inserted in time for Stop to shut it down.
    if (stopping_.load()) {
      ok = false;
    } else {
      open_fds_.insert(upstream.native_handle());
      targets_.push_back(target);
    }
  }
  if (ok) ok = WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes after the head already belong to the tunnel.
  if (ok && head.size() > end + 4) ok = WriteAll(upstream, std::string_view(head).substr(end + 4));
  if (ok) {
    // One thread each way; the first to end shuts both sockets, which ends
    // the other.
    auto stop_both = [&] {
      ShutdownSocket(client_fd);
      ShutdownSocket(upstream.native_handle());
    };
    std::thread back([&] {
      Pump(upstream, client);
      stop_both();
    });
    Pump(client, upstream);
    stop_both();
    // The thread uses this frame's sockets by reference, so it must end before they go away.
    back.join();
  }
  // Forgotten before the sockets close, so Stop never shuts a reused descriptor.
  std::lock_guard lk(mu_);
  open_fds_.erase(client_fd);
  // A socket that was dialled but never registered is simply not found in the set.
  if (upstream.is_open()) open_fds_.erase(upstream.native_handle());
}

}  // namespace nolt::testpeer
