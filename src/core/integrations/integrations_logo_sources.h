// Which website and logo addresses of a catalog plugin the desktop accepts,
// and in which order its logos are tried. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::core {

// Longest address or server path taken from a plugin's manifest.
inline constexpr size_t kPluginAddressMaxBytes = 4096;

inline constexpr std::string_view kPluginNoWebsite = "Ссылка не указана";

// Whether the text holds a control character (U+0000-U+001F, U+007F-U+009F)
// or a direction mark or embedding. Invalid bytes are not unsafe.
bool HasUnsafeRune(std::string_view text);

// The http(s) address in normal form, or "" when refused: blank ends, user
// information, an empty host, a backslash or space in the host, another
// scheme, an unsafe character, more than 4 KiB.
std::string PluginWebsiteURL(std::string_view text);

// The text when it is a clean absolute server path ("/a/b", not "/", "//x",
// "/a/../b", "/a/", nothing with a backslash or an unsafe character), else "".
std::string PluginLocalAssetPath(std::string_view text);

// Whether path lies strictly below one of the folders. A folder counts only
// when it is itself a clean absolute path other than "/".
bool PluginPathInside(std::string_view path, const std::vector<std::string>& folders);

// The folder that holds a clean absolute file path ("/a/b/c.json" gives
// "/a/b"), or "" for a file at the root or a refused path.
std::string PluginParentFolder(std::string_view path);

// The short label of a website: host (with port) and escaped path without
// one trailing "/"; "Ссылка не указана" when the address is not accepted.
std::string PluginWebsiteLabel(std::string_view website);

// The logo fields of a plugin as the catalog gives them.
struct PluginLogoFields {
  std::string Logo, LogoDark, LogoURL, LogoURLDark, ComposerIcon, ComposerIconURL;
};

// The logo sources to try, in order: in the dark theme the dark file and dark
// address first; then the file, the address, the composer icon file and its
// address. Refused and repeated values are dropped; a server file is kept
// only when it lies inside one of the folders.
std::vector<std::string> PluginLogoSources(const PluginLogoFields& f, bool dark,
                                           const std::vector<std::string>& folders);

}  // namespace nolt::core
