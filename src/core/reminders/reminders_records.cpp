// The reminder records, their identifiers and zone labels, and the pure
// rules over them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/reminders/reminders.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::core {
namespace {

// Bytes of a reminder or operation identifier.
constexpr size_t kReminderIDBytes = 16;

// The snapshot as a reply carries it: a missing or null list stays unset.
struct wireSnapshot {
  int64_t Revision = 0;
  std::optional<std::vector<Reminder>> Reminders;

  static const JsonFields<wireSnapshot>& JsonFieldsOf() {
    static const JsonFields<wireSnapshot> f =
        JsonFields<wireSnapshot>().Add("revision", &wireSnapshot::Revision).Add("reminders", &wireSnapshot::Reminders);
    return f;
  }
};

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Real zones lie within 14 h of UTC: a server's larger offset is taken as
// the nearest of 24 h either way, and the instants shown stay within the
// years -9999 to 9999, so that no sum below overflows.
constexpr int64_t kMaxOffsetMinutes = 24 * 60;
constexpr int64_t kMaxShownSeconds = 253402300799;  // 9999-12-31 23:59:59 UTC

int64_t offsetOf(int64_t offset_minutes) {
  return std::clamp(offset_minutes, -kMaxOffsetMinutes, kMaxOffsetMinutes);
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

const JsonFields<Reminder>& Reminder::JsonFieldsOf() {
  static const JsonFields<Reminder> f = JsonFields<Reminder>()
                                            .Add("id", &Reminder::ID)
                                            .Add("text", &Reminder::Text)
                                            .Add("threadId", &Reminder::ThreadID, kFieldOmitEmpty)
                                            .Add("dueAt", &Reminder::DueAt)
                                            .Add("offsetMinutes", &Reminder::OffsetMinutes)
                                            .Add("status", &Reminder::Status)
                                            .Add("revision", &Reminder::Revision)
                                            .Add("operationId", &Reminder::OperationID)
                                            .Add("firedAt", &Reminder::FiredAt, kFieldOmitEmpty);
  return f;
}

const JsonFields<ReminderSnapshot>& ReminderSnapshot::JsonFieldsOf() {
  static const JsonFields<ReminderSnapshot> f = JsonFields<ReminderSnapshot>()
                                                    .Add("revision", &ReminderSnapshot::Revision)
                                                    .Add("reminders", &ReminderSnapshot::Reminders);
  return f;
}

::nolt::core::WallTime Reminder::WallTime() const {
  ::nolt::core::WallTime t;
  t.unix_seconds = DueAt;
  t.offset_seconds = int32_t(offsetOf(OffsetMinutes) * 60);
  return t;
}

std::string Reminder::Key() const { return ServerID + std::string(1, '\0') + ID; }
std::string Reminder::ThreadKey() const { return ServerID + std::string(1, '\0') + ThreadID; }
std::string Reminder::NoticeKey() const { return Key() + ":" + OperationID; }

std::string NewReminderID() { return cloud::HexLower(cloud::RandomBytes(kReminderIDBytes)); }

std::string ReminderZone(int64_t offset_minutes) {
  offset_minutes = offsetOf(offset_minutes);
  const std::string sign = offset_minutes < 0 ? "\u2212" : "+";
  const int64_t m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::string out = "UTC" + sign + std::to_string(m / 60);
  if (m % 60 != 0) out += ":" + twoDigits(int(m % 60));
  return out;
}

ReminderClock ReminderClockAt(int64_t unix_seconds, int64_t offset_minutes) {
  using namespace std::chrono;
  const sys_seconds at{
      seconds(std::clamp(unix_seconds, -kMaxShownSeconds, kMaxShownSeconds) + offsetOf(offset_minutes) * 60)};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  return ReminderClock{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                       int(hms.hours().count()), int(hms.minutes().count())};
}

std::string ReminderDate(int64_t unix_seconds, int64_t offset_minutes) {
  const ReminderClock c = ReminderClockAt(unix_seconds, offset_minutes);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", c.day, c.month, c.year);
  return buf;
}

std::string ReminderTime(int64_t unix_seconds, int64_t offset_minutes) {
  const ReminderClock c = ReminderClockAt(unix_seconds, offset_minutes);
  return twoDigits(c.hour) + ":" + twoDigits(c.minute);
}

std::optional<int64_t> ParseReminderTime(std::string_view date, std::string_view time, int64_t offset_minutes) {
  const std::string s = std::string(date) + " " + std::string(time);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0;
  if (!digits(s, 0, 2, day) || s.size() < 3 || s[2] != '.' || !digits(s, 3, 2, month) || s.size() < 6 ||
      s[5] != '.' || !digits(s, 6, 4, year) || s.size() < 11 || s[10] != ' ') {
    return std::nullopt;
  }
  size_t at = 11;
  size_t hour_len = 0;
  while (at + hour_len < s.size() && hour_len < 2 && s[at + hour_len] >= '0' && s[at + hour_len] <= '9') ++hour_len;
  if (hour_len == 0 || !digits(s, at, hour_len, hour)) return std::nullopt;
  at += hour_len;
  if (at >= s.size() || s[at] != ':' || !digits(s, at + 1, 2, minute) || at + 3 != s.size()) return std::nullopt;
  if (hour > 23 || minute > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                           std::chrono::day(unsigned(day))};
  if (!ymd.ok()) return std::nullopt;
  const int64_t midnight = duration_cast<seconds>(sys_days(ymd).time_since_epoch()).count();
  return midnight + int64_t(hour) * 3600 + int64_t(minute) * 60 - offsetOf(offset_minutes) * 60;
}

std::string ReminderToastBody(const Reminder& r, std::string_view server_name) {
  return r.Text + "\n" + std::string(server_name) + " · " + ReminderDate(r.DueAt, r.OffsetMinutes) + " " +
         ReminderTime(r.DueAt, r.OffsetMinutes) + " · " + ReminderZone(r.OffsetMinutes);
}

std::optional<ReminderSnapshot> DecodeReminderSnapshot(std::string_view result) {
  if (result.empty()) return std::nullopt;
  wireSnapshot wire;
  if (!DecodeJson(result, wire, kGoDecode) || !wire.Reminders) return std::nullopt;
  return ReminderSnapshot{wire.Revision, std::move(*wire.Reminders)};
}

Json ReminderSnapshotJson(const ReminderSnapshot& s) {
  auto parsed = ParseJson(EncodeJson(s));
  return parsed ? std::move(*parsed) : Json::object();
}

ReminderSnapshot ReminderSnapshotOf(const Json& stored) {
  ReminderSnapshot s;
  if (!DecodeJsonValue(stored, s, kGoDecode)) return ReminderSnapshot{};
  return s;
}

void SortReminders(std::vector<Reminder>& list) {
  std::sort(list.begin(), list.end(), [](const Reminder& a, const Reminder& b) {
    if (a.DueAt != b.DueAt) return a.DueAt < b.DueAt;
    return a.Key() < b.Key();
  });
}

}  // namespace nolt::core
