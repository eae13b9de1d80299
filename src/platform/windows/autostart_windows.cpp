// Start at login through the value "Nolt" under the current user's Run key.
#include <windows.h>

#include "platform/autostart.h"
#include "platform/windows/wide_windows.h"

namespace nolt::autostart {

std::string Folder() { return std::string(kRunKey); }

std::string ExecValue(std::string_view executable) {
  // The quotes keep a path with spaces in one piece: C:\My Apps\a.exe becomes "C:\My Apps\a.exe"
  // --minimized.
  return "\"" + std::string(executable) + "\" --minimized";
}

bool EnabledIn(const std::string& folder) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, platform::Wide(folder).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  const std::wstring name = platform::Wide(kEntryName);
  // No buffer is passed, so just the value's presence and type are read. The command stored in it
  // is not compared with this program's path.
  const LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

Status SetIn(const std::string& folder, bool on, const std::string& executable) {
  HKEY key = nullptr;
  // The key is opened, never created.
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, platform::Wide(folder).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          &key);
  if (rc != ERROR_SUCCESS) return Fail(platform::SystemError("раздел автозапуска", static_cast<DWORD>(rc)));
  const std::wstring name = platform::Wide(kEntryName);
  if (on) {
    const std::wstring data = platform::Wide(ExecValue(executable));
    // The registry takes the size in bytes with the closing null included: 10 characters of two
    // bytes each are written as 22 bytes.
    rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, name.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;  // nothing was there
  }
  // Closed before rc is examined, so success and failure both release the key.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(platform::SystemError("автозапуск", static_cast<DWORD>(rc)));
  return Ok();
}

bool Enabled() { return EnabledIn(Folder()); }

Status Set(bool on) {
  // Switching off deletes the value by name and needs no program path, so it does not depend on
  // ExecutablePath succeeding.
  if (!on) return SetIn(Folder(), false, {});
  auto exe = platform::ExecutablePath();
  if (!exe) return Fail(exe.error());
  return SetIn(Folder(), true, *exe);
}

}  // namespace nolt::autostart
