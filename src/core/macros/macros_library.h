// The library part of the state document and its size check.
#pragma once

#include "core/core_state.h"

namespace nolt::core {

// Whether the library of doc ("readAt", "readVersions", "readTurnIds",
// "readUnread" and the macros) fits in 8 MiB of compact JSON.
bool validLibrarySize(const State& doc);

}  // namespace nolt::core
