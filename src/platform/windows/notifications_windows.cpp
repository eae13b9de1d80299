// Toasts raised by a hidden Windows PowerShell; each call waits for its process.
#include "base/text/strings.h"
#include "platform/notifications.h"
#include "platform/windows/process_windows.h"

namespace nolt::notify {
namespace {

// Runs a script; the process's output when it ended with 0, else an error.
Result<std::string> runScript(const std::string& powershell, const std::string& script, bool collect) {
  auto r = platform::RunHidden(powershell,
                               {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", script},
                               collect);
  if (!r) return Fail(r.error());
  if (r->exit_code != 0) return Fail("powershell: код выхода " + std::to_string(r->exit_code));
  return std::move(r->output);
}

void sendWith(const std::string& powershell, ToastKind kind, std::string_view title, std::string_view body) {
  (void)runScript(powershell, ToastScript(ToastDocument(kind, title, body)), false);  // silent on failure
}

}  // namespace

void Notifier::Notify(std::string_view title, std::string_view body) {
  sendWith(PowerShell, ToastKind::kPlain, title, body);
}

void Notifier::NotifyQuiet(std::string_view title, std::string_view body) {
  sendWith(PowerShell, ToastKind::kQuiet, title, body);
}

void Notifier::NotifyUrgent(std::string_view title, std::string_view body) {
  sendWith(PowerShell, ToastKind::kUrgent, title, body);
}

void Notifier::NotifyReminder(std::string_view title, std::string_view body, std::function<void()> on_click) {
  auto out = runScript(PowerShell, ReminderScript(ToastDocument(ToastKind::kReminder, title, body)), true);
  if (out && TrimSpace(*out) == "open" && on_click) on_click();
}

}  // namespace nolt::notify
