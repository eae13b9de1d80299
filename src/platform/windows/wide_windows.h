// Text between the program's UTF-8 and the Windows API's UTF-16, and the
// system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::platform {

// Invalid UTF-8 becomes U+FFFD; the result holds no terminating zero.
std::wstring Wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// "what: <the system's message for code>" (code as from GetLastError).
Error SystemError(std::string_view what, unsigned long code);
// The same with GetLastError() at the call.
Error LastError(std::string_view what);

// The full path of the running executable.
Result<std::string> ExecutablePath();

}  // namespace nolt::platform
