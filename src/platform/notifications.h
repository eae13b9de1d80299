// Toast notifications and chimes: the notifier interfaces the core is given,
// and the desktop's notifier that meets them all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/chime.h"

namespace nolt {

// An ordinary toast. May take seconds: call it on a task of its own.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void Notify(std::string_view title, std::string_view body) = 0;
};

// Optional: a toast without a sound of its own (a chime plays with it).
class QuietNotifier {
 public:
  virtual ~QuietNotifier() = default;
  virtual void NotifyQuiet(std::string_view title, std::string_view body) = 0;
};

// Optional: an urgent toast that stays until the user acts (limit alerts).
class urgentNotifier {
 public:
  virtual ~urgentNotifier() = default;
  virtual void NotifyUrgent(std::string_view title, std::string_view body) = 0;
};

// Optional: a reminder toast; on_click runs on the calling task when the user
// clicks the toast itself. Blocks until the user acts or a day passes.
class reminderNotifier {
 public:
  virtual ~reminderNotifier() = default;
  virtual void NotifyReminder(std::string_view title, std::string_view body,
                              std::function<void()> on_click) = 0;
};

// Optional: a synthesised chime, "done" or "request". Returns at once; safe
// under the core's lock.
class Chimer {
 public:
  virtual ~Chimer() = default;
  virtual void Chime(std::string_view kind) = 0;
};

namespace notify {

// The desktop notifier: freedesktop notifications over the session bus.
// Failures are silent: a toast that cannot be shown is skipped. Each call uses
// a bus connection of its own, so calls may run at once from any tasks.
class Notifier final : public nolt::Notifier,
                       public QuietNotifier,
                       public urgentNotifier,
                       public reminderNotifier,
                       public Chimer {
 public:
  explicit Notifier(std::string app_name) : AppName(std::move(app_name)) {}

  void Notify(std::string_view title, std::string_view body) override;
  void NotifyQuiet(std::string_view title, std::string_view body) override;
  void NotifyUrgent(std::string_view title, std::string_view body) override;
  void NotifyReminder(std::string_view title, std::string_view body,
                      std::function<void()> on_click) override;
  // "done" plays the done chime, any other kind the request chime.
  void Chime(std::string_view kind) override;

  std::string AppName;  // sent as the notification's application name
  // The bus to use; empty: the user's session bus.
  std::string BusAddress;
  // Windows: the PowerShell that raises the toasts (tests name a stand-in).
  std::string PowerShell = "powershell";
  // Plays a chime; empty: the program's chimes (chime::Play).
  std::function<void(chime::Kind)> PlayChime;
};

// The toast kinds and how each is raised.
enum class ToastKind { kPlain, kQuiet, kUrgent, kReminder };

// A text made safe for a notification: invalid UTF-8 and characters that
// markup cannot carry become U+FFFD.
std::string CleanText(std::string_view text);
// The body as markup text (& < > as entities), for servers that read markup
// in bodies.
std::string EscapeMarkup(std::string_view text);

// Windows toasts. A text as XML character data: CleanText, then & < > " '
// tab, line feed and carriage return as character references.
std::string EscapeToastText(std::string_view text);
// The toast's XML document: the generic template with the title and body;
// quiet toasts silent, urgent ones with the reminder sound, urgent and
// reminder toasts in the reminder scenario with a button "Закрыть".
std::string ToastDocument(ToastKind kind, std::string_view title, std::string_view body);
// The PowerShell command that shows a document's toast.
std::string ToastScript(std::string_view document);
// The same for a reminder: waits up to a day for the user and writes "open"
// when the toast itself was clicked.
std::string ReminderScript(std::string_view document);

}  // namespace notify
}  // namespace nolt
