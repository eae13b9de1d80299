// The reminders screen: its form and per-card records, the rules the screen
// applies to the core's reminders (tabs, server lines, the form's check and
// content signature), and its entry points. The list and form views are in
// ui_reminders_pane.cpp and ui_reminders_form.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/reminders/reminders.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::core {
class Core;
}

namespace nolt::ui {

class App;

inline constexpr std::string_view kRemindersTitle = "Напоминания";
inline constexpr std::string_view kReminderFormInvalid =
    "Введите текст (до 300 символов), сервер и будущее время в формате ДД.ММ.ГГГГ ЧЧ:ММ.";
// Longest reminder text, in code points.
inline constexpr size_t kReminderTextMax = 300;

// One card's controls and the operation identifier of its cancel.
struct ReminderRow {
  Clickable more, edit, cancel;
  std::string operation;  // made on the first cancel, reused by every later one
};

// The open form.
struct ReminderForm {
  core::Reminder value;  // as opened, apart from the operation identifier
  Editor text, date, clock;
  Clickable server, thread;
  bool serverOpen = false, threadOpen = false;
  std::map<std::string, Clickable> choices;  // "server:" + id, "thread:" + id, "thread:" for none
  std::string payload;  // content signature of the last save attempt
};

// [SECTION] Rules (no window, no lock of their own)

// The reminder key: server id, NUL, reminder id.
std::string reminderKey(const std::string& server_id, const std::string& reminder_id);
// The reminders of a tab: upcoming are "pending" in the given order; fired
// are all others, latest due first (stable).
std::vector<core::Reminder> reminderTab(const std::vector<core::Reminder>& all, bool history);
// The form's content read into a copy of value with DueAt set; none unless
// the text (trimmed) has 1 to 300 code points without line feed, carriage
// return or tab, the date and time read and lie strictly after now, and a
// server is chosen.
std::optional<core::Reminder> checkReminderForm(const core::Reminder& value, std::string_view text,
                                                std::string_view date, std::string_view time, int64_t now);
// "%s/%s/%s/%d/%d": server, text, thread, due time, offset.
std::string reminderSignature(const core::Reminder& r);
// The PC's UTC offset in minutes at a moment.
int64_t localOffsetMinutes(int64_t unix_seconds);

// Caller holds Core::Mu for reading.
// One line per configured server that is offline, or online with a recorded
// reminder error.
std::vector<std::string> reminderServerLines(const core::Core& c);
// The card's subtitle: the dialogue's title and " · " when it is live, the
// server's name, and " · Отменено" for a cancelled one.
std::string reminderSubtitle(const core::Core& c, const core::Reminder& r);

// [SECTION] Entry points

// The core's opener: records the reminder for the main area and shows the
// window. Any thread (the toast's task).
void ShowReminder(App& a, const std::string& server_id, const std::string& reminder_id);
// Gives the core the interface's reminder opener, and the sidebar its count
// of upcoming reminders (unless set).
void WireReminders(App& a);

// UI thread; the frame holds Core::Mu for reading.
Dims reminderCard(App& a, Ctx& ctx, bool busy, const core::Reminder& r);
Dims reminderFormPane(App& a, Ctx& ctx, bool busy, const std::string& err);
// Opens the form for a new reminder (none) or for a copy of r.
void newReminder(App& a, Ctx& ctx, const core::Reminder* r);
// Checks the form and starts its save.
void saveReminderForm(App& a, Ctx& ctx);
// Starts the cancel of a card's reminder.
void cancelReminder(App& a, ReminderRow& row, const core::Reminder& r);

}  // namespace nolt::ui
