// Opening the WebSocket to a relay: TCP, an HTTP CONNECT through the proxy of
// the environment where one applies, TLS checked against the system's trusted
// roots (SSL_CERT_FILE and SSL_CERT_DIR when set), and the upgrade.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "remote/cloud/cloud_tunnel_stream.h"

namespace nolt::cloud {

// The name of the relay connections' I/O thread (and of the resolver's thread it starts).
inline constexpr const char* kRelayIoThreadName = "relay-io";

// An I/O context served by one thread of its own: the owner of the relay
// connections' sockets, all of them on one thread (Shared). The last owner
// letting go joins the thread once nothing is pending, so whatever runs on it
// must be closed first; from inside a handler it leaves the thread to end by
// itself, and the process's exit waits for that.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  // The one that every relay connection of the process runs on: started when
  // nobody holds it, ended by the last owner letting go.
  static std::shared_ptr<IoThread> Shared();

  boost::asio::any_io_executor executor();
  bool OnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // Threads of this kind alive in the process, for leak checks in tests: a
  // thread counts until its context (and the resolver's thread in it) is gone.
  static size_t Live();

 private:
  void Stop();

  // Shared with the thread, so that a last owner letting go from inside a
  // handler leaves the context to the thread, which ends it after run().
  struct Context;
  std::shared_ptr<Context> context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Lets the owner of one connection wait, as it closes, until every part of it
// that runs on an I/O thread has let go: each part holds a copy of hold
// (which keeps what it wraps alive), and Wait returns once the last copy is
// gone, or false once d passed first.
class Parting {
 public:
  explicit Parting(std::shared_ptr<void> wrapped);
  const std::shared_ptr<void>& hold() const { return hold_; }
  // Drops this object's own copy first.
  bool Wait(Duration d);

 private:
  std::future<void> gone_;
  std::shared_ptr<void> hold_;
};

// How long a close waits for a connection's parts to end before leaving them
// to the I/O thread.
inline constexpr Duration kPartingWait = std::chrono::seconds(5);

// The proxy that a connection to host:port goes through.
struct ProxyTarget {
  std::string host;
  std::string port;
  std::string authorization;  // "Basic …" when the proxy URL carries a user; else empty
};

// The HTTPS proxy of the environment for host: HTTPS_PROXY or https_proxy,
// unless NO_PROXY or no_proxy names the host, a parent domain of it, or is
// "*" (the rules libcurl applies to the relay's HTTPS requests too). nullopt
// when none applies; an error for a proxy URL that cannot be used.
Result<std::optional<ProxyTarget>> ProxyFromEnvironment(std::string_view host, std::string_view port);

// The parts of a "wss://host[:port]/path" URL.
struct WssUrl {
  std::string authority;  // as written: the Host header
  std::string host;       // without brackets
  std::string port;       // "443" when none is written
  std::string target;     // path (and query) from the first "/"
};
Result<WssUrl> ParseWssUrl(std::string_view url);

struct DialRequest {
  std::string url;  // "wss://…"
  std::vector<std::pair<std::string, std::string>> headers;
  Duration handshake_timeout = std::chrono::seconds(15);  // bounds the whole dial
};

struct DialedRelay {
  std::unique_ptr<WsStream> ws;
  std::shared_ptr<boost::asio::ssl::context> tls;  // must outlive ws
};

inline constexpr std::string_view kRelayRefused = "Relay отклонил подключение (%d)";
inline constexpr std::string_view kRelayUnreachable = "Relay недоступен";

// Opens the WebSocket on ex (which must be a strand or a one-thread context)
// and returns it open. An upgrade answered with an HTTP status fails with
// "Relay отклонил подключение (<status>)"; everything else, the end of ctx and
// the handshake time-out on ctx's clock included, fails with "Relay
// недоступен: <cause>". No subprotocol, no compression. keep_alive keeps ex's
// context alive for as long as any part of the dial lasts (past the call).
Result<DialedRelay> DialRelay(const Context& ctx, boost::asio::any_io_executor ex, std::shared_ptr<void> keep_alive,
                              const DialRequest& req);

// A dial begun before the upgrade's headers are made: the socket, the proxy
// and TLS go on meanwhile, and Upgrade sends the upgrade once both are there.
// Let go of without Upgrade, it ends the dial.
class PendingDial {
 public:
  PendingDial(PendingDial&&) noexcept;
  PendingDial& operator=(PendingDial&&) noexcept;
  ~PendingDial();

  // Once only: the dial's result as DialRelay gives it; handshake_timeout
  // runs from here.
  Result<DialedRelay> Upgrade(std::vector<std::pair<std::string, std::string>> headers, Duration handshake_timeout);

 private:
  struct Op;
  friend Result<PendingDial> BeginDialRelay(const Context&, boost::asio::any_io_executor, std::shared_ptr<void>,
                                            std::string_view);
  explicit PendingDial(std::unique_ptr<Op> op);
  std::unique_ptr<Op> op_;
};

// Begins DialRelay to url on ex; the end of ctx ends it.
Result<PendingDial> BeginDialRelay(const Context& ctx, boost::asio::any_io_executor ex, std::shared_ptr<void> keep_alive,
                                   std::string_view url);

}  // namespace nolt::cloud
