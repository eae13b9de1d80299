// The system's short name, "linux" or "windows": the start line, the version
// and what local access reports.
#pragma once

#include <string_view>

namespace nolt::platform {

std::string_view OSName();

}  // namespace nolt::platform
