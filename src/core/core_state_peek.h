// The settings of the state file, read ahead of the rest of the document.
#pragma once

#include <optional>
#include <string>

#include "core/core_state.h"

namespace nolt::core {

// The settings of the state file at path, for the window's first frame: the
// walk stops at the "settings" member. The defaults for a missing file or
// one without the member; none when the file cannot be read, is damaged
// before the member's end or names no servers before it (as every saved
// document does). The document itself is read by loadState.
std::optional<Settings> PeekSettings(const std::string& path);

}  // namespace nolt::core
