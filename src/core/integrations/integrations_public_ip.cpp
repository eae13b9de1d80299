#include "core/integrations/integrations_public_ip.h"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <cstring>

namespace nolt::core {
namespace {

struct Range {
  std::array<uint8_t, 16> prefix;
  int bits;
};

bool InRange(const uint8_t* ip, const Range& r) {
  const int whole = r.bits / 8;
  if (std::memcmp(ip, r.prefix.data(), size_t(whole)) != 0) return false;
  const int rest = r.bits % 8;
  if (rest == 0) return true;
  const uint8_t mask = uint8_t(0xFF << (8 - rest));
  return (ip[whole] & mask) == (r.prefix[size_t(whole)] & mask);
}

// Every IPv4 range of the special-purpose registry, with multicast and the
// reserved 240.0.0.0/4 (which holds the limited broadcast). Ranges the
// registry marks as globally reachable (anycast services) are refused too:
// no logo lives there.
constexpr Range kV4Refused[] = {
    {{0}, 8},                       // "this network"
    {{10}, 8},                      // private
    {{100, 64}, 10},                // shared address space
    {{127}, 8},                     // loopback
    {{169, 254}, 16},               // link local
    {{172, 16}, 12},                // private
    {{192, 0, 0}, 24},              // IETF protocol assignments
    {{192, 0, 2}, 24},              // documentation
    {{192, 31, 196}, 24},           // AS112
    {{192, 52, 193}, 24},           // AMT
    {{192, 88, 99}, 24},            // 6to4 relay anycast
    {{192, 168}, 16},               // private
    {{192, 175, 48}, 24},           // direct delegation AS112
    {{198, 18}, 15},                // benchmarking
    {{198, 51, 100}, 24},           // documentation
    {{203, 0, 113}, 24},            // documentation
    {{224}, 4},                     // multicast
    {{240}, 4},                     // reserved, limited broadcast
};

// IPv6 unicast on the Internet lies in 2000::/3; everything outside it
// (unspecified, loopback, IPv4-compatible, NAT64, discard, unique local, link
// and site local, multicast, SRv6) is refused before these special ranges
// inside it are looked at.
constexpr Range kV6Global = {{0x20}, 3};
constexpr Range kV6Refused[] = {
    {{0x20, 0x01, 0x00, 0x00}, 23},                    // IETF protocol assignments (Teredo, ORCHID, …)
    {{0x20, 0x01, 0x0d, 0xb8}, 32},                    // documentation
    {{0x20, 0x02}, 16},                                // 6to4
    {{0x26, 0x20, 0x00, 0x4f, 0x80, 0x00}, 48},        // direct delegation AS112
    {{0x3f, 0xff, 0x00}, 20},                          // documentation
};

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool PublicV4(const uint8_t* ip) {
  for (const Range& r : kV4Refused) {
    if (InRange(ip, r)) return false;
  }
  return true;
}

}  // namespace

bool PluginPublicIP(std::string_view ip) {
  const auto* b = reinterpret_cast<const uint8_t*>(ip.data());
  if (ip.size() == 4) return PublicV4(b);
  if (ip.size() != 16) return false;
  if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) return PublicV4(b + 12);
  if (!InRange(b, kV6Global)) return false;
  for (const Range& r : kV6Refused) {
    if (InRange(b, r)) return false;
  }
  return true;
}

std::string ParseIPBytes(std::string_view text) {
  // Numeric forms only; a zone ("%eth0") is no address of its own.
  if (text.find('%') != std::string_view::npos) return "";
  const std::string s(text);
  boost::system::error_code ec;
  const boost::asio::ip::address_v4 v4 = boost::asio::ip::make_address_v4(s, ec);
  if (!ec) {
    const auto b = v4.to_bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  const boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(s, ec);
  if (!ec) {
    const auto b = v6.to_bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return "";
}

}  // namespace nolt::core
