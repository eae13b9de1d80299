// The public-address test of the logo fetches: an address may be contacted
// only when it is a global unicast address outside every special-purpose
// range of the IPv4 and IPv6 registries. IPv4-mapped IPv6 addresses are
// judged as the IPv4 address they carry.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nolt::core {

// ip holds 4 or 16 bytes in network order; any other length is refused.
bool PluginPublicIP(std::string_view ip);

// The 4 or 16 bytes of a textual address ("10.0.0.1", "::ffff:1.2.3.4"), or
// "" when the text is not an address.
std::string ParseIPBytes(std::string_view text);

// Which resolved addresses a logo fetch may connect to; PluginPublicIP unless
// a test replaces it.
using AddressPolicy = std::function<bool(std::string_view ip)>;

}  // namespace nolt::core
