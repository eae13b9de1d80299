// Fuzz target for what plugin catalogs hand the desktop: SVG logos read by
// the strict XML check, and plugin list entries with their addresses and
// server paths.
//
// Input: one byte choosing the reader, then its text. The SVG check either
// refuses with its one text or accepts a document that opens with an svg
// element; a parsed plugin keeps only accepted web addresses and server files
// inside its own folders, and its logo sources repeat nothing; the normal
// form of an accepted address is accepted again as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "core/integrations/integrations_catalog.h"
#include "core/integrations/integrations_logo_sources.h"
#include "core/integrations/integrations_svg.h"
#include "fuzz_common.h"

namespace nolt::core {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) { fuzz::Die("plugin_manifests", what, detail); }

void CheckSVG(std::string_view data) {
  Status st = ValidatePluginSVG(data);
  if (!st && st.error().Message() != kPluginSVGRefused) Die("other refusal text", st.error().Message());
  if (st && data.find("svg") == std::string_view::npos) Die("accepted without an svg element", data);
}

void CheckPlugin(std::string_view text) {
  Result<Json> parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return;
  const Json& obj = *parsed;
  const Json* market = ObjAt(obj, "marketplace");
  std::optional<WorkspacePlugin> p = ParseWorkspacePlugin(obj, market != nullptr ? *market : Json::object());
  if (!p) return;
  const std::vector<std::string> folders = p->Folders();
  for (const std::string* file : {&p->Logo, &p->LogoDark, &p->ComposerIcon}) {
    if (!file->empty() && !PluginPathInside(*file, folders)) Die("file outside the plugin's folders", *file);
  }
  for (const std::string* web : {&p->WebsiteURL, &p->LogoURL, &p->LogoURLDark, &p->ComposerIconURL}) {
    if (!web->empty() && !(web->starts_with("http://") || web->starts_with("https://"))) Die("web address", *web);
  }
  for (bool dark : {false, true}) {
    std::vector<std::string> sources = p->LogoSources(dark);
    for (size_t i = 0; i < sources.size(); ++i) {
      for (size_t j = i + 1; j < sources.size(); ++j) {
        if (sources[i] == sources[j]) Die("repeated source", sources[i]);
      }
    }
  }
  (void)p->WebsiteLabel();
  (void)p->CanInstall();
  (void)ParseWorkspaceMcp(obj);
  (void)ParseWorkspaceApp(obj, ObjAt(obj, "installed"));
  (void)WorkspaceWebURL(StrAt(obj, "installUrl"));
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      nolt::core::CheckSVG(text);
      break;
    case 1:
      nolt::core::CheckPlugin(text);
      break;
    default: {
      // Address and path tests on raw text.
      // A normal form is accepted again, as itself.
      const std::string url = nolt::core::PluginWebsiteURL(text);
      if (!url.empty() && nolt::core::PluginWebsiteURL(url) != url) nolt::fuzz::Die("plugin_manifests", "normal form refused", url);
      const std::string web = nolt::core::WorkspaceWebURL(text);
      if (!web.empty() && nolt::core::WorkspaceWebURL(web) != web) nolt::fuzz::Die("plugin_manifests", "normal form refused", web);
      const std::string path = nolt::core::PluginLocalAssetPath(text);
      if (!path.empty() && path != text) nolt::fuzz::Die("plugin_manifests", "path changed", path);
      (void)nolt::core::PluginWebsiteLabel(text);
      break;
    }
  }
  return 0;
}
