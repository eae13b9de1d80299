#include "remote/cloud/cloud_ws_dial.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include "base/task.h"
#include "base/text/strings.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::cloud {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// [SECTION] IoThread

namespace {

std::atomic<size_t> g_io_threads{0};

// The I/O threads whose last owner let go from inside a handler, left to end
// by themselves. Never destroyed: such a thread may still report here as the
// process exits.
struct Running {
  std::mutex mu;
  std::condition_variable cv;
  size_t count = 0;
};
Running& Runs() {
  static auto* runs = new Running;
  return *runs;
}

// OpenSSL frees its shared state at exit only when asked: by default its
// exit handler would free it beneath the pool's detached workers, which may
// still run then, and a thread ending after that handler would leave its own
// state behind. Set before any other use of OpenSSL, which would register
// the handler.
struct NoCleanUpAtExit {
  NoCleanUpAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
};
__attribute__((init_priority(101))) NoCleanUpAtExit no_clean_up_at_exit;

// Destroyed as the process exits: waits for the threads still ending the
// connections let go, so that none frees its TLS as the process goes. A
// thread whose connections are still held is not waited for.
struct AwaitAtExit {
  AwaitAtExit() = default;
  ~AwaitAtExit() {
    Running& runs = Runs();
    std::unique_lock lk(runs.mu);
    runs.cv.wait_for(lk, kPartingWait, [&] { return runs.count == 0; });
  }
  AwaitAtExit(const AwaitAtExit&) = delete;
  AwaitAtExit& operator=(const AwaitAtExit&) = delete;
};

}  // namespace

struct IoThread::Context {
  // Declared before io, so the count drops once io (with the threads it
  // started) is destroyed.
  struct Count {
    Count() { g_io_threads.fetch_add(1); }
    ~Count() { g_io_threads.fetch_sub(1); }
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;
  } count;
  net::io_context io{1};
  bool left = false;  // the last owner let go on the thread itself (written and read there)
};

IoThread::IoThread() : context_(std::make_shared<Context>()), work_(net::make_work_guard(context_->io)) {
  static AwaitAtExit await_at_exit;
  thread_ = std::thread([context = context_]() mutable {
    SetThreadName(kRelayIoThreadName);
    context->io.run();
    const bool left = context->left;
    context.reset();  // the last reference when the owner let go from inside a handler
    OPENSSL_thread_stop();  // this thread's error queue and other state of OpenSSL's
    if (!left) return;
    Running& runs = Runs();
    std::lock_guard lk(runs.mu);
    --runs.count;
    runs.cv.notify_all();
  });
}

IoThread::~IoThread() { Stop(); }

net::any_io_executor IoThread::executor() { return context_->io.get_executor(); }

