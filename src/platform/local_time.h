// The calendar time of an instant in the process's time zone.
#pragma once

#include <ctime>

namespace nolt::platform {

// localtime_r on Linux, localtime_s on Windows; a zeroed tm when the instant
// cannot be converted.
std::tm LocalTime(std::time_t t);

}  // namespace nolt::platform
