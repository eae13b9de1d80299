#include "core/integrations/integrations_catalog.h"

#include <algorithm>

#include "core/integrations/integrations_logo_sources.h"
#include "remote/cloud/cloud_url.h"

namespace nolt::core {
namespace {

constexpr size_t kWebURLMaxBytes = 16'384;

std::string Text(const Json& obj, std::string_view key) { return obj.is_object() ? StrAt(obj, key) : std::string(); }
bool True(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}
std::optional<bool> Boolean(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The address's normal form when it passes the checks, else "".
std::string normalWebURL(std::string_view text) {
  if (text.size() > kWebURLMaxBytes) return "";
  Result<cloud::Url> u = cloud::ParseUrl(text);
  if (!u || u->Scheme != "https" || u->HasUser) return "";
  std::string_view host = u->Host;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]") return "";
  return u->String();
}

}  // namespace

std::string WorkspaceWebURL(std::string_view text) {
  // Only a normal form that passes the checks as it is (escapes make it
  // longer) counts, so that it is accepted again.
  std::string normal = normalWebURL(text);
  return !normal.empty() && normalWebURL(normal) == normal ? normal : std::string();
}

std::optional<WorkspaceMcp> ParseWorkspaceMcp(const Json& obj) {
  WorkspaceMcp m;
  m.Name = Text(obj, "name");
  if (m.Name.empty()) return std::nullopt;
  m.AuthStatus = Text(obj, "authStatus");
  if (m.AuthStatus.empty()) m.AuthStatus = "unknown";
  m.RuntimeStatus = Text(obj, "runtimeStatus");
  m.PluginID = Text(obj, "pluginId");
  m.Origin = Text(obj, "httpOrigin");
  if (const Json* tools = ObjAt(obj, "tools"); tools != nullptr && tools->is_object()) {
    for (auto it = tools->begin(); it != tools->end(); ++it) m.Tools.push_back(it.key());
    std::sort(m.Tools.begin(), m.Tools.end());
  }
  auto err = obj.find("toolsError");
  m.DiscoveryFailed = err != obj.end() && !err->is_null();
  return m;
}

std::optional<WorkspaceApp> ParseWorkspaceApp(const Json& app, const Json* installed) {
  WorkspaceApp a;
  a.ID = Text(app, "id");
  if (a.ID.empty()) return std::nullopt;
  a.Name = Text(app, "name");
  if (a.Name.empty()) a.Name = a.ID;
  a.Description = Text(app, "description");
  a.InstallURL = WorkspaceWebURL(Text(app, "installUrl"));
  a.Accessible = True(app, "isAccessible");
  if (std::optional<bool> on = installed != nullptr ? Boolean(*installed, "enabled") : std::nullopt) {
    a.Enabled = *on;
  } else if (std::optional<bool> own = Boolean(app, "isEnabled")) {
    a.Enabled = *own;
  }
  if (installed != nullptr) a.Callable = Boolean(*installed, "callable");
  return a;
}

std::optional<WorkspacePlugin> ParseWorkspacePlugin(const Json& plugin, const Json& marketplace) {
  WorkspacePlugin p;
  p.ID = Text(plugin, "id");
  p.Name = Text(plugin, "name");
  if (p.ID.empty() || p.Name.empty()) return std::nullopt;
  static const Json kNone = Json::object();
  const Json* ui = ObjAt(plugin, "interface");
  const Json& face = ui != nullptr && ui->is_object() ? *ui : kNone;
  p.Title = Text(face, "displayName");
  if (p.Title.empty()) p.Title = p.Name;
  p.Description = Text(face, "shortDescription");
  p.Marketplace = Text(marketplace, "name");
  p.MarketplacePath = Text(marketplace, "path");
  p.Availability = Text(plugin, "availability");
  if (p.Availability.empty()) p.Availability = "AVAILABLE";
  p.InstallPolicy = Text(plugin, "installPolicy");
  if (p.InstallPolicy.empty()) p.InstallPolicy = "NOT_AVAILABLE";
  p.DisabledReason = Text(plugin, "disabledReason");
  if (const Json* source = ObjAt(plugin, "source"); source != nullptr && source->is_object()) {
    p.SourcePath = PluginLocalAssetPath(Text(*source, "path"));
  }
  // A manifest names files anywhere on the server; only those inside the
  // plugin's own folders are kept.
  const std::vector<std::string> folders = p.Folders();
  auto file = [&](std::string_view key) {
    const std::string path = PluginLocalAssetPath(Text(face, key));
    return PluginPathInside(path, folders) ? path : std::string();
  };
  p.WebsiteURL = PluginWebsiteURL(Text(face, "websiteUrl"));
  p.Logo = file("logo");
  p.LogoDark = file("logoDark");
  p.LogoURL = PluginWebsiteURL(Text(face, "logoUrl"));
  p.LogoURLDark = PluginWebsiteURL(Text(face, "logoUrlDark"));
  p.ComposerIcon = file("composerIcon");
  p.ComposerIconURL = PluginWebsiteURL(Text(face, "composerIconUrl"));
  p.Installed = True(plugin, "installed");
  p.Enabled = True(plugin, "enabled");
  p.NeedsInterstitial = True(plugin, "mustShowInstallationInterstitial");
  return p;
}

bool WorkspacePlugin::CanInstall() const {
  return !Installed && Availability == "AVAILABLE" &&
         (InstallPolicy == "AVAILABLE" || InstallPolicy == "INSTALLED_BY_DEFAULT") && DisabledReason.empty();
}

std::string WorkspacePlugin::WebsiteLabel() const { return PluginWebsiteLabel(WebsiteURL); }

std::vector<std::string> WorkspacePlugin::Folders() const {
  std::vector<std::string> out;
  if (!SourcePath.empty()) out.push_back(SourcePath);
  if (std::string market = PluginParentFolder(MarketplacePath); !market.empty()) out.push_back(market);
  return out;
}

std::vector<std::string> WorkspacePlugin::LogoSources(bool dark) const {
  return PluginLogoSources(PluginLogoFields{Logo, LogoDark, LogoURL, LogoURLDark, ComposerIcon, ComposerIconURL}, dark,
                           Folders());
}

void WorkspaceIntegrations::ConnectionChanged(int64_t generation) {
  if (generation == Generation) return;
  Generation = generation;
  for (auto& [name, login] : Logins) {
    if (login.Status == "pending") login.Status = "unknown";
  }
  Mcp.Invalidate();
  Apps.Invalidate();
  Plugins.Invalidate();
}

void WorkspaceIntegrations::ReconcilePlugins() {
  if (Plugins.Stale || Plugins.Loading) return;
  for (auto it = UncertainIntegrations.begin(); it != UncertainIntegrations.end();) {
    const std::string key = it->first;
    ++it;
    if (!std::string_view(key).starts_with(kPluginKeyPrefix)) continue;
    const std::string id = key.substr(kPluginKeyPrefix.size());
    const std::string desired = IntegrationDesired.contains(key) ? IntegrationDesired[key] : std::string();
    for (const WorkspacePlugin& p : Plugins.Items) {
      if (p.ID != id) continue;
      if ((desired == "installed" && p.Installed) || (desired == "uninstalled" && !p.Installed)) {
        UncertainIntegrations.erase(key);
        IntegrationAttempts.erase(key);
        IntegrationDesired.erase(key);
      }
      break;
    }
  }
}

}  // namespace nolt::core