void IoThread::Stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  if (OnThread()) {
    // The last owner let go from inside a handler; run() ends by itself.
    context_->left = true;
    {
      std::lock_guard lk(Runs().mu);
      ++Runs().count;
    }
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::shared_ptr<IoThread> IoThread::Shared() {
  static auto* mu = new std::mutex;
  static auto* current = new std::weak_ptr<IoThread>;
  std::lock_guard lock(*mu);
  auto io = current->lock();
  if (!io) {
    io = std::make_shared<IoThread>();
    *current = io;
  }
  return io;
}

Parting::Parting(std::shared_ptr<void> wrapped) {
  auto gone = std::make_shared<std::promise<void>>();
  gone_ = gone->get_future();
  struct Hold {
    Hold(std::shared_ptr<void> w, std::shared_ptr<std::promise<void>> g) : wrapped(std::move(w)), gone(std::move(g)) {}
    ~Hold() {
      wrapped.reset();
      gone->set_value();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    std::shared_ptr<void> wrapped;
    std::shared_ptr<std::promise<void>> gone;
  };
  hold_ = std::make_shared<Hold>(std::move(wrapped), std::move(gone));
}

bool Parting::Wait(Duration d) {
  hold_.reset();
  return gone_.wait_for(d) == std::future_status::ready;
}

size_t IoThread::Live() { return g_io_threads.load(); }

// [SECTION] Proxy of the environment

namespace {

std::string Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; the host comes back without brackets.
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    if (rest.empty()) return true;
    if (!rest.starts_with(':')) return false;
    port = std::string(rest.substr(1));
    return true;
  }
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) {
    host = std::string(hostport);
    return true;
  }
  if (hostport.find(':') != colon) return false;  // a bare IPv6 address needs brackets
  host = std::string(hostport.substr(0, colon));
  port = std::string(hostport.substr(colon + 1));
  return true;
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  int v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v > 0 && v <= 65535;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host_in, std::string_view port) {
  const std::string host = AsciiLower(host_in);
  for (std::string_view raw : Split(no_proxy, ",")) {
    std::string entry = AsciiLower(TrimSpace(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entry_host;
    std::string entry_port;
    if (!SplitHostPort(entry, entry_host, entry_port)) entry_host = entry;  // a bare IPv6 address
    if (!entry_port.empty() && entry_port != port) continue;
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    if (entry_host.starts_with('.')) {
      if (host.ends_with(entry_host)) return true;  // subdomains only
      continue;
    }
    if (host == entry_host) return true;
    if (host.size() > entry_host.size() && host.ends_with(entry_host) &&
        host[host.size() - entry_host.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::optional<ProxyTarget>> ProxyFromEnvironment(std::string_view host, std::string_view port) {
  const std::string proxy = Env("HTTPS_PROXY", "https_proxy");
  if (proxy.empty()) return std::nullopt;
  if (NoProxyMatches(Env("NO_PROXY", "no_proxy"), host, port)) return std::nullopt;

  std::string_view rest = proxy;
  std::string scheme = "http";
  if (const size_t p = rest.find("://"); p != std::string_view::npos) {
    scheme = AsciiLower(rest.substr(0, p));
    rest.remove_prefix(p + 3);
  }
  if (scheme != "http") return Fail("неподдерживаемый прокси " + scheme);
  std::string_view authority = rest.substr(0, rest.find('/'));
  ProxyTarget out;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    auto user = PercentDecode(authority.substr(0, at));
    if (!user) return Fail(std::string("некорректный адрес прокси"));
    out.authorization = "Basic " + Base64Encode(*user, Base64Form::kStd);
    authority.remove_prefix(at + 1);
  }
  if (!SplitHostPort(authority, out.host, out.port) || out.host.empty()) {
    return Fail(std::string("некорректный адрес прокси"));
  }
  if (out.port.empty()) out.port = "80";
  if (!ValidPort(out.port)) return Fail(std::string("некорректный адрес прокси"));
  return out;
}

Result<WssUrl> ParseWssUrl(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (!url.starts_with(kScheme)) return Fail(std::string("некорректный адрес Relay"));
  std::string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  WssUrl out;
  out.authority = std::string(rest.substr(0, slash));
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.authority.empty() || out.authority.find('@') != std::string::npos ||
      !SplitHostPort(out.authority, out.host, out.port) || out.host.empty()) {
    return Fail(std::string("некорректный адрес Relay"));
  }
  if (out.port.empty()) out.port = "443";
  if (!ValidPort(out.port)) return Fail(std::string("некорректный адрес Relay"));
  return out;
}

// [SECTION] Dial

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class DialOp : public std::enable_shared_from_this<DialOp> {
 public:
  DialOp(net::any_io_executor ex, std::shared_ptr<void> keep_alive, WssUrl url, std::optional<ProxyTarget> proxy)
      : keep_alive_(std::move(keep_alive)),
        ex_(ex),
        url_(std::move(url)),
        proxy_(std::move(proxy)),
        resolver_(ex) {}

  std::future<Result<DialedRelay>> Start() {
    auto f = done_.get_future();
    net::post(ex_, [self = shared_from_this()] { self->Begin(); });
    return f;
  }

  // Any thread: the upgrade goes out with headers once TLS is up.
  void Upgrade(Headers headers) {
    net::post(ex_, [self = shared_from_this(), headers = std::move(headers)]() mutable {
      if (self->finished_) return;
      self->headers_ = std::move(headers);
      if (self->tls_up_) self->Upgrade();
    });
  }

  // Any thread: ends the dial with why (the first reason wins).
  void Abort(const Error& why) {
    net::post(ex_, [self = shared_from_this(), why] {
      if (self->finished_ || self->abort_) return;
      self->abort_ = why;
      self->resolver_.cancel();
      if (self->ws_) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*self->ws_).socket().close(ignored);
      }
    });
  }

 private:
  void Begin() {
    tls_ = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
    boost::system::error_code ec;
    tls_->set_default_verify_paths(ec);
    tls_->set_verify_mode(net::ssl::verify_peer);
    ws_ = std::make_unique<WsStream>(ex_, *tls_);
    if (auto err = Check({})) return Finish(Fail(*err));
    const std::string& host = proxy_ ? proxy_->host : url_.host;
    const std::string& port = proxy_ ? proxy_->port : url_.port;
    resolver_.async_resolve(host, port, [self = shared_from_this()](boost::system::error_code ec,
                                                                     tcp::resolver::results_type results) {
      if (auto err = self->Check(ec)) return self->Finish(Fail(*err));
      beast::get_lowest_layer(*self->ws_).async_connect(
          results, [self](boost::system::error_code ec, const tcp::endpoint&) { self->OnConnect(ec); });
    });
  }

  void OnConnect(boost::system::error_code ec) {
    if (auto err = Check(ec)) return Finish(Fail(*err));
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true), ignored);
    if (!proxy_) return StartTls();
    connect_req_.method(http::verb::connect);
    connect_req_.target(url_.host.find(':') != std::string::npos ? "[" + url_.host + "]:" + url_.port
                                                                  : url_.host + ":" + url_.port);
    connect_req_.version(11);
    connect_req_.set(http::field::host, connect_req_.target());
    if (!proxy_->authorization.empty()) connect_req_.set(http::field::proxy_authorization, proxy_->authorization);
    http::async_write(beast::get_lowest_layer(*ws_), connect_req_,
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (auto err = self->Check(ec)) return self->Finish(Fail(*err));
                        self->connect_res_.skip(true);  // a CONNECT answer has no body
                        http::async_read_header(beast::get_lowest_layer(*self->ws_), self->proxy_buf_,
                                                self->connect_res_,
                                                [self](boost::system::error_code ec, size_t) { self->OnProxy(ec); });
                      });
  }

  void OnProxy(boost::system::error_code ec) {
    if (auto err = Check(ec)) return Finish(Fail(*err));
    const auto& res = connect_res_.get();
    if (res.result_int() != 200) {
      return Finish(Fail(Error::Wrap(std::string(kRelayUnreachable),
                                     Error::Transport("прокси ответил " + std::to_string(res.result_int())))));
    }
    StartTls();
  }

  void StartTls() {
    SSL* ssl = ws_->next_layer().native_handle();
    boost::system::error_code ec;
    (void)net::ip::make_address(url_.host, ec);  // an IP address is checked as such, without SNI
    if (ec) {
      SSL_set_tlsext_host_name(ssl, url_.host.c_str());
      SSL_set1_host(ssl, url_.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_.host.c_str());
    }
    ws_->next_layer().async_handshake(net::ssl::stream_base::client,
                                      [self = shared_from_this()](boost::system::error_code ec) {
                                        if (auto err = self->Check(ec)) return self->Finish(Fail(*err));
                                        self->tls_up_ = true;
                                        if (self->headers_) self->Upgrade();
                                      });
  }

  void Upgrade() {
    ws_->set_option(websocket::stream_base::decorator([headers = *headers_](websocket::request_type& r) {
      for (const auto& [name, value] : headers) r.set(name, value);
    }));
    ws_->async_handshake(upgrade_res_, url_.authority, url_.target,
                         [self = shared_from_this()](boost::system::error_code ec) {
                           // An answer that is no upgrade is a refusal; no answer at all is not.
                           if (ec && !self->abort_ && self->upgrade_res_.result_int() != 0) {
                             std::string text(kRelayRefused);
                             text.replace(text.find("%d"), 2, std::to_string(self->upgrade_res_.result_int()));
                             return self->Finish(Fail(Error::Transport(std::move(text))));
                           }
                           if (auto err = self->Check(ec)) return self->Finish(Fail(*err));
                           self->Finish(DialedRelay{std::move(self->ws_), self->tls_});
                         });
  }

  // The dial's error for ec, or nullopt when ec is success and nothing ended the dial.
  std::optional<Error> Check(boost::system::error_code ec) {
    if (abort_) return Error::Wrap(std::string(kRelayUnreachable), *abort_);
    if (!ec) return std::nullopt;
    std::string text = ec.message();
    if (ec.category() == net::error::get_ssl_category()) {
      if (const char* reason = ERR_reason_error_string(ec.value()); reason != nullptr) text = reason;
    }
    return Error::Wrap(std::string(kRelayUnreachable), Error::Transport(std::move(text)));
  }

  void Finish(Result<DialedRelay> r) {
    if (finished_) return;
    finished_ = true;
    if (!r && ws_) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    }
    done_.set_value(std::move(r));
  }

  // Goes last: the resolver and the WebSocket must go before their context,
  // and a deadline or cancel that fired late may hold the op past the dial.
  std::shared_ptr<void> keep_alive_;
  net::any_io_executor ex_;
  const WssUrl url_;
  const std::optional<ProxyTarget> proxy_;
  tcp::resolver resolver_;
  std::shared_ptr<net::ssl::context> tls_;
  std::unique_ptr<WsStream> ws_;
  http::request<http::empty_body> connect_req_;
  http::response_parser<http::empty_body> connect_res_;
  beast::flat_buffer proxy_buf_;
  websocket::response_type upgrade_res_;
  std::optional<Headers> headers_;  // set by Upgrade
  bool tls_up_ = false;
  std::optional<Error> abort_;
  bool finished_ = false;
  std::promise<Result<DialedRelay>> done_;
};

}  // namespace

