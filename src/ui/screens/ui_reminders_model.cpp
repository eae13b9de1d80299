// The reminders screen's rules over the core's reminders and its entry
// points: the toast's opener, the hand-over to the main area and the reload
// of every server's list.
#include <algorithm>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "platform/local_time.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/ui_app.h"

namespace nolt::ui {

// Applies the screen's rules to the core's reminders and joins the core to the interface. The rule
// functions work on what they are given and take no lock, so the caller must keep the core's state
// still while they walk servers, hosts and threads. ShowReminder and refreshReminders lock for
// themselves. A toast comes in through the opener set by WireReminders, which leaves a key in
// openTarget under the app's mutex and then wakes the window.
std::string reminderKey(const std::string& server_id, const std::string& reminder_id) {
  return server_id + std::string(1, '\0') + reminder_id;
}

std::vector<core::Reminder> reminderTab(const std::vector<core::Reminder>& all, bool history) {
  std::vector<core::Reminder> out;
  for (const core::Reminder& r : all) {
    // With history false this keeps the pending reminders, with history true everything else, so a
    // cancelled reminder lands in the history tab and none appears in both.
    if ((r.Status == core::kReminderPending) != history) out.push_back(r);
  }
  if (history) {
    std::stable_sort(out.begin(), out.end(),
                     [](const core::Reminder& a, const core::Reminder& b) { return a.DueAt > b.DueAt; });
  }
  return out;
}

std::optional<core::Reminder> checkReminderForm(const core::Reminder& value, std::string_view text,
                                                std::string_view date, std::string_view time, int64_t now) {
  core::Reminder out = value;
  out.Text = std::string(TrimSpace(text));
  // The typed date and time are read with the offset stored in the reminder, not with the PC's
  // current one.
  const auto due = core::ParseReminderTime(TrimSpace(date), TrimSpace(time), value.OffsetMinutes);
  if (!due || *due <= now) return std::nullopt;
  const size_t n = RuneCount(out.Text);
  if (n < 1 || n > kReminderTextMax) return std::nullopt;
  if (out.Text.find_first_of("\n\r\t") != std::string::npos) return std::nullopt;
  if (out.ServerID.empty()) return std::nullopt;
  out.DueAt = *due;
  return out;
}

std::string reminderSignature(const core::Reminder& r) {
  return r.ServerID + "/" + r.Text + "/" + r.ThreadID + "/" + std::to_string(r.DueAt) + "/" +
         std::to_string(r.OffsetMinutes);
}

int64_t localOffsetMinutes(int64_t unix_seconds) {
  const time_t t = time_t(unix_seconds);
  // Whole minutes: an offset of 10800 seconds gives 180.
  return platform::LocalOffsetSeconds(t) / 60;
}

std::vector<std::string> reminderServerLines(const core::Core& c) {
  std::vector<std::string> out;
  for (const core::Server& s : c.state.Servers) {
    auto host = c.hosts.find(s.ID);
    const bool online = host != c.hosts.end() && host->second->Status == core::HostOnline;
    // Being offline wins over a recorded error, so a server adds at most one line.
    if (!online) {
      out.push_back(s.Name + ": нет связи. Показан сохранённый список.");
    } else if (auto err = c.reminderErrors.find(s.ID); err != c.reminderErrors.end()) {
      out.push_back(s.Name + ": " + err->second);
    }
  }
  return out;
}

std::string reminderSubtitle(const core::Core& c, const core::Reminder& r) {
  std::string out;
  for (const core::Server& s : c.state.Servers) {
    if (s.ID == r.ServerID) out = s.Name;
  }
  if (!r.ThreadID.empty()) {
    if (auto it = c.Threads.find(r.ThreadKey()); it != c.Threads.end()) out = it->second.Title() + " · " + out;
  }
  if (r.Status == core::kReminderCancelled) out += " · Отменено";
  return out;
}

void ShowReminder(App& a, const std::string& server_id, const std::string& reminder_id) {
  {
    // The lock ends with this block, so Show and Invalidate run without the app's mutex.
    std::lock_guard lock(a.mu);
    a.reminders.openTarget = reminderKey(server_id, reminder_id);
  }
  a.Show();
  a.Invalidate();
}

void WireReminders(App& a) {
  a.core.SetReminderOpener(
      [&a](const std::string& server_id, const std::string& reminder_id) { ShowReminder(a, server_id, reminder_id); });
  SidebarHooks& side = sideOf(a).hooks;
  if (!side.pendingReminders) {
    side.pendingReminders = [&a] {
      size_t n = 0;
      for (const core::Reminder& r : a.core.Reminders()) n += r.Status == core::kReminderPending ? 1 : 0;
      return n;
    };
  }
}

void refreshReminders(App& a) {
  std::vector<std::string> ids;
  {
    // The ids are copied out so that no lock on the core is held during the calls below, which may
    // wait on a server. Each result is dropped, so one failing server doesn't stop the rest.
    std::shared_lock lock(a.core.Mu);
    for (const core::Server& s : a.core.state.Servers) ids.push_back(s.ID);
  }
  for (const std::string& id : ids) (void)a.core.reminderCall(id, core::kMethodRemindersList, Json::object());
}

}  // namespace nolt::ui
