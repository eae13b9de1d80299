#include "peer/peer_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {

namespace {

constexpr size_t kMaxRequestHead = 8192;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Dial(const std::string& hostport) {
  const size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = hostport.substr(0, colon);
  const std::string port = hostport.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

// The value of a header in a request head (names without regard to case).
std::string HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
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

Status TestProxy::Start(std::string credentials) {
  credentials_ = std::move(credentials);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(std::string("testpeer: proxy listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return Ok();
}

void TestProxy::Stop() {
  if (!accept_thread_.joinable()) return;
  stopping_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lk(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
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
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (stopping_.load()) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    std::lock_guard lk(mu_);
    open_fds_.insert(fd);
    sessions_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TestProxy::Serve(int client) {
  int upstream = -1;
  auto done = [&] {
    std::lock_guard lk(mu_);
    open_fds_.erase(client);
    if (upstream >= 0) open_fds_.erase(upstream);
  };
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  std::string target;
  if (end != std::string::npos && head.starts_with("CONNECT ")) {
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
      std::lock_guard lk(mu_);
      ++refused_;
    }
    WriteAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    ok = false;
  } else if ((upstream = Dial(target)) < 0) {
    WriteAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    ok = false;
  } else {
    std::lock_guard lk(mu_);
    if (stopping_.load()) {
      ok = false;
    } else {
      open_fds_.insert(upstream);
      targets_.push_back(target);
    }
  }
  if (ok) ok = WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes after the head already belong to the tunnel.
  if (ok && head.size() > end + 4) ok = WriteAll(upstream, std::string_view(head).substr(end + 4));
  while (ok) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2 && ok; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      ok = n > 0 && WriteAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  done();
  ::close(client);
  if (upstream >= 0) ::close(upstream);
}

}  // namespace nolt::testpeer
