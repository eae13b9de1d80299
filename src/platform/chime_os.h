// What each platform's body gives the chimes.
#pragma once

#include <string>

#include "base/error.h"

namespace nolt::chime {

// Plays a WAV file on the sound device and returns when it has finished.
// Called by one chime at a time.
Status playWAV(const std::string& wav);

}  // namespace nolt::chime
