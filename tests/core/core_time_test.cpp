#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/core_time.h"

namespace nolt::core {
namespace {

// Sets TZ for one test (POSIX-style zones, which both C libraries read) and
// puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* setting) {
    if (const char* old = std::getenv("TZ")) restore_ = std::string("TZ=") + old;
    set(std::string("TZ=") + setting);
  }
  ~TimeZone() { set(restore_); }

 private:
  void set(std::string setting) {
    static std::string held[2];  // putenv keeps the pointer
    held[which_ ^= 1] = std::move(setting);
    putenv(held[which_].data());
    tzset();
  }
  std::string restore_ = "TZ=";
  int which_ = 0;
};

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
