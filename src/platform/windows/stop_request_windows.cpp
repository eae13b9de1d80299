#include <windows.h>

#include <atomic>

#include "platform/stop_request.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// Auto-reset: one wait takes what arrived before it.
std::atomic<HANDLE> g_stop{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  const HANDLE stop = g_stop.load();
  if (stop == nullptr) return FALSE;
  SetEvent(stop);
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: it stays here,
      // and the main thread's own exit ends the process once it has stopped
      // (or the system does, at its time-out).
      Sleep(INFINITE);
      return TRUE;
    default:
      return TRUE;
  }
}

}  // namespace

Status HoldStopRequests() {
  if (g_stop.load() != nullptr) return Ok();
  const HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stop == nullptr) return Fail(LastError("событие остановки"));
  g_stop.store(stop);
  // A process started in a new process group has Ctrl+C turned off; it is
  // a stop request here too.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return Fail(LastError("обработчик консоли"));
  return Ok();
}

void WaitForStopRequest() {
  const HANDLE stop = g_stop.load();
  if (stop != nullptr) WaitForSingleObject(stop, INFINITE);
}

// What the console handler does: a console event would reach every process
// of the console, not this one alone.
Status RequestStop() {
  const HANDLE stop = g_stop.load();
  if (stop == nullptr) return Fail("остановка: запросы не удерживаются");
  if (!SetEvent(stop)) return Fail(LastError("событие остановки"));
  return Ok();
}

}  // namespace nolt::platform
