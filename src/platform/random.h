// Cryptographically strong random bytes from the system.
#pragma once

#include <span>

#include "base/error.h"

namespace nolt::platform {

// Fills out whole, or fails when the system has no usable random source.
Status FillRandom(std::span<unsigned char> out);

}  // namespace nolt::platform
