#include "core/integrations/integrations_logo_sources.h"

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "remote/cloud/cloud_url.h"

namespace nolt::core {
namespace {

bool UnsafeRune(char32_t r) {
  return r <= 0x1F || (r >= 0x7F && r <= 0x9F) || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

// The host without its port and brackets (Go's URL.Hostname).
std::string_view HostName(std::string_view host) {
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    bool digits = true;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (digits && (host.front() != '[' || (colon > 0 && host[colon - 1] == ']'))) host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// Lexical cleaning of a slash-separated absolute path (Go's path.Clean).
std::string CleanAbsolute(std::string_view p) {
  std::vector<std::string_view> out;
  for (std::string_view part : Split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string clean;
  for (std::string_view part : out) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

// The address's normal form when the text passes the checks, else "".
std::string normalWebsite(std::string_view text) {
  if (text.empty() || text.size() > kPluginAddressMaxBytes || HasUnsafeRune(text)) return "";
  if (TrimSpace(text) != text) return "";
  Result<cloud::Url> u = cloud::ParseUrl(text);
  if (!u) return "";
  if (u->Scheme != "http" && u->Scheme != "https") return "";
  if (HostName(u->Host).empty()) return "";
  if (u->HasUser) return "";
  if (u->Host.find('\\') != std::string::npos || u->Host.find(' ') != std::string::npos) return "";
  return u->String();
}

}  // namespace

bool HasUnsafeRune(std::string_view text) {
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    if (r.size == 0) break;
    // An invalid byte decodes as U+FFFD of size 1, which is not unsafe.
    if (UnsafeRune(r.rune)) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

std::string PluginWebsiteURL(std::string_view text) {
  // Writing an address out may change it (escapes make it longer, a query
  // may end in a blank once an empty fragment is dropped): only a normal
  // form that passes the checks as it is counts, so that it is accepted again.
  std::string normal = normalWebsite(text);
  return !normal.empty() && normalWebsite(normal) == normal ? normal : std::string();
}

std::string PluginLocalAssetPath(std::string_view text) {
  if (text.size() > kPluginAddressMaxBytes || !text.starts_with("/") || text == "/" || text.starts_with("//") ||
      text.find('\\') != std::string_view::npos) {
    return "";
  }
  if (HasUnsafeRune(text)) return "";
  if (CleanAbsolute(text) != text) return "";
  return std::string(text);
}

bool PluginPathInside(std::string_view path, const std::vector<std::string>& folders) {
  if (PluginLocalAssetPath(path).empty()) return false;
  for (const std::string& folder : folders) {
    if (PluginLocalAssetPath(folder).empty()) continue;
    if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/') return true;
  }
  return false;
}

std::string PluginParentFolder(std::string_view path) {
  if (PluginLocalAssetPath(path).empty()) return "";
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string() : std::string(path.substr(0, slash));
}

std::string PluginWebsiteLabel(std::string_view website) {
  const std::string accepted = PluginWebsiteURL(website);
  Result<cloud::Url> u = accepted.empty() ? Result<cloud::Url>(Fail("")) : cloud::ParseUrl(accepted);
  if (!u || HostName(u->Host).empty()) return std::string(kPluginNoWebsite);
  // The escaped path alone: the URL without scheme, host, query and fragment.
  cloud::Url path_only;
  path_only.Path = u->Path;
  path_only.RawPath = u->RawPath;
  std::string path = path_only.String();
  if (path.ends_with("/")) path.pop_back();
  return u->Host + path;
}

std::vector<std::string> PluginLogoSources(const PluginLogoFields& f, bool dark,
                                           const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  auto add = [&out](std::string v) {
    if (v.empty()) return;
    for (const std::string& seen : out) {
      if (seen == v) return;
    }
    out.push_back(std::move(v));
  };
  auto file = [&folders](const std::string& v) {
    return PluginPathInside(v, folders) ? PluginLocalAssetPath(v) : std::string();
  };
  if (dark) {
    add(file(f.LogoDark));
    add(PluginWebsiteURL(f.LogoURLDark));
  }
  add(file(f.Logo));
  add(PluginWebsiteURL(f.LogoURL));
  add(file(f.ComposerIcon));
  add(PluginWebsiteURL(f.ComposerIconURL));
  return out;
}

}  // namespace nolt::core
