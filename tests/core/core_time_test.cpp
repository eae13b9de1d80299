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

TEST(CoreTime, UTCCalendarAndBackAgree) {
  const struct {
    int64_t unix;
    int year, month, day, hour, minute, second, wday, yday;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
      {1709210096, 2024, 2, 29, 12, 34, 56, 4, 59},  // a leap day
      {1735689599, 2024, 12, 31, 23, 59, 59, 2, 365},
      {WallTime::kZeroUnix, 1, 1, 1, 0, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    const std::tm tm = UTCCalendar(std::time_t(c.unix));
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    EXPECT_EQ(tm.tm_wday, c.wday);
    EXPECT_EQ(tm.tm_yday, c.yday);
    EXPECT_EQ(UnixFromUTCCalendar(tm), c.unix);
  }
}

TEST(CoreTime, FieldsOutOfRangeCarryOver) {
  auto at = [](int year, int mon, int mday, int hour, int min, int sec) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return UnixFromUTCCalendar(tm);
  };
  EXPECT_EQ(at(2024, -1, 1, 0, 0, 0), at(2023, 11, 1, 0, 0, 0));
  EXPECT_EQ(at(2024, -13, 1, 0, 0, 0), at(2022, 11, 1, 0, 0, 0));
  EXPECT_EQ(at(2024, 12, 1, 0, 0, 0), at(2025, 0, 1, 0, 0, 0));
  EXPECT_EQ(at(2024, 2, 0, 0, 0, 0), at(2024, 1, 29, 0, 0, 0));  // the day before March 1st
  EXPECT_EQ(at(2024, 0, 1, 25, 61, 0), at(2024, 0, 2, 2, 1, 0));
}

TEST(CoreTime, LocalOffsetFollowsTheZoneAndItsSummerTime) {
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
    EXPECT_EQ(LocalOffsetSeconds(kWinter), c.winter);
    EXPECT_EQ(LocalOffsetSeconds(kSummer), c.summer);
    EXPECT_EQ(WallTime::Local(TimePoint(std::chrono::seconds(kSummer))).offset_seconds, c.summer);
  }
}

}  // namespace
}  // namespace nolt::core
