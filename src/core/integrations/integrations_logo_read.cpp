/*
 * Reads the bytes of one plugin logo, either from a web address or from a file on the server.
 * ReadPluginLogoContext sets the deadline, classifies the source and hands it to the HTTP or the
 * file reader, so both work under one derived context. The HTTP reader gives its client a callback
 * built on PluginLogoAdmits, which turns a raw socket address into the bytes that the address
 * policy judges. Both readers refuse empty and oversized content.
 */
#include "core/integrations/integrations_logo_read.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <charconv>
#include <cstring>

#include "base/json/json.h"
#include "base/json/raw_json.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "core/integrations/integrations_logo_sources.h"
#include "core/integrations/integrations_svg.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_http.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

bool PluginLogoAdmits(const AddressPolicy& policy, const void* sockaddr, size_t len) {
  if (!policy || sockaddr == nullptr) return false;
  // The endpoint reads the system's address record: family, bytes and scope.
  boost::asio::ip::tcp::endpoint ep;
  // memcpy writes straight into the endpoint's own storage, so a longer record must be refused
  // before the copy.
  if (len > ep.capacity()) return false;
  std::memcpy(ep.data(), sockaddr, len);
  const auto family = ep.data()->sa_family;
  if (family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto bytes = ep.address().to_v4().to_bytes();
    return policy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  if (family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const boost::asio::ip::address_v6 v6 = ep.address().to_v6();
    if (v6.scope_id() != 0) return false;
    const auto bytes = v6.to_bytes();
    return policy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return false;
}

Result<std::string> ReadPluginLogoHTTP(const Context& ctx, const std::string& url, const AddressPolicy& policy) {
  if (PluginWebsiteURL(url).empty()) return Fail(std::string(kLogoBadAddress));
  Result<cloud::HttpRequest> req = cloud::NewRequest("GET", url);
  if (!req) return Fail(std::string(kLogoBadAddress));
  // Counts of the addresses the policy refused and admitted, to tell "no
  // public address" from a failed exchange.
  auto refused = std::make_shared<std::atomic<int>>(0);
  auto admitted = std::make_shared<std::atomic<int>>(0);
  cloud::HttpOptions options;
  options.use_proxy = false;
  options.connect_timeout = kPluginLogoConnectTimeout;
  options.header_timeout = kPluginLogoHeaderTimeout;
  options.fresh_connection = true;
  // Captured by value: the callback moves into the client with the options, while the shared
  // counters stay readable here after the exchange.
  options.admit = [policy, refused, admitted](const void* sa, size_t len) {
    const bool ok = PluginLogoAdmits(policy, sa, len);
    (ok ? admitted : refused)->fetch_add(1);
    return ok;
  };
  cloud::HttpClient client(kPluginLogoReadTimeout, std::move(options));
  // One byte above the limit is asked for, so that a body over the limit can be told from one that
  // just fits.
  Result<cloud::HttpResponse> resp = client.Do(ctx, *req, kPluginLogoMaxBytes + 1);
  if (!resp) {
    if (ctx.Done()) return Fail(ctx.Err());
    // Two addresses refused and none admitted gives the no-public-address error; one refused and
    // one admitted, or a name that never resolved (0 and 0), gives the client's own error.
    if (admitted->load() == 0 && refused->load() > 0) {
      return Fail(Error::Wrap(std::string(kLogoUnavailable), Error::New(std::string(kLogoNoPublicAddress))));
    }
    return Fail(Error::Wrap(std::string(kLogoUnavailable), resp.error()));
  }
  if (resp->Status != 200) return Fail(std::string(kLogoTooLargeOrGone));
  if (std::string declared = resp->Header("Content-Length"); !declared.empty()) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
    // The whole header must be one decimal number: "12abc" stops early, "-5" does not parse and an
    // overflowing value sets ec, so each is refused.
    if (ec != std::errc() || end != declared.data() + declared.size() || n > kPluginLogoMaxBytes) {
      return Fail(std::string(kLogoTooLargeOrGone));
    }
  }
  if (resp->Body.empty() || resp->Body.size() > kPluginLogoMaxBytes) return Fail(std::string(kLogoTooLargeOrGone));
  return std::move(resp->Body);
}

Result<std::string> ReadPluginLogoFile(const Context& ctx, rpc::Client& client, const std::string& path) {
  Result<RawJson> reply = client.Call(ctx, "fs/readFile", RawJson::Of(Json{{"path", path}}));
  // Checked before the reply, so a cancelled or expired read reports that cause even if the call
  // failed with another error.
  if (ctx.Done()) return Fail(ctx.Err());
  if (!reply) return Fail(std::string(kLogoUnavailable));
  Result<Json> result = ParseJson(reply->bytes());
  if (!result || !result->is_object()) return Fail(std::string(kLogoUnavailable));
  auto member = result->find("dataBase64");
  if (member == result->end() || !member->is_string()) return Fail(std::string(kLogoUnavailable));
  const std::string& text = member->get_ref<const std::string&>();
  if (text.size() > kPluginLogoMaxBase64) return Fail(std::string(kLogoTooLarge));
  Result<std::string> bytes = cloud::Base64Decode(text, cloud::Base64Form::kStd);
  if (!bytes || bytes->empty() || bytes->size() > kPluginLogoMaxBytes) return Fail(std::string(kLogoInvalid));
  return std::move(*bytes);
}

Result<std::string> ReadPluginLogoContext(const Context& ctx, const Core& core, const std::string& server_id,
                                          const std::string& source, const std::vector<std::string>& folders,
                                          const AddressPolicy& policy) {
  auto [read_ctx, cancel] = Context::WithTimeout(ctx, kPluginLogoReadTimeout);
  struct CancelOnExit {
    CancelFunc& f;
    ~CancelOnExit() { f(); }
  } guard{cancel};
  if (read_ctx.Done()) return Fail(read_ctx.Err());
  // A server path has no http or https scheme, so it yields an empty URL here and goes on to the
  // folder check.
  if (std::string url = PluginWebsiteURL(source); !url.empty()) return ReadPluginLogoHTTP(read_ctx, url, policy);
  if (PluginPathInside(source, folders)) {
    Result<HostClient> link = core.client(server_id);
    if (!link) return Fail(link.error());
    return ReadPluginLogoFile(read_ctx, *link->client, source);
  }
  return Fail(std::string(kLogoUnsupportedSource));
}

}  // namespace nolt::core
