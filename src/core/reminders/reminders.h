// Reminders: the records the agent returns, their JSON form, identifiers,
// zone labels, and the pure rules of the reminders feature (ordering, which
// fired reminders to announce, the toast text, the form's date reading).
// The core's operations on them are in core.h (reminders/reminders.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_strict.h"
#include "core/core_time.h"

namespace nolt::core {

// Time-out of one reminder method.
inline constexpr Duration kReminderCallTimeout = std::chrono::seconds(15);
// A fired reminder is announced only within this many seconds of its firing.
inline constexpr int64_t kReminderNoticeWindow = 604'800;  // 7 days

inline constexpr std::string_view kReminderPending = "pending";
inline constexpr std::string_view kReminderFired = "fired";
inline constexpr std::string_view kReminderCancelled = "cancelled";

inline constexpr std::string_view kMethodRemindersList = "nolt/reminders/list";
inline constexpr std::string_view kMethodRemindersPut = "nolt/reminders/put";
inline constexpr std::string_view kMethodRemindersCancel = "nolt/reminders/cancel";

// Texts of the reminder calls.
inline constexpr std::string_view kReminderNoServer = "Сервер не найден";
inline constexpr std::string_view kReminderOffline = "Нет связи с сервером. Напоминание пока не сохранено.";
inline constexpr std::string_view kReminderLinkChanged = "Связь изменилась. Обновите список.";
inline constexpr std::string_view kReminderBadList = "Некорректный список напоминаний";
inline constexpr std::string_view kReminderLoadError =
    "Не удалось загрузить напоминания. Проверьте связь и поддержку напоминаний агентом.";
inline constexpr std::string_view kReminderUnsupported =
    "Напоминания недоступны: обновите агент Nolt на сервере.";
// A put or cancel answered with a list older than the stored one: the
// change cannot be seen, so it is not reported as saved.
inline constexpr std::string_view kReminderStaleList =
    "Сервер вернул устаревший список напоминаний. Изменение не подтверждено, повторите.";
inline constexpr std::string_view kReminderToastTitle = "Напоминание Nolt";

// One reminder as the agent returns it.
struct Reminder {
  std::string ServerID;  // never serialised; set on the copies handed out
  std::string ID;
  std::string Text;
  std::string ThreadID;
  int64_t DueAt = 0;          // Unix seconds
  int64_t OffsetMinutes = 0;  // the fixed UTC offset it was entered in
  std::string Status;         // "pending", "fired", "cancelled"
  int64_t Revision = 0;
  std::string OperationID;
  int64_t FiredAt = 0;  // Unix seconds

  // The due time in the reminder's own fixed zone.
  ::nolt::core::WallTime WallTime() const;
  // Server ID, NUL, ID.
  std::string Key() const;
  // Server ID, NUL, ThreadID (the server ID and NUL without a dialogue).
  std::string ThreadKey() const;
  // Server ID, NUL, ID, ":", OperationID.
  std::string NoticeKey() const;

  static const JsonFields<Reminder>& JsonFieldsOf();
  friend bool operator==(const Reminder&, const Reminder&) = default;
};

// One server's whole list with the list's revision.
struct ReminderSnapshot {
  int64_t Revision = 0;
  std::vector<Reminder> Reminders;

  static const JsonFields<ReminderSnapshot>& JsonFieldsOf();
  friend bool operator==(const ReminderSnapshot&, const ReminderSnapshot&) = default;
};

// 32 lowercase hexadecimal digits from 16 random bytes.
std::string NewReminderID();
// "UTC+3", "UTC+0", "UTC−5:30" (U+2212), "UTC+5:45".
std::string ReminderZone(int64_t offset_minutes);

// A reminder's wall clock in its fixed zone.
struct ReminderClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
ReminderClock ReminderClockAt(int64_t unix_seconds, int64_t offset_minutes);
// "31.12.2025".
std::string ReminderDate(int64_t unix_seconds, int64_t offset_minutes);
// "09:05".
std::string ReminderTime(int64_t unix_seconds, int64_t offset_minutes);
// Reads "ДД.ММ.ГГГГ Ч:ММ" or "ДД.ММ.ГГГГ ЧЧ:ММ" in the zone of the offset
// (two-digit day and month, four-digit year, hours 0 to 23, two-digit
// minutes, nothing after); Unix seconds, or none for any other text or an
// impossible date.
std::optional<int64_t> ParseReminderTime(std::string_view date, std::string_view time, int64_t offset_minutes);

// The toast body: text, a line feed, the server's name, " · ", the due date
// and time, " · " and the zone label.
std::string ReminderToastBody(const Reminder& r, std::string_view server_name);

// The reminder list from a reply: none when the result, or its "reminders"
// member, is missing, null or not a list of reminders.
std::optional<ReminderSnapshot> DecodeReminderSnapshot(std::string_view result);

// Stored form of a snapshot ("reminders" of the state) and back; a stored
// value that does not read gives an empty snapshot.
Json ReminderSnapshotJson(const ReminderSnapshot& s);
ReminderSnapshot ReminderSnapshotOf(const Json& stored);

// Orders reminders by DueAt, then by server ID, NUL and ID.
void SortReminders(std::vector<Reminder>& list);

// The opener of a reminder: server ID and reminder ID.
using ReminderOpener = std::function<void(const std::string& server_id, const std::string& reminder_id)>;

}  // namespace nolt::core
