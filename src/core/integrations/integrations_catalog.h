// The three integration catalogs of a Codex dialogue (MCP servers, apps,
// plugins) as the app-server lists them, the pending integration actions,
// and the integration part of a dialogue's workspace state that holds them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace nolt::core {

inline constexpr std::string_view kPluginKeyPrefix = "plugin:";
inline constexpr std::string_view kOAuthKeyPrefix = "oauth:";

struct WorkspaceMcp {
  std::string Name;
  std::string AuthStatus;  // "unknown" when the server gave none
  std::string RuntimeStatus;
  std::string PluginID;
  std::string Origin;
  std::vector<std::string> Tools;  // sorted
  bool DiscoveryFailed = false;
};

struct WorkspaceApp {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string InstallURL;  // accepted https address or empty
  bool Accessible = false;
  bool Enabled = true;
  std::optional<bool> Callable;
};

struct WorkspacePlugin {
  std::string ID, Name, Title, Description;
  std::string Marketplace, MarketplacePath;
  std::string Availability, InstallPolicy, DisabledReason;
  // Accepted web addresses, and server files inside the plugin's folders.
  std::string WebsiteURL, Logo, LogoDark, LogoURL, LogoURLDark, ComposerIcon, ComposerIconURL;
  std::string SourcePath;  // the plugin's own folder on the server, when the catalog gives one
  bool Installed = false;
  bool Enabled = false;
  bool NeedsInterstitial = false;

  bool CanInstall() const;
  std::string WebsiteLabel() const;
  // The folders its logo files may be read from: its own and its marketplace's.
  std::vector<std::string> Folders() const;
  std::vector<std::string> LogoSources(bool dark) const;
};

template <class T>
struct WorkspaceCatalog {
  std::vector<T> Items;
  bool Loading = false;
  bool Unsupported = false;
  bool Stale = false;
  std::string Error;
  std::chrono::system_clock::time_point ObservedAt{};  // zero: never loaded
  int64_t Revision = 0;

  // Marks the items out of date and drops every running load.
  void Invalidate() {
    Stale = true;
    Loading = false;
    ++Revision;
  }
};

struct WorkspaceLogin {
  std::string Name;
  std::string ID;   // "loginId"; may be empty
  std::string URL;  // accepted https address
  std::string Status;  // "pending", "completed", "failed", "unknown"
};

// The integration part of a dialogue's workspace state. Guarded by Core::Mu.
struct WorkspaceIntegrations {
  int64_t Generation = -1;
  WorkspaceCatalog<WorkspaceMcp> Mcp;
  WorkspaceCatalog<WorkspaceApp> Apps;
  WorkspaceCatalog<WorkspacePlugin> Plugins;
  std::vector<std::string> MarketplaceErrors;
  std::map<std::string, WorkspaceLogin> Logins;
  std::map<std::string, Json> LoginCompletions;  // {"loginId", "success"}
  std::map<std::string, bool> IntegrationBusy;
  std::map<std::string, bool> UncertainIntegrations;
  std::map<std::string, std::string> IntegrationAttempts;
  std::map<std::string, std::string> IntegrationDesired;  // "installed" or "uninstalled"
  std::vector<WorkspaceApp> AppsNeedingAuth;

  // A new connection: pending logins become "unknown", the catalogs stale.
  void ConnectionChanged(int64_t generation);
  // Settles open plugin actions whose wanted state the fresh catalog shows.
  void ReconcilePlugins();
};

// An https address with a host and no user information, in normal form;
// "" otherwise.
std::string WorkspaceWebURL(std::string_view text);

std::optional<WorkspaceMcp> ParseWorkspaceMcp(const Json& obj);
std::optional<WorkspaceApp> ParseWorkspaceApp(const Json& app, const Json* installed);
std::optional<WorkspacePlugin> ParseWorkspacePlugin(const Json& plugin, const Json& marketplace);

}  // namespace nolt::core