struct PendingDial::Op {
  std::shared_ptr<DialOp> op;
  std::future<Result<DialedRelay>> result;
  OnDoneHandle on_done;
  Clock* clock = nullptr;
};

PendingDial::PendingDial(std::unique_ptr<Op> op) : op_(std::move(op)) {}
PendingDial::PendingDial(PendingDial&&) noexcept = default;
PendingDial& PendingDial::operator=(PendingDial&&) noexcept = default;

PendingDial::~PendingDial() {
  if (!op_) return;
  op_->on_done.Reset();
  op_->op->Abort(Error::Transport(std::string(kRelayUnreachable)));
  (void)op_->result.wait_for(kPartingWait);
}

Result<PendingDial> BeginDialRelay(const Context& ctx, net::any_io_executor ex, std::shared_ptr<void> keep_alive,
                                   std::string_view url) {
  auto parsed = ParseWssUrl(url);
  if (!parsed) return Fail(Error::Wrap(std::string(kRelayUnreachable), parsed.error()));
  auto proxy = ProxyFromEnvironment(parsed->host, parsed->port);
  if (!proxy) return Fail(Error::Wrap(std::string(kRelayUnreachable), proxy.error()));
  if (ctx.Done()) return Fail(Error::Wrap(std::string(kRelayUnreachable), ctx.Err()));

  auto op = std::make_unique<PendingDial::Op>();
  op->op = std::make_shared<DialOp>(ex, std::move(keep_alive), std::move(*parsed), std::move(*proxy));
  op->result = op->op->Start();
  op->on_done = ctx.OnDone([dial = op->op, ctx] { dial->Abort(ctx.Err()); });
  op->clock = &ctx.clock();
  return PendingDial(std::move(op));
}

Result<DialedRelay> PendingDial::Upgrade(std::vector<std::pair<std::string, std::string>> headers,
                                         Duration handshake_timeout) {
  std::unique_ptr<Op> op = std::move(op_);
  op->op->Upgrade(std::move(headers));
  auto timer = op->clock->AfterFunc(handshake_timeout, [dial = op->op] { dial->Abort(Error::Deadline()); });
  Result<DialedRelay> r = op->result.get();
  timer->Stop();
  op->on_done.Reset();
  return r;
}

Result<DialedRelay> DialRelay(const Context& ctx, net::any_io_executor ex, std::shared_ptr<void> keep_alive,
                              const DialRequest& req) {
  auto pending = BeginDialRelay(ctx, ex, std::move(keep_alive), req.url);
  if (!pending) return Fail(pending.error());
  return pending->Upgrade(req.headers, req.handshake_timeout);
}

}  // namespace nolt::cloud
