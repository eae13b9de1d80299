// The core's reminder operations: the three agent methods through one call
// wrapper, the revision rule that decides whether a received list replaces
// the stored one, the notice marks of fired reminders and their toasts.
#include <mutex>
#include <shared_mutex>

#include "base/task.h"
#include "core/core.h"
#include "core/reminders/reminders.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Whole seconds since the clock's epoch, the unit in which a reminder's FiredAt is compared below.
int64_t unixNow(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace

// Reads state without taking Mu, so the caller has to hold it. Walking state.Servers rather than
// the stored map leaves out lists whose server is no longer there.
std::vector<Reminder> Core::Reminders() const {
  std::vector<Reminder> out;
  for (const Server& s : state.Servers) {
    auto it = state.Reminders.find(s.ID);
    if (it == state.Reminders.end()) continue;
    for (Reminder r : ReminderSnapshotOf(it->second).Reminders) {
      // Set before ThreadKey() is asked: applyRemindersLocked fills ServerID only in its notice
      // copies, not in the list it stores.
      r.ServerID = s.ID;
      if (!r.ThreadID.empty() && ThreadProjectExcluded(r.ThreadKey())) continue;
      out.push_back(std::move(r));
    }
  }
  SortReminders(out);
  return out;
}

// Toasts read this cell when clicked, so a new opener also serves toasts already on screen.
void Core::SetReminderOpener(ReminderOpener open) {
  std::lock_guard lock(reminderOpen->mu);
  reminderOpen->open = std::move(open);
}

// The status is dropped, but a refused call or unreadable list still leaves its text in
// reminderErrors.
void Core::LoadReminders(const std::string& server_id) {
  (void)reminderCall(server_id, kMethodRemindersList, Json::object());
}

Status Core::SaveReminder(const Reminder& r) {
  Json params = Json::object();
  params["id"] = r.ID;
  params["text"] = r.Text;
  params["threadId"] = r.ThreadID;
  params["dueAt"] = r.DueAt;
  params["offsetMinutes"] = r.OffsetMinutes;
  params["revision"] = r.Revision;
  params["operationId"] = r.OperationID;
  return reminderCall(r.ServerID, kMethodRemindersPut, params);
}

Status Core::reminderCall(const std::string& server_id, std::string_view method, const Json& params) {
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return Fail(std::string(kReminderNoServer));
    host = it->second;
  }
  // Held until return, so a host's reminder calls run one at a time. Mu is taken inside it and
  // never held across the call itself.
  std::lock_guard serial(*host->reminderSync);
  auto link = client(server_id);
  if (!link) return Fail(std::string(kReminderOffline));

  auto reply = callUnlessRefused(server_id, link->client, method, RawJson::Of(params), kReminderCallTimeout);
  std::optional<ReminderSnapshot> snapshot;
  if (reply) snapshot = DecodeReminderSnapshot(reply->bytes());

  // Needs Mu. The call ran without it, so the host may have been removed or reconnected meanwhile;
  // such a reply must not touch state.
  auto sameLocked = [&] {
    auto it = hosts.find(server_id);
    return it != hosts.end() && it->second == host && host->client == link->client &&
           host->Generation == link->generation;
  };
  if (snapshot) {
    // No value means the list was refused as older; an empty vector means it was stored with
    // nothing to announce.
    std::optional<std::vector<Reminder>> notices;
    {
      std::unique_lock lock(Mu);
      if (!sameLocked()) return Fail(std::string(kReminderLinkChanged));
      notices = applyRemindersLocked(server_id, snapshot->Revision, std::move(snapshot->Reminders));
    }
    // An older list than the stored one says nothing about this change.
    if (!notices) return Fail(std::string(kReminderStaleList));
    notifyReminders(*notices);
    return Ok();
  }
  {
    std::unique_lock lock(Mu);
    // A failure on a replaced connection is still returned, but not recorded against the new one.
    if (sameLocked()) {
      const bool lacks = !reply && IsUnsupported(reply.error());
      reminderErrors[server_id] = std::string(lacks ? kReminderUnsupported : kReminderLoadError);
      changed(false);
    }
  }
  if (!reply) return Fail(reply.error());
  return Fail(std::string(kReminderBadList));
}

std::optional<std::vector<Reminder>> Core::applyRemindersLocked(const std::string& server_id, int64_t revision,
                                                                std::vector<Reminder> list) {
  Mu.AssertWriteHeld();
  if (auto it = state.Reminders.find(server_id); it != state.Reminders.end()) {
    // Equal revisions pass: with 7 stored, a reply at 6 is refused, while another 7 is applied
    // again.
    if (revision < ReminderSnapshotOf(it->second).Revision) return std::nullopt;
  }
  const int64_t now = unixNow(*clock_);
  std::vector<Reminder> notices;
  // Saved only when the list or the notices differ from those stored.
  bool save = false;
  for (const Reminder& r : list) {
    if (r.Status != kReminderFired) continue;
    Reminder copy = r;
    copy.ServerID = server_id;
    const std::string key = copy.NoticeKey();
    if (state.ReminderNotified.contains(key)) continue;
    // Marked before the age check, so a reminder that fired too long ago, or has no FiredAt, is
    // silenced for good instead of being looked at on every list.
    state.ReminderNotified[key] = true;
    save = true;
    if (r.FiredAt != 0 && now - r.FiredAt <= kReminderNoticeWindow) notices.push_back(std::move(copy));
  }
  Json snapshot = ReminderSnapshotJson(ReminderSnapshot{revision, std::move(list)});
  Json& stored = state.Reminders[server_id];
  // A new mark alone forces a save, even when the list is unchanged.
  save = save || stored != snapshot;
  stored = std::move(snapshot);
  reminderErrors.erase(server_id);
  changedDialogues({}, save);
  return notices;
}

// Call without Mu, which is taken here for each reminder and released before its toast is raised.
void Core::notifyReminders(const std::vector<Reminder>& list) {
  if (list.empty()) return;
  // The marks reach the disk before the user sees the toasts.
  flush();
  auto* rich = dynamic_cast<reminderNotifier*>(notifier.get());
  for (const Reminder& r : list) {
    std::string name;
    {
      std::shared_lock lock(Mu);
      const Server* s = findServerLocked(r.ServerID);
      if (s == nullptr) continue;
      if (!r.ThreadID.empty() && ThreadProjectExcluded(r.ThreadKey())) continue;
      name = s->Name;
    }
    std::string body = ReminderToastBody(r, name);
    if (rich != nullptr) {
      // Capturing notifier keeps the object behind the raw rich pointer alive until the task ends.
      Go([n = notifier, rich, body = std::move(body), cell = reminderOpen, sid = r.ServerID, id = r.ID] {
        rich->NotifyReminder(kReminderToastTitle, body, [cell, sid, id] {
          ReminderOpener open;
          {
            std::lock_guard lock(cell->mu);
            // Copied out so that the opener runs unlocked and may itself call SetReminderOpener.
            open = cell->open;
          }
          if (open) open(sid, id);
        });
      });
    } else {
      notify(std::string(kReminderToastTitle), std::move(body));
    }
  }
}

}  // namespace nolt::core
