/*
 * Answers who and where the user is on Windows; a failed lookup gives an empty string, not an
 * error.
 */
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <lmcons.h>
#include <shlobj.h>

#include <cstdlib>

#include "platform/user_home.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {

std::string HostName() {
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
  // On success n leaves out the terminating zero, unlike GetUserNameW below.
  return Narrow(std::wstring_view(buf, n));
}

std::string UserName() {
  wchar_t buf[UNLEN + 1];
  DWORD n = UNLEN + 1;
  if (!GetUserNameW(buf, &n) || n == 0) return {};
  return Narrow(std::wstring_view(buf, n - 1));  // n counts the terminating zero
}

std::string HomeFolder() {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path != nullptr ? Narrow(path) : std::string();
  CoTaskMemFree(path);
  // The environment is asked only when the shell gives no path.
  if (out.empty()) {
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE")) out = Narrow(profile);
  }
  return out;
}

// Being false, it keeps the preview engine from adding --no-sandbox here.
bool IsSuperuser() { return false; }

}  // namespace nolt::platform
