/*
 * Serves fixed answers to HTTP requests on the loopback address. One thread accepts connections
 * and gives each its own session thread, which reads the request head, records it, looks up the
 * path and then answers or holds the connection. A mutex guards the routes, the recorded requests
 * and the open socket handles shared by these threads. Destruction depends on order: the accept
 * thread must end before the sessions are shut down and joined, so that no new one can appear.
 */
#include "content/content_http_server.h"

#include <boost/asio/write.hpp>

namespace nolt::ui::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

HttpServer::HttpServer() {
  // Port 0 lets the system pick a free port, which is read back before the accept thread starts.
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen(16);
  port_ = acceptor_.local_endpoint().port();
  accept_ = std::thread([this] {
    for (;;) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      std::lock_guard lock(mu_);
      // Whatever was accepted once stopping (the wake-up among it) is dropped.
      if (ec || stopping_) return;
      // The handle is noted before the move below, which leaves this socket without one.
      open_.insert(socket.native_handle());
      sessions_.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  });
}

HttpServer::~HttpServer() {
  // Set before the wake-up, so the accept thread sees it when accept returns.
  stopping_ = true;
  testpeer::WakeAcceptor(acceptor_, static_cast<unsigned short>(port_));
  accept_.join();
  {
    std::lock_guard lock(mu_);
    for (testpeer::NativeSocket s : open_) testpeer::ShutdownSocket(s);
  }
  // Joined without the lock, because a session takes mu_ before it ends and would otherwise wait
  // forever.
  for (std::thread& t : sessions_) t.join();
  boost::system::error_code ec;
  acceptor_.close(ec);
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

void HttpServer::Serve(tcp::socket socket) {
  char buf[4096];
  boost::system::error_code ec;
  // Reads until the client ends the stream (or it is shut down).
  auto drain = [&] {
    while (socket.read_some(asio::buffer(buf), ec) > 0 && !ec) {
    }
  };
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const size_t n = socket.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) break;
    head.append(buf, n);
  }
  HttpAnswer a;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(head);
    // For "GET /a.png HTTP/1.1" the spaces are at 3 and 10, which gives "/a.png".
    const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
    const std::string path = sp != std::string::npos && sp2 != std::string::npos ? head.substr(sp + 1, sp2 - sp - 1) : "";
    if (auto it = routes_.find(path); it != routes_.end()) {
      a = it->second;
      found = true;
    }
  }
  if (!found) a = HttpAnswer{404, {}, "нет"};
  if (a.stall) {
    drain();
  } else {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    out += "\r\n" + a.body;
    asio::write(socket, asio::buffer(out), ec);
    // Ends the sending side first and then waits for the client, since closing with unread input
    // can reset the connection and lose the answer.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    drain();
  }
  // Forgotten before the socket closes, so the destructor never shuts a
  // reused descriptor.
  std::lock_guard lock(mu_);
  open_.erase(socket.native_handle());
}

}  // namespace nolt::ui::test
