// A small HTTP CONNECT proxy on loopback: it opens the tunnels it is asked
// for, optionally demanding Basic credentials, and records the targets.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "peer/peer_socket.h"

namespace nolt::testpeer {

class TestProxy {
 public:
  TestProxy() = default;
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  // Listens on 127.0.0.1 at a free port. With credentials ("user:password"),
  // a CONNECT without the matching Proxy-Authorization gets 407.
  Status Start(std::string credentials = {});
  // Closes the listener and every tunnel, and joins their threads.
  void Stop();

  // "http://[user:password@]127.0.0.1:<port>".
  std::string URL() const;
  // The "host:port" of every CONNECT it carried out, in order.
  std::vector<std::string> Targets();
  // CONNECTs refused for missing or wrong credentials.
  int Refused();

 private:
  void AcceptLoop();
  void Serve(boost::asio::ip::tcp::socket client);

  std::string credentials_;
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;

  std::mutex mu_;  // guards everything below
  std::vector<std::thread> sessions_;
  std::set<NativeSocket> open_fds_;
  std::vector<std::string> targets_;
  int refused_ = 0;
};

}  // namespace nolt::testpeer
