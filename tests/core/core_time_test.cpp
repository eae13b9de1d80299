#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/core_time.h"
#include "platform/local_time.h"
#include "support/time_zone.h"

namespace nolt::core {
namespace {

using nolt::testing::TimeZone;

constexpr std::time_t kWinter = 1704067200;  // 2024-01-01 00:00 UTC
constexpr std::time_t kSummer = 1719792000;  // 2024-07-01 00:00 UTC

struct ZoneCase {
  const char* zone;
  int32_t winter, summer;
};

void expectOffsets(const ZoneCase& c) {
  SCOPED_TRACE(c.zone);
  TimeZone zone(c.zone);
  EXPECT_EQ(WallTime::Local(TimePoint(std::chrono::seconds(kWinter))).offset_seconds, c.winter);
  EXPECT_EQ(WallTime::Local(TimePoint(std::chrono::seconds(kSummer))).offset_seconds, c.summer);
}

TEST(CoreTime, LocalWallTimeKeepsTheZoneOffset) {
  const ZoneCase cases[] = {
      {"UTC0", 0, 0},
      {"MSK-3", 3 * 3600, 3 * 3600},
      {"EST5", -5 * 3600, -5 * 3600},
  };
  for (const auto& c : cases) expectOffsets(c);
}

TEST(CoreTime, LocalWallTimeKeepsTheZoneOffsetOfItsSeason) {
  constexpr const char* kRule = "CET-1CEST,M3.5.0,M10.5.0/3";
  {
    // Windows' C library reads a zone's name and offset from TZ but not its
    // rule for summer time (Wine's marks July as summer yet keeps the hour).
    TimeZone zone(kRule);
    if (platform::LocalTime(kSummer).tm_hour != 2) GTEST_SKIP() << "the C library here does not apply TZ's summer rule";
  }
  expectOffsets({kRule, 3600, 2 * 3600});
}

}  // namespace
}  // namespace nolt::core
