// The page a layout is shown in: an outer page holding one sandboxed frame
// whose document is the layout with a fixed content-security policy, the
// program's theme and two small scripts; and the rules deciding which
// requests of such a page may proceed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::preview {

inline constexpr size_t kLayoutMaxBytes = 1048576;
// The origin of the program's own files in a page; the name never resolves.
inline constexpr std::string_view kPrivateOrigin = "https://nolt-preview.invalid";

// The public origins a layout may load from: package CDNs and web-font
// services, each "https://" and a lower-case host.
const std::set<std::string, std::less<>>& AllowList();

// Whether a request of a layout page may proceed: data: and blob: URLs,
// about:blank and about:srcdoc, and https URLs on the allow-list (port 443
// at most written out, no user information).
bool AllowedResource(std::string_view url);

// A built layout page and the scripts it may load from the allow-list: the
// exact URLs of the layout's script elements that carry an integrity value.
struct LayoutPage {
  std::string html;
  std::set<std::string, std::less<>> pinnedScripts;
};

// Wraps a layout for the engine; light chooses the light colours. A layout
// over 1 MiB or not UTF-8 is refused.
Result<LayoutPage> Document(std::string_view layout, bool light);

// The decision for one paused request of a layout page, given the
// browser's resource type ("Script", "Stylesheet", "Image", …): a script
// from the allow-list only when pinned, everything else by AllowedResource.
bool AllowedLayoutRequest(std::string_view url, std::string_view resource_type, const LayoutPage& page);

// What the program serves a layout page from the private origin (the icon
// library): body and content type; none for anything else.
struct Resource {
  std::string_view body;
  std::string type;
};
std::optional<Resource> LayoutResource(std::string_view url);

// The source expression a URL is listed under in a policy; empty when the
// URL cannot be listed safely (a query, a fragment, a quote or a separator).
std::string PolicySource(std::string_view url);

}  // namespace nolt::preview
