#include "content/content_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace nolt::ui::test {

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  accept_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.insert(fd);
      sessions_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  accept_.join();
  ::close(listen_fd_);
  for (std::thread& t : sessions_) t.join();
}

void HttpServer::Route(const std::string& path, HttpAnswer a) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(a);
}

std::string HttpServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpServer::Serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, size_t(n));
  }
  HttpAnswer a;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(head);
    const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
    const std::string path = sp != std::string::npos && sp2 != std::string::npos ? head.substr(sp + 1, sp2 - sp - 1) : "";
    if (auto it = routes_.find(path); it != routes_.end()) {
      a = it->second;
      found = true;
    }
  }
  if (!found) a = HttpAnswer{404, {}, "нет"};
  if (a.stall) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  } else {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    out += "\r\n" + a.body;
    size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  std::lock_guard lock(mu_);
  open_.erase(fd);
  ::close(fd);
}

}  // namespace nolt::ui::test
