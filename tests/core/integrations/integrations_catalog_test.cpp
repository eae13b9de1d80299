// The catalog records as the app-server's lists give them, and the settling
// of open plugin actions by a fresh catalog.
#include <gtest/gtest.h>

#include "core/integrations/integrations_catalog.h"

namespace nolt::core {
namespace {

TEST(WorkspaceCatalogRecords, McpAndApps) {
  // A record needs a string name. Without one, or with a number in its place, it yields nothing,
  // whatever else it holds.
  EXPECT_FALSE(ParseWorkspaceMcp(Json{{"authStatus", "oAuth"}}));
  EXPECT_FALSE(ParseWorkspaceMcp(Json{{"name", 5}}));
  // The inner braces build a JSON object, since each pair starts with a string. The tool names are
  // therefore its keys, and they come out sorted as a, b; the values 1 and 2 play no part.
  auto m = ParseWorkspaceMcp(Json{{"name", "files"}, {"tools", {{"b", 1}, {"a", 2}}}, {"toolsError", "x"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->AuthStatus, "unknown");
  EXPECT_EQ(m->Tools, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(m->DiscoveryFailed);
  // A null toolsError counts as no error, unlike the text "x" above.
  EXPECT_FALSE(ParseWorkspaceMcp(Json{{"name", "x"}, {"toolsError", nullptr}})->DiscoveryFailed);
  // Tools given as a list and not as an object are ignored, but the record itself still stands.
  EXPECT_TRUE(ParseWorkspaceMcp(Json{{"name", "x"}, {"tools", Json::array({"a"})}})->Tools.empty());

  // The installed record overrides the listed one: its enabled true wins over isEnabled false
  // below. Only it carries callable here.
  const Json installed{{"id", "cal"}, {"enabled", true}, {"callable", false}};
  auto a = ParseWorkspaceApp(Json{{"id", "cal"}, {"isEnabled", false}, {"installUrl", "http://x.example/"}}, &installed);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Enabled);
  EXPECT_EQ(a->Name, "cal");
  EXPECT_EQ(a->InstallURL, "");
  // Callable has three states. Here it is present and false, while the app without an installed
  // record below leaves it empty, meaning not known.
  ASSERT_TRUE(a->Callable.has_value());
  EXPECT_FALSE(*a->Callable);
  auto plain = ParseWorkspaceApp(Json{{"id", "mail"}}, nullptr);
  EXPECT_TRUE(plain->Enabled);
  EXPECT_FALSE(plain->Callable.has_value());
  // An explicit isEnabled false holds even when the app is accessible; only a missing flag reads
  // as enabled.
  EXPECT_FALSE(ParseWorkspaceApp(Json{{"id", "x"}, {"isEnabled", false}, {"isAccessible", true}}, nullptr)->Enabled);
  EXPECT_FALSE(ParseWorkspaceApp(Json{{"name", "no id"}}, nullptr));
}

TEST(WorkspaceWebURL, OnlyHttpsWithAHost) {
  // Only the scheme is put in lower case; the rest comes back as given.
  EXPECT_EQ(WorkspaceWebURL("HTTPS://auth.example/login?x=1"), "https://auth.example/login?x=1");
  EXPECT_EQ(WorkspaceWebURL("http://auth.example/"), "");
  EXPECT_EQ(WorkspaceWebURL("https://user@auth.example/"), "");
  EXPECT_EQ(WorkspaceWebURL("https://:443/"), "");
  EXPECT_EQ(WorkspaceWebURL("javascript:alert(1)"), "");
  // The 21 bytes of the head make this 16,405 bytes, too long as given. The next case has only
  // 6,021 bytes, but each quote grows to the three of %22, which gives 18,021.
  EXPECT_EQ(WorkspaceWebURL("https://auth.example/" + std::string(16'384, 'a')), "");
  // Its escapes would take the normal form past the limit: refused, since
  // that form would be.
  EXPECT_EQ(WorkspaceWebURL("https://auth.example/" + std::string(6'000, '"')), "");
}

TEST(WorkspaceCatalogRecords, PluginsKeepOnlyTheirOwnFiles) {
  // The folder of this file, /srv/m/.agents, is the second place the plugin's images may come
  // from, besides its own source path.
  const Json market{{"name", "m"}, {"path", "/srv/m/.agents/marketplace.json"}};
  const Json plugin{
      {"id", "acme@m"},
      {"name", "acme"},
      {"source", {{"type", "local"}, {"path", "/srv/plugins/acme"}}},
      {"interface",
       {{"logo", "/srv/plugins/acme/logo.svg"},
        {"logoDark", "/home/u/.ssh/id_ed25519"},
        {"composerIcon", "/srv/m/.agents/icon.png"},
        {"logoUrl", "https://cdn.example/acme.png"},
        {"logoUrlDark", "http://10.0.0.1/x.png"},
        {"composerIconUrl", "file:///etc/passwd"},
        {"websiteUrl", "https://acme.example/docs/"}}}};
  auto p = ParseWorkspacePlugin(plugin, market);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Title, "acme");
  // The two missing fields default in opposite directions: availability to AVAILABLE, the install
  // policy to NOT_AVAILABLE. A record silent on both therefore cannot be installed.
  EXPECT_EQ(p->Availability, "AVAILABLE");
  EXPECT_EQ(p->InstallPolicy, "NOT_AVAILABLE");
  EXPECT_FALSE(p->CanInstall());
  EXPECT_EQ(p->Logo, "/srv/plugins/acme/logo.svg");
  EXPECT_EQ(p->LogoDark, "");  // outside the plugin's folders
  EXPECT_EQ(p->ComposerIcon, "/srv/m/.agents/icon.png");
  EXPECT_EQ(p->LogoURLDark, "http://10.0.0.1/x.png");  // the address is judged when it is resolved
  EXPECT_EQ(p->ComposerIconURL, "");
  EXPECT_EQ(p->WebsiteLabel(), "acme.example/docs");
  // LogoDark and ComposerIconURL were emptied by the parse, so four of the six fields are left,
  // the dark address first.
  EXPECT_EQ(p->LogoSources(true),
            (std::vector<std::string>{"http://10.0.0.1/x.png", "/srv/plugins/acme/logo.svg",
                                      "https://cdn.example/acme.png", "/srv/m/.agents/icon.png"}));
  EXPECT_FALSE(ParseWorkspacePlugin(Json{{"id", "x"}}, market));
  EXPECT_FALSE(ParseWorkspacePlugin(Json{{"name", "x"}}, market));
  // Without any folder of its own, a plugin reads no server file.
  auto bare = ParseWorkspacePlugin(Json{{"id", "b"}, {"name", "b"}, {"interface", {{"logo", "/srv/b/logo.svg"}}}},
                                   Json{{"name", "remote"}});
  EXPECT_EQ(bare->Logo, "");
  EXPECT_TRUE(bare->LogoSources(false).empty());

  // CanInstall needs all three: the availability, a policy that allows it, and no disabled reason.
  // INSTALLED_BY_DEFAULT counts as allowing it.
  WorkspacePlugin can;
  can.Availability = "AVAILABLE";
  can.InstallPolicy = "INSTALLED_BY_DEFAULT";
  EXPECT_TRUE(can.CanInstall());
  can.DisabledReason = "policy";
  EXPECT_FALSE(can.CanInstall());
}

TEST(ReconcilePlugins, OnlyAFreshCatalogShowingTheWantedStateSettles) {
  WorkspaceIntegrations st;
  // The three maps share one key, the kind and the ID joined by a colon. The oauth entry is there
  // to show that plugins settle only plugin keys.
  st.UncertainIntegrations = {{"plugin:a", true}, {"plugin:b", true}, {"plugin:gone", true}, {"oauth:x", true}};
  st.IntegrationDesired = {{"plugin:a", "installed"}, {"plugin:b", "uninstalled"}, {"plugin:gone", "installed"}};
  st.IntegrationAttempts = {{"plugin:a", "nolt-1"}, {"plugin:b", "nolt-2"}, {"plugin:gone", "nolt-3"}};
  WorkspacePlugin a, b;
  a.ID = "a";
  a.Installed = false;
  b.ID = "b";
  b.Installed = false;
  st.Plugins.Items = {a, b};
  st.Plugins.Stale = true;
  st.ReconcilePlugins();
  EXPECT_EQ(st.UncertainIntegrations.size(), 4u);  // a stale catalog settles nothing
  st.Plugins.Stale = false;
  // Now b settles, since uninstalled is wanted and Installed is false. For a the catalog shows the
  // opposite of what is wanted, and gone is not listed at all, so both stay open.
  st.ReconcilePlugins();
  EXPECT_FALSE(st.UncertainIntegrations.contains("plugin:b"));
  EXPECT_FALSE(st.IntegrationAttempts.contains("plugin:b"));
  EXPECT_TRUE(st.UncertainIntegrations.contains("plugin:a"));
  EXPECT_TRUE(st.UncertainIntegrations.contains("plugin:gone"));
  // Only a changes, so the next call must settle it and leave the other open entries alone.
  st.Plugins.Items[0].Installed = true;
  st.ReconcilePlugins();
  EXPECT_FALSE(st.UncertainIntegrations.contains("plugin:a"));
  EXPECT_FALSE(st.IntegrationDesired.contains("plugin:a"));
  EXPECT_TRUE(st.UncertainIntegrations.contains("plugin:gone"));
  EXPECT_TRUE(st.UncertainIntegrations.contains("oauth:x"));
}

}  // namespace
}  // namespace nolt::core
