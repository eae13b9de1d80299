// Codex's integration methods on the test agent: a paged MCP server list
// ("mcpServerStatus/list"), apps ("app/list", "app/installed"), one plugin
// marketplace ("plugin/list", "plugin/read", "plugin/install",
// "plugin/uninstall", the plugin's logo through "fs/readFile"), the MCP
// reload and OAuth logins ("config/mcpServer/reload", "mcpServer/oauth/login").
#pragma once

#include "peer/peer_agent.h"

namespace nolt::testpeer {

inline constexpr const char* kDemoPluginFolder = "/srv/nolt/plugins/acme";
inline constexpr const char* kDemoMarketplacePath = "/srv/nolt/marketplace/marketplace.json";

// Installs the methods; other "fs/readFile" paths go to the handler installed before.
void InstallIntegrationsDemo(TestAgent& agent);

}  // namespace nolt::testpeer
