#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/core_time.h"
#include "support/time_zone.h"

namespace nolt::core {
namespace {

using nolt::testing::TimeZone;

TEST(CoreTime, LocalWallTimeKeepsTheZoneOffsetOfItsSeason) {
  constexpr std::time_t kWinter = 1704067200;  // 2024-01-01 00:00 UTC
  constexpr std::time_t kSummer = 1719792000;  // 2024-07-01 00:00 UTC
  const struct {
    const char* zone;
    int32_t winter, summer;
  } cases[] = {
      {"UTC0", 0, 0},
      {"MSK-3", 3 * 3600, 3 * 3600},
      {"EST5", -5 * 3600, -5 * 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3600, 2 * 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    TimeZone zone(c.zone);
    EXPECT_EQ(WallTime::Local(TimePoint(std::chrono::seconds(kWinter))).offset_seconds, c.winter);
    EXPECT_EQ(WallTime::Local(TimePoint(std::chrono::seconds(kSummer))).offset_seconds, c.summer);
  }
}

}  // namespace
}  // namespace nolt::core
