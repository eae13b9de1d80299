/*
 * Looks up the user's roaming application data folder and returns it as UTF-8, or an error with
 * the system's text for hr.
 */
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/user_dirs.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {

Result<std::string> UserConfigDir() {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path != nullptr ? Narrow(path) : std::string();
  // The caller owns this buffer whatever hr says; freeing null does nothing.
  CoTaskMemFree(path);
  if (out.empty()) return Fail(SystemError("папка данных приложений", static_cast<unsigned long>(hr)));
  return out;
}

}  // namespace nolt::platform
