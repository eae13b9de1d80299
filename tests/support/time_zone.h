// Sets TZ for one scope (POSIX-style zones, which both C libraries read) and
// puts the old one back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace nolt::testing {

class TimeZone {
 public:
  explicit TimeZone(const char* setting) {
    if (const char* old = std::getenv("TZ")) restore_ = std::string("TZ=") + old;
    set(std::string("TZ=") + setting);
  }
  ~TimeZone() { set(restore_); }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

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

}  // namespace nolt::testing
