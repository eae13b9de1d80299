// Reading one plugin logo: from a public web address over libcurl (no proxy,
// no redirect, 1 MiB, 20 s; every connection's address passes the address
// policy after resolution, so a name that resolves to a private address is
// never reached), or from a file on the server through the agent's
// "fs/readFile". Any thread; no lock of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/integrations/integrations_public_ip.h"

namespace nolt::rpc {
class Client;
}

namespace nolt::core {

class Core;

inline constexpr std::chrono::seconds kPluginLogoReadTimeout{20};
inline constexpr std::chrono::seconds kPluginLogoHeaderTimeout{8};
inline constexpr std::chrono::seconds kPluginLogoConnectTimeout{10};
// Base64 text of the largest server file (4 * ceil(1 MiB / 3) + slack of one).
inline constexpr size_t kPluginLogoMaxBase64 = 1'398'109;

inline constexpr std::string_view kLogoBadAddress = "недопустимый адрес логотипа";
inline constexpr std::string_view kLogoUnavailable = "логотип недоступен";
inline constexpr std::string_view kLogoNoPublicAddress = "публичный адрес логотипа недоступен";
inline constexpr std::string_view kLogoTooLargeOrGone = "логотип недоступен или слишком велик";
inline constexpr std::string_view kLogoTooLarge = "логотип слишком велик";
inline constexpr std::string_view kLogoInvalid = "недопустимый логотип";
inline constexpr std::string_view kLogoUnsupportedSource = "неподдерживаемый адрес логотипа";

// Whether a connection to the address (a sockaddr_in or sockaddr_in6) may be
// opened: an IPv6 address with a zone never, any other as the policy says.
bool PluginLogoAdmits(const AddressPolicy& policy, const void* sockaddr, size_t len);

// GET of an accepted web address; the body (1 byte to 1 MiB) of a 200 answer.
Result<std::string> ReadPluginLogoHTTP(const Context& ctx, const std::string& url,
                                       const AddressPolicy& policy = PluginPublicIP);

// "fs/readFile" of a server path through the agent; the decoded bytes.
Result<std::string> ReadPluginLogoFile(const Context& ctx, rpc::Client& client, const std::string& path);

// One logo source under a 20 s deadline: a web address, or a server path that
// lies inside one of the folders (the plugin's and its marketplace's), read
// through the server's current message client.
Result<std::string> ReadPluginLogoContext(const Context& ctx, const Core& core, const std::string& server_id,
                                          const std::string& source, const std::vector<std::string>& folders,
                                          const AddressPolicy& policy = PluginPublicIP);

}  // namespace nolt::core
