/*
 * Performs one HTTP request at a time per call through libcurl, blocking the caller until an
 * answer, a failure, a timeout or cancellation. NewRequest checks the address and method; Do sets
 * up an easy handle, drives it through a multi handle and lets the callbacks fill an Exchange on
 * its own stack. The multi interface is what lets the context interrupt a wait. GlobalInit must
 * succeed before any lc_ wrapper runs, because the function pointers behind them may be null until
 * then.
 */
#include "remote/cloud/cloud_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "base/text/strings.h"
#include "remote/cloud/cloud_curl.h"

namespace nolt::cloud {

namespace {

// How long one wait for socket activity lasts before the loop looks again.
constexpr int kPollMillis = 1000;

// The static local is initialised once even when threads race here. A failed load is kept too, so
// later requests report the same reason without trying again.
const curlLibrary& curlLib() {
  static const curlLibrary lib = LoadCurl();
  return lib;
}

// The two taking options keep libcurl's names (in parentheses: the header
// may define them as macros that check the argument types and then call
// these); the others are named lc_ after libcurl's.
CURLcode lc_global_init(long flags) { return curlLib().globalInit(flags); }
CURL* lc_easy_init() { return curlLib().easyInit(); }
void lc_easy_cleanup(CURL* c) { curlLib().easyCleanup(c); }
// The value passes through C variadic arguments unchecked, so T must be exactly the type libcurl
// reads for the option: hence 0L and 1L for flags and an explicit curl_off_t for the body size.
template <class T>
CURLcode(curl_easy_setopt)(CURL* c, CURLoption o, T v) {
  return curlLib().setopt(c, o, v);
}
template <class T>
CURLcode(curl_easy_getinfo)(CURL* c, CURLINFO i, T v) {
  return curlLib().getinfo(c, i, v);
}
const char* lc_easy_strerror(CURLcode code) { return curlLib().strerror(code); }
void lc_free(void* p) { curlLib().free(p); }
CURLM* lc_multi_init() { return curlLib().multiInit(); }
CURLMcode lc_multi_cleanup(CURLM* m) { return curlLib().multiCleanup(m); }
CURLMcode lc_multi_add_handle(CURLM* m, CURL* c) { return curlLib().multiAdd(m, c); }
CURLMcode lc_multi_remove_handle(CURLM* m, CURL* c) { return curlLib().multiRemove(m, c); }
CURLMcode lc_multi_perform(CURLM* m, int* running) { return curlLib().multiPerform(m, running); }
CURLMcode lc_multi_poll(CURLM* m, curl_waitfd* fds, unsigned int n, int ms, int* ret) {
  return curlLib().multiPoll(m, fds, n, ms, ret);
}
CURLMcode lc_multi_wakeup(CURLM* m) { return curlLib().multiWakeup(m); }
CURLMsg* lc_multi_info_read(CURLM* m, int* left) { return curlLib().multiInfoRead(m, left); }
curl_slist* lc_slist_append(curl_slist* l, const char* s) { return curlLib().slistAppend(l, s); }
void lc_slist_free_all(curl_slist* l) { curlLib().slistFreeAll(l); }
CURLU* lc_url() { return curlLib().url(); }
void lc_url_cleanup(CURLU* u) { curlLib().urlCleanup(u); }
CURLUcode lc_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  return curlLib().urlGet(u, what, part, flags);
}
CURLUcode lc_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  return curlLib().urlSet(u, what, part, flags);
}

// Loads libcurl and sets it up once; false with the reason when it cannot be loaded.
bool GlobalInit(std::string* why = nullptr) {
  static std::once_flag once;
  if (!curlLib().error.empty()) {
    if (why != nullptr) *why = curlLib().error;
    return false;
  }
  std::call_once(once, [] { lc_global_init(CURL_GLOBAL_DEFAULT); });
  return true;
}

// What the callbacks share with Do. They run on Do's thread, inside lc_multi_perform, so no lock
// is needed.
struct Exchange {
  HttpResponse response;
  size_t max_body = 0;
  bool truncated = false;
  bool status_seen = false;
  const HttpOptions* options = nullptr;
};

// Rounds towards zero: 250.4 ms becomes 250.
long Millis(Duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Called with the resolved address of each connection attempt, so admit judges the actual peer
// rather than a host name; behind a proxy that is the proxy's address. CURL_SOCKET_BAD makes the
// attempt fail.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->options->admit && !ex->options->admit(&address->addr, address->addrlen)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // An interim or proxy answer sets this too, and from then on the header timeout no longer
    // applies.
    ex->status_seen = true;
    ex->response.Headers.clear();  // a new answer: a proxy's CONNECT answer or an interim one came first
    return size * n;
  }
  auto cut = Cut(line, ":");
  // The blank line that ends the headers has no colon and is dropped here. Repeated headers stay
  // separate entries in order of arrival.
  if (cut.found) {
    ex->response.Headers.emplace_back(std::string(TrimSpace(cut.before)), std::string(TrimSpace(cut.after)));
  }
  return size * n;
}

// Keeps at most max_body bytes. With a limit of 10 and 8 held, a piece of 5 adds 2 and stops the
// transfer; a body of exactly 10 is not truncated. Do recognises the resulting write error by the
// truncated flag.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  const size_t room = ex->max_body - ex->response.Body.size();
  if (len > room) {
    ex->response.Body.append(data, room);
    ex->truncated = true;
    return 0;  // stops the transfer: the rest of the body is not read
  }
  ex->response.Body.append(data, len);
  return len;
}

