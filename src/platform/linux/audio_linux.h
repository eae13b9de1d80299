// The process's one SDL audio subsystem, shared by chimes, speech and capture.
#pragma once

#include "base/error.h"

namespace nolt::platform {

// Initialises SDL's audio subsystem once per process; later calls return the
// first result. The driver is chosen then (SDL_AUDIODRIVER). Any thread.
Status InitAudio();

// what + ": " + SDL's last error.
Error AudioError(const char* what);

}  // namespace nolt::platform
