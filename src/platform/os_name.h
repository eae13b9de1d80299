// The system's name in the start line and the version ("linux", "windows").
#pragma once

#include <string_view>

namespace nolt::platform {

std::string_view OSName();

}  // namespace nolt::platform
