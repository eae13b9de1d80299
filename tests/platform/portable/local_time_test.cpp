#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/local_time.h"

namespace nolt::platform {
namespace {

// Sets TZ for one test (POSIX-style zones without summer time, which both
// C libraries read) and puts the old one back.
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

TEST(LocalTime, AFixedInstantInASetZone) {
  constexpr std::time_t kInstant = 1700000000;  // 2023-11-14 22:13:20 UTC
  const struct {
    const char* zone;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"UTC0", 2023, 11, 14, 22, 13, 20},
      {"MSK-3", 2023, 11, 15, 1, 13, 20},
      {"EST5", 2023, 11, 14, 17, 13, 20},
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
  }
}

}  // namespace
}  // namespace nolt::platform
