// The "Content Type" value of HKEY_CLASSES_ROOT\<ext>: the machine's classes
// merged with the user's.
#include <windows.h>

#include "platform/mime_types.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {

std::optional<std::string> SystemMimeType(std::string_view ext) {
  // A class name is one key: no separator, and short.
  if (ext.size() < 2 || ext.size() > 64 || ext.front() != '.' || ext.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  wchar_t value[256];
  DWORD size = sizeof value;
  const LONG rc = RegGetValueW(HKEY_CLASSES_ROOT, Wide(ext).c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value,
                               &size);
  if (rc != ERROR_SUCCESS || size < 2 * sizeof(wchar_t)) return std::nullopt;  // missing, too long or empty
  return Narrow(std::wstring_view(value, size / sizeof(wchar_t) - 1));
}

}  // namespace nolt::platform
