// The system's table of media types by file extension: /etc/mime.types on
// Linux, the "Content Type" of the extension's class in the registry on
// Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nolt::platform {

// The type the system gives ext (".pdf": a dot and lower-case letters), as
// the system spells it; none when it gives none. Any thread.
std::optional<std::string> SystemMimeType(std::string_view ext);

}  // namespace nolt::platform
