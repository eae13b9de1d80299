/*
 * Finds the per-user settings folder from the environment: a non-empty $XDG_CONFIG_HOME must be
 * absolute and is taken as is, otherwise .config under $HOME.
 */
#include <cstdlib>

#include "platform/user_dirs.h"

namespace nolt::platform {

Result<std::string> UserConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return Fail(Error::New("path in $XDG_CONFIG_HOME is relative"));
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Fail(Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  std::string config = home;
  // "/home/a" and "/home/a/" both give "/home/a/.config".
  if (config.back() != '/') config.push_back('/');
  return config + ".config";
}

}  // namespace nolt::platform
