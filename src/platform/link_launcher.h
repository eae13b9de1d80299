// Opening an address or a local file with the user's default application.
#pragma once

#include <string>

#include "base/error.h"

namespace nolt {

// Hands target to the desktop's opener (xdg-open on Linux, started without a
// shell, the target one argument of its own) and waits for it. Fails when it
// cannot be started or exits with another status than 0.
Status OpenWithDefaultApp(const std::string& target);

}  // namespace nolt
