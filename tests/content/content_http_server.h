// A loopback HTTP/1.1 server for image fetches: fixed answers by path, one
// request per connection, and a path that never answers.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "peer/peer_socket.h"

namespace nolt::ui::test {

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool stall = false;  // reads the request and never answers
};

class HttpServer {
 public:
  HttpServer();  // listens on 127.0.0.1 at a free port
  // Stops accepting and ends the open connections (on Windows a stalled one
  // once its client closes it).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Route(const std::string& path, HttpAnswer a);
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string URL(const std::string& path) const;
  // The request heads received, in order.
  std::vector<std::string> Requests();

 private:
  void Serve(boost::asio::ip::tcp::socket socket);
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  std::mutex mu_;
  std::map<std::string, HttpAnswer> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> sessions_;
  std::set<testpeer::NativeSocket> open_;
};

}  // namespace nolt::ui::test
