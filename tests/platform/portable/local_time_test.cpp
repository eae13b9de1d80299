/*
 * Converts one fixed instant to local and UTC calendar fields under several zone strings, and
 * calendar fields back to an instant. Each case constructs its TimeZone before it asks for local
 * time, and the same instant serves both tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/local_time.h"
#include "support/time_zone.h"

namespace nolt::platform {
namespace {

using nolt::testing::TimeZone;

constexpr std::time_t kInstant = 1700000000;  // 2023-11-14 22:13:20 UTC

TEST(LocalTime, AFixedInstantInASetZone) {
  const struct {
    const char* zone;
    int year, month, day, hour, minute, second;
    // Seconds east of UTC, so the sign is the reverse of the one in a POSIX zone string: "MSK-3"
    // is three hours ahead, and 22:13:20 becomes 01:13:20 on the 15th.
    int64_t offset;
  } cases[] = {
      {"UTC0", 2023, 11, 14, 22, 13, 20, 0},
      {"MSK-3", 2023, 11, 15, 1, 13, 20, 3 * 3600},
      {"EST5", 2023, 11, 14, 17, 13, 20, -5 * 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    TimeZone zone(c.zone);
    const std::tm tm = LocalTime(kInstant);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    EXPECT_EQ(LocalOffsetSeconds(kInstant), c.offset);
    // UTC is the same in every zone.
    const std::tm utc = UtcTime(kInstant);
    EXPECT_EQ(utc.tm_mday, 14);
    EXPECT_EQ(utc.tm_hour, 22);
    EXPECT_EQ(TimeFromUtc(utc), kInstant);
  }
}

TEST(LocalTime, TimeFromUtcCarriesFieldsOver) {
  std::tm tm{};
  tm.tm_year = 2023 - 1900;
  tm.tm_mon = 10;  // November
  tm.tm_mday = 14;
  tm.tm_hour = 22;
  tm.tm_min = 13;
  tm.tm_sec = 20;
  EXPECT_EQ(TimeFromUtc(tm), kInstant);
  tm.tm_mday = 13;
  // Hour 46 is 24 + 22, which carries to 22 h on the 14th.
  tm.tm_hour = 46;  // a day later
  EXPECT_EQ(TimeFromUtc(tm), kInstant);
}

}  // namespace
}  // namespace nolt::platform
