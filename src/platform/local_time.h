// Calendar times of instants: in the process's time zone and in UTC.
#pragma once

#include <cstdint>
#include <ctime>

namespace nolt::platform {

// localtime_r on Linux, localtime_s on Windows; a zeroed tm when the instant
// cannot be converted.
std::tm LocalTime(std::time_t t);
// The same in UTC.
std::tm UtcTime(std::time_t t);
// How far the local time is ahead of UTC at t, in seconds (negative west of
// Greenwich).
int64_t LocalOffsetSeconds(std::time_t t);
// The instant of a UTC calendar time (timegm); fields out of range carry
// over; -1 when it cannot be converted.
std::time_t TimeFromUtc(std::tm tm);

}  // namespace nolt::platform
