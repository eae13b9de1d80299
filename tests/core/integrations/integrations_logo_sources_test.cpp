// Which website, logo addresses and server paths of a plugin are accepted,
// and the order its logos are tried in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/integrations/integrations_logo_sources.h"

namespace nolt::core {
namespace {

TEST(PluginWebsiteURL, AcceptsPlainWebAddressesInNormalForm) {
  // An empty out means that the address is refused.
  struct Case {
    std::string in, out;
  };
  // The normal form changes little: the scheme goes to lower case and a blank becomes %20, while
  // the case of the host, ".." segments and escapes already present stay. In the long case 1,400
  // bytes of 0xFF grow to 4,200, and with the 20 of the head pass 4,096. In the last one, dropping
  // the empty fragment leaves "?a " with its blank at the end.
  const std::vector<Case> cases = {
      {"https://example.com/logo.png", "https://example.com/logo.png"},
      {"http://example.com:8080/a/b?x=1#f", "http://example.com:8080/a/b?x=1#f"},
      {"HTTPS://Example.com/x", "https://Example.com/x"},
      {"https://[2001:db8::1]:443/x", "https://[2001:db8::1]:443/x"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"http://example.com:8080/a/../%C3%A9%ff", "http://example.com:8080/a/../%C3%A9%ff"},
      // Refused: blank ends, user information, no host, a port without a
      // host, a backslash, another scheme, no scheme, unsafe characters.
      {" https://example.com/", ""},
      {"https://example.com/\t", ""},
      {"https://user@example.com/", ""},
      {"https://user:pw@example.com/", ""},
      {"https:///path", ""},
      {"https://:443/", ""},
      {"https://exa\\mple.com/", ""},
      {"ftp://example.com/", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"//example.com/x", ""},
      {"example.com/x", ""},
      {"", ""},
      {"https://example.com/\xE2\x80\xAE" "gnp.exe", ""},  // U+202E
      {"https://example.com/\xE2\x81\xA6x", ""},           // U+2066
      {"https://example.com/\xC2\x85x", ""},               // U+0085
      // Refused because the normal form would be: its escapes pass 4 KiB,
      // or the dropped empty fragment leaves a blank at the end.
      {"https://example.com/" + std::string(1400, '\xff'), ""},
      {"https://example.com/?a #", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluginWebsiteURL(c.in), c.out) << c.in;
    if (!c.out.empty()) {
      // A normal form must come back unchanged, so that an address already checked can go through
      // the check again.
      EXPECT_EQ(PluginWebsiteURL(c.out), c.out) << "the normal form is accepted again: " << c.in;
    }
  }
}

TEST(PluginWebsiteURL, LengthLimitIsFourKibibytes) {
  const std::string head = "https://example.com/";
  // The head has 20 bytes, so 4,076 letters fill the address to exactly 4,096. None needs an
  // escape, so the normal form has the same length.
  const std::string at_limit = head + std::string(kPluginAddressMaxBytes - head.size(), 'a');
  EXPECT_EQ(PluginWebsiteURL(at_limit), at_limit);
  EXPECT_EQ(PluginWebsiteURL(at_limit + "a"), "");
  // Paths share the limit of addresses: the slash and 4,095 letters still pass, one letter more
  // does not.
  const std::string path = "/" + std::string(kPluginAddressMaxBytes - 1, 'p');
  EXPECT_EQ(PluginLocalAssetPath(path), path);
  EXPECT_EQ(PluginLocalAssetPath(path + "p"), "");
}

TEST(PluginLocalAssetPath, OnlyCleanAbsolutePaths) {
  // The flag tells whether the path is accepted. The bare root and a path with a closing slash are
  // refused, as are backslashes, repeated slashes and dot segments.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/srv/plugins/a/logo.svg", true},
      {"/logo.png", true},
      {"/", false},
      {"//srv/logo.png", false},
      {"\\srv\\logo.png", false},
      {"/srv\\logo.png", false},
      {"srv/logo.png", false},
      {"", false},
      {"/srv/./logo.png", false},
      {"/srv/../etc/passwd", false},
      {"/srv//logo.png", false},
      {"/srv/plugins/", false},
      {"/srv/\xE2\x80\xAElogo.png", false},
      {"/srv/lo\ngo.png", false},
      {"/srv/\xFF.png", true},  // an invalid byte is not unsafe
  };
  // A path is returned as it was or refused, not repaired: "/srv//logo.png" gives an empty string
  // and not "/srv/logo.png".
  for (const auto& [in, ok] : cases) EXPECT_EQ(PluginLocalAssetPath(in), ok ? in : "") << in;
}

TEST(PluginPathInside, OnlyBelowThePluginOrMarketplaceFolder) {
  // The first stands for the plugin's own folder, the second for the marketplace's; a path below
  // either one is enough.
  const std::vector<std::string> folders = {"/home/u/.codex/plugins/acme", "/home/u/market"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home/u/.codex/plugins/acme/assets/logo.svg", true},
      {"/home/u/market/icons/acme.png", true},
      {"/home/u/.codex/plugins/acme", false},        // the folder itself
      {"/home/u/.codex/plugins/acme-evil/logo.svg", false},
      {"/home/u/.codex/plugins/other/logo.svg", false},
      {"/etc/passwd", false},
      {"/home/u/.ssh/id_ed25519", false},
      {"/home/u/market/../.ssh/id_ed25519", false},  // not clean
  };
  // The match must end at a slash: "acme-evil" begins with the text of the folder "acme" but is a
  // different folder.
  for (const auto& [in, ok] : cases) EXPECT_EQ(PluginPathInside(in, folders), ok) << in;
  // The root, a relative or unclean folder widens nothing.
  EXPECT_FALSE(PluginPathInside("/etc/passwd", {"/"}));
  // An empty folder is a prefix of every path, so it has to be skipped. "/etc/" does contain the
  // file, but its closing slash makes it unclean, so it is skipped as well.
  EXPECT_FALSE(PluginPathInside("/etc/passwd", {""}));
  EXPECT_FALSE(PluginPathInside("/etc/passwd", {"/etc/"}));
  EXPECT_FALSE(PluginPathInside("/a/b", {"a"}));
  EXPECT_EQ(PluginParentFolder("/home/u/market/marketplace.json"), "/home/u/market");
  // A file directly in the root gives no folder instead of "/", in line with the root not counting
  // as a folder above.
  EXPECT_EQ(PluginParentFolder("/marketplace.json"), "");
  EXPECT_EQ(PluginParentFolder("relative/marketplace.json"), "");
}

TEST(PluginWebsiteLabel, HostAndPathWithoutQuery) {
  EXPECT_EQ(PluginWebsiteLabel(""), kPluginNoWebsite);
  // An address that is refused gets the same label as none at all.
  EXPECT_EQ(PluginWebsiteLabel("ftp://example.com/"), kPluginNoWebsite);
  EXPECT_EQ(PluginWebsiteLabel("https://example.com/docs/"), "example.com/docs");
  // The closing slash goes, so a bare host reads the same with or without it.
  EXPECT_EQ(PluginWebsiteLabel("https://example.com/"), "example.com");
  EXPECT_EQ(PluginWebsiteLabel("https://example.com"), "example.com");
  // The port stays, the query and the fragment go, and the blank shows as %20 because the label is
  // taken from the normal form.
  EXPECT_EQ(PluginWebsiteLabel("https://example.com:8443/a b?q=1#x"), "example.com:8443/a%20b");
}

TEST(PluginLogoSources, DarkFirstThenFileBeforeAddressWithoutRepeats) {
  const std::vector<std::string> folders = {"/p"};
  PluginLogoFields f{.Logo = "/p/logo.svg",
                     .LogoDark = "/p/logo-dark.svg",
                     .LogoURL = "https://cdn.example/logo.svg",
                     .LogoURLDark = "https://cdn.example/dark.svg",
                     .ComposerIcon = "/p/icon.png",
                     .ComposerIconURL = "https://cdn.example/icon.png"};
  // The order is three pairs, dark logo, logo and composer icon, each with its file before its
  // address.
  EXPECT_EQ(PluginLogoSources(f, true, folders),
            (std::vector<std::string>{"/p/logo-dark.svg", "https://cdn.example/dark.svg", "/p/logo.svg",
                                      "https://cdn.example/logo.svg", "/p/icon.png", "https://cdn.example/icon.png"}));
  // Without dark, both dark fields are left out altogether and do not even serve as a last resort.
  EXPECT_EQ(PluginLogoSources(f, false, folders),
            (std::vector<std::string>{"/p/logo.svg", "https://cdn.example/logo.svg", "/p/icon.png",
                                      "https://cdn.example/icon.png"}));
  // Equal values once; refused ones and files outside the folders dropped.
  f.ComposerIcon = f.Logo;
  f.ComposerIconURL = "javascript:x";
  // Six fields shrink to three: this file is outside "/p", the icon repeats the logo, and the
  // icon's address has a refused scheme. The dark address therefore moves to the front.
  f.LogoDark = "/etc/passwd";
  EXPECT_EQ(PluginLogoSources(f, true, folders),
            (std::vector<std::string>{"https://cdn.example/dark.svg", "/p/logo.svg", "https://cdn.example/logo.svg"}));
  EXPECT_TRUE(PluginLogoSources(PluginLogoFields{}, true, folders).empty());
  // With no folders given, a local file is dropped even though its path is clean.
  EXPECT_TRUE(PluginLogoSources(PluginLogoFields{.Logo = "/p/logo.svg"}, false, {}).empty());
}

}  // namespace
}  // namespace nolt::core
