// Opening with the shell's "open" verb.
#include <windows.h>
#include <shellapi.h>

#include "platform/link_launcher.h"
#include "platform/windows/wide_windows.h"

namespace nolt {

Status OpenWithDefaultApp(const std::string& target) {
  const std::wstring file = platform::Wide(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Waits for the shell's hand-over (the call may come from a task without a
  // message loop); no error boxes of the shell's own.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return Fail(platform::LastError("не удалось открыть " + target));
  return Ok();
}

}  // namespace nolt
