// HTTPS exchanges with the relay over libcurl: a per-exchange time-out,
// redirects never followed, the proxy of the environment, the trusted roots of
// the system (SSL_CERT_FILE and SSL_CERT_DIR when set).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nolt::cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;  // "GET" or "POST"
  std::string URL;
  HttpHeaders Headers;
  std::string Body;
};

struct HttpResponse {
  int Status = 0;
  HttpHeaders Headers;  // of the final answer (not of a proxy's CONNECT answer)
  std::string Body;     // at most the reader's limit

  // The first value of the named header (letter case ignored), or "".
  std::string Header(std::string_view name) const;
};

// Builds a request; fails when the URL is not an absolute http(s) URL.
Result<HttpRequest> NewRequest(std::string method, std::string url, std::string body = {});

// What a client may reach and how long it waits, beyond the whole exchange.
struct HttpOptions {
  bool use_proxy = true;  // false: the proxy variables are ignored
  // Called with the address of every connection about to be opened (a
  // sockaddr_in or sockaddr_in6); false refuses it. Empty: all are admitted.
  std::function<bool(const void* sockaddr, size_t len)> admit;
  Duration connect_timeout{0};  // one connect; 0: libcurl's default
  Duration header_timeout{0};   // from the start until the status line; 0: none
  bool fresh_connection = false;  // no connection is reused or kept
};

// One client per connect or claim. Any thread; one exchange at a time.
class HttpClient {
 public:
  explicit HttpClient(Duration timeout, HttpOptions options = {}) : timeout_(timeout), options_(std::move(options)) {}

  // Sends req and reads the answer, keeping at most max_body bytes of its
  // body (the rest is not read). Fails with a transport error when no answer
  // came, or with ctx.Err() when ctx ended first.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req, size_t max_body);

 private:
  Duration timeout_;
  HttpOptions options_;
};

}  // namespace nolt::cloud
