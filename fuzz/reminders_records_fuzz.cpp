// Fuzz target for the agent's reminder list and the reminder date reader.
//
// Input: one selector byte, then the text. Selector even: the text is the
// result of a reminder call; an accepted snapshot must survive the stored
// form (written and read back to the same snapshot), and its dates and toast
// texts are made. Selector odd: the text is split at the first NUL into a
// date and a time read with an offset taken from its first two bytes; an
// accepted time, written back in that zone, must read as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/reminders/reminders.h"

namespace nolt::core {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "reminders fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void Snapshot(std::string_view text) {
  auto snap = DecodeReminderSnapshot(text);
  if (!snap) return;
  const Json stored = ReminderSnapshotJson(*snap);
  const ReminderSnapshot back = ReminderSnapshotOf(stored);
  if (back.Revision != snap->Revision || back.Reminders != snap->Reminders) Die("stored form", stored.dump());
  SortReminders(snap->Reminders);
  for (const Reminder& r : snap->Reminders) {
    (void)ReminderDate(r.DueAt, r.OffsetMinutes);
    (void)ReminderTime(r.DueAt, r.OffsetMinutes);
    (void)ReminderZone(r.OffsetMinutes);
    (void)ReminderToastBody(r, "server");
    (void)r.WallTime();
  }
}

void Times(std::string_view text) {
  int64_t offset = 0;
  if (text.size() >= 2) {
    offset = static_cast<int16_t>(static_cast<uint8_t>(text[0]) | static_cast<uint8_t>(text[1]) << 8);
    text.remove_prefix(2);
  }
  const size_t nul = text.find('\0');
  const std::string_view date = text.substr(0, nul);
  const std::string_view time = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  auto at = ParseReminderTime(date, time, offset);
  if (!at) return;
  auto again = ParseReminderTime(ReminderDate(*at, offset), ReminderTime(*at, offset), offset);
  if (!again || *again != *at) Die("date and time round trip", date);
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    nolt::core::Snapshot(text);
  } else {
    nolt::core::Times(text);
  }
  return 0;
}