struct EasyFree {
  void operator()(CURL* c) const { lc_easy_cleanup(c); }
};
struct MultiFree {
  void operator()(CURLM* m) const { lc_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { lc_slist_free_all(l); }
};

}  // namespace

// The first match wins, ignoring case. A missing header and an empty one both give "".
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

Result<HttpRequest> NewRequest(std::string method, std::string url, std::string body) {
  if (std::string why; !GlobalInit(&why)) return Fail(Error::Transport("libcurl недоступен: " + why));
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(lc_url(), lc_url_cleanup);
  if (!u || lc_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Fail("некорректный адрес запроса: " + url);
  }
  char* scheme = nullptr;
  bool web = false;
  if (lc_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    web = std::string_view(scheme) == "https" || std::string_view(scheme) == "http";
    // lc_url_get allocated the string, so it is compared before this and released with libcurl's
    // own free.
    lc_free(scheme);
  }
  if (!web) return Fail("некорректный адрес запроса: " + url);
  if (method != "GET" && method != "POST") return Fail("неподдерживаемый метод запроса: " + method);
  return HttpRequest{std::move(method), std::move(url), {}, std::move(body)};
}

// Each call has its own handles, and thus its own connection cache, so no connection outlives it.
Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req, size_t max_body) {
  if (std::string why; !GlobalInit(&why)) return Fail(Error::Transport("libcurl недоступен: " + why));
  if (ctx.Done()) return Fail(ctx.Err());
  std::unique_ptr<CURL, EasyFree> easy(lc_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(lc_multi_init());
  if (!easy || !multi) return Fail(Error::Transport("libcurl недоступен"));

  Exchange ex;
  ex.max_body = max_body;
  ex.options = &options_;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add_header = [&](const std::string& line) {
    // Appending returns the list's head, usually the same pointer. Releasing it first keeps reset
    // from freeing the list it is about to hold.
    headers.reset(lc_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [k, v] : req.Headers) add_header(k + ": " + v);
  add_header("Expect:");  // send the body at once, without waiting for 100 Continue

  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller as an ordinary answer with its 3xx status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer; to libcurl zero means no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  // libcurl keeps the pointer without copying the list, so headers must live until the transfer is
  // over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // An empty string, unlike an unset option, also overrides the proxy environment variables.
  if (!options_.use_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (options_.admit) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &ex);
  }
  if (options_.connect_timeout > Duration::zero()) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, Millis(options_.connect_timeout));
  }
  if (options_.fresh_connection) {
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  // The proxy variables are read by libcurl itself; the roots follow the
  // usual OpenSSL variables.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(c, CURLOPT_CAPATH, dir);
  }
  if (req.Method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The body is not copied: req must stay unchanged until Do returns. The explicit size below
    // lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  lc_multi_add_handle(multi.get(), c);
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  bool header_late = false;
  // Counted from before the connection is made, so name lookup, connecting, TLS and sending the
  // body all use up this time. It runs on the steady clock, not on the context's.
  const auto header_deadline = std::chrono::steady_clock::now() + options_.header_timeout;
  {
    CURLM* m = multi.get();
    // Cancellation may come from another thread, and curl_multi_wakeup is made to be called from
    // one during a poll. It merely ends the wait; the loop then sees ctx.Done() itself.
    OnDoneHandle wake = ctx.OnDone([m] { lc_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (ctx.Done()) {
        cancelled = true;
        break;
      }
      if (lc_multi_perform(m, &running) != CURLM_OK) break;
      // Leaves before the poll, which would otherwise wait with nothing left to do.
      if (running == 0) break;
      int wait = kPollMillis;
      if (options_.header_timeout > Duration::zero() && !ex.status_seen) {
        const auto left = header_deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) {
          header_late = true;
          break;
        }
        // The extra millisecond makes up for the rounding: with 0.4 ms left the wait is 1, not 0,
        // so the loop does not spin until the deadline.
        wait = std::min<int>(wait, int(Millis(left)) + 1);
      }
      lc_multi_poll(m, nullptr, 0, wait, nullptr);
    }
    int left = 0;
    // The transfer's own result arrives as a message here; the code from lc_multi_perform speaks
    // for the multi handle alone.
    while (CURLMsg* msg = lc_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    // Drops the callback while the multi handle it points to still exists.
    wake.Reset();
  }
  // The multi handle is destroyed before the easy one, being declared later, and libcurl wants
  // transfers detached before that.
  lc_multi_remove_handle(multi.get(), c);
  if (cancelled) return Fail(ctx.Err());
  if (header_late) return Fail(Error::Transport("сервер не прислал ответ вовремя"));

  // A body cut at max_body counts as success, and the caller gets its first max_body bytes. Any
  // other write error is a failure.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && ex.truncated)) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(lc_easy_strerror(result));
    return Fail(Error::Transport(text));
  }
  // libcurl writes a long through this pointer, so an int would not do. Statuses such as 404 are
  // returned as answers, not errors.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  ex.response.Status = static_cast<int>(status);
  return std::move(ex.response);
}

}  // namespace nolt::cloud
