/*
 * Converts between time_t and calendar fields, local or UTC; where localtime_r or gmtime_r fails,
 * the caller gets a zeroed tm, not an error.
 */
#include "platform/local_time.h"

namespace nolt::platform {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::tm{};
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return std::tm{};
  return tm;
}

int64_t LocalOffsetSeconds(std::time_t t) { return static_cast<int64_t>(LocalTime(t).tm_gmtoff); }

std::time_t TimeFromUtc(std::tm tm) { return ::timegm(&tm); }

}  // namespace nolt::platform
