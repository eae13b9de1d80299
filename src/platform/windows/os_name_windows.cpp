#include "platform/os_name.h"

namespace nolt::platform {

std::string_view OSName() { return "windows"; }

}  // namespace nolt::platform
