#include "platform/local_time.h"

namespace nolt::platform {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return std::tm{};
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  if (gmtime_s(&tm, &t) != 0) return std::tm{};
  return tm;
}

// The local calendar time read as if it were UTC, less the instant.
int64_t LocalOffsetSeconds(std::time_t t) {
  std::tm local = LocalTime(t);
  const std::time_t as_utc = _mkgmtime(&local);
  return as_utc == -1 ? 0 : static_cast<int64_t>(as_utc - t);
}

std::time_t TimeFromUtc(std::tm tm) { return _mkgmtime(&tm); }

}  // namespace nolt::platform
