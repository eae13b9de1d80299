// The user's own folders.
#pragma once

#include <string>

#include "base/error.h"

namespace nolt::platform {

// The user's configuration folder: $XDG_CONFIG_HOME (absolute), else
// ~/.config; on Windows the roaming application data folder.
Result<std::string> UserConfigDir();

}  // namespace nolt::platform
