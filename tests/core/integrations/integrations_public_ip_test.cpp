// Which resolved addresses a logo fetch may reach.
#include <gtest/gtest.h>

#include <string>

#include "core/integrations/integrations_public_ip.h"

namespace nolt::core {
namespace {

struct Case {
  const char* ip;
  bool public_ok;
};

TEST(PluginPublicIP, RefusesEverySpecialRangeAndAcceptsPublicAddresses) {
  const Case cases[] = {
      // Unspecified, loopback, link local, multicast, broadcast.
      {"0.0.0.0", false}, {"127.0.0.1", false}, {"127.255.255.254", false}, {"169.254.1.1", false},
      {"224.0.0.1", false}, {"239.1.2.3", false}, {"255.255.255.255", false},
      // Private and shared.
      {"10.1.2.3", false}, {"172.16.0.1", false}, {"172.31.0.1", false}, {"192.168.0.1", false},
      {"100.64.0.1", false}, {"100.127.255.255", false},
      // "This network", benchmarking.
      {"0.1.2.3", false}, {"198.18.0.1", false}, {"198.19.0.1", false},
      // Reserved 240.0.0.0/4, IETF protocol assignments, documentation.
      {"240.0.0.1", false}, {"250.1.2.3", false}, {"192.0.0.1", false}, {"192.0.0.170", false},
      {"192.0.2.1", false}, {"198.51.100.7", false}, {"203.0.113.9", false},
      // AS112, AMT, 6to4 relay anycast.
      {"192.31.196.1", false}, {"192.52.193.1", false}, {"192.88.99.1", false}, {"192.175.48.1", false},
      // Just outside the ranges.
      {"100.128.0.1", true}, {"100.63.255.255", true}, {"198.20.0.1", true}, {"198.17.255.255", true},
      {"172.32.0.1", true}, {"172.15.255.255", true}, {"192.0.1.1", true}, {"192.0.3.1", true},
      {"203.0.114.1", true}, {"223.255.255.255", true}, {"1.1.1.1", true}, {"93.184.216.34", true},
      // IPv6: unspecified, loopback, unique local, link and site local, multicast.
      {"::", false}, {"::1", false}, {"fd00::1", false}, {"fc00::1", false}, {"fe80::1", false},
      {"fec0::1", false}, {"ff02::1", false}, {"ff0e::1", false},
      // NAT64, discard, IPv4-compatible, 6to4, Teredo and the rest of 2001::/23, documentation.
      {"64:ff9b::1", false}, {"64:ff9b:1::1", false}, {"100::1", false}, {"::1.2.3.4", false},
      {"2002::1", false}, {"2001:0::1", false}, {"2001:2::1", false}, {"2001:1::1", false},
      {"2001:1ff:ffff::1", false}, {"2001:db8::1", false}, {"3fff::1", false}, {"3fff:fff::1", false},
      {"2620:4f:8000::1", false}, {"5f00::1", false}, {"4000::1", false},
      // Public IPv6.
      {"2001:200::1", true}, {"2001:4860:4860::8888", true}, {"2606:4700::1111", true}, {"3ffe::1", true},
      {"2620:4f:8001::1", true},
      // IPv4-mapped addresses are judged as their IPv4 address.
      {"::ffff:10.0.0.1", false}, {"::ffff:127.0.0.1", false}, {"::ffff:240.0.0.1", false},
      {"::ffff:192.0.2.1", false}, {"::ffff:169.254.0.1", false}, {"::ffff:0.0.0.0", false},
      {"::ffff:1.1.1.1", true},
  };
  for (const Case& c : cases) {
    const std::string bytes = ParseIPBytes(c.ip);
    ASSERT_FALSE(bytes.empty()) << c.ip;
    EXPECT_EQ(PluginPublicIP(bytes), c.public_ok) << c.ip;
  }
}

TEST(PluginPublicIP, RefusesAddressesOfAnyOtherLength) {
  EXPECT_FALSE(PluginPublicIP(""));
  EXPECT_FALSE(PluginPublicIP(std::string("\x01\x01\x01", 3)));
  EXPECT_FALSE(PluginPublicIP(std::string(5, '\x01')));
  EXPECT_TRUE(PluginPublicIP(std::string(4, '\x01')));
}

}  // namespace
}  // namespace nolt::core
