// Fuzz target for the HTTP date reader.
//
// Input: the Date header's text. An accepted date lies within the years the
// clock holds, and written back as an IMF-fixdate it reads to the same time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "remote/cloud/cloud_relay.h"

namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) { nolt::fuzz::Die("http date", what, detail); }

std::string Fixdate(nolt::TimePoint t) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{secs - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(day).c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = nolt::cloud::ParseHTTPDate(text);
  if (!t) return 0;
  // A zone offset of up to 23 hours may carry the time a day past the years read.
  const auto y = year_month_day{floor<days>(*t)}.year();
  if (y < year(1677) || y > year(2262)) Die("year out of range", text);
  if (t->time_since_epoch() % seconds(1) != nanoseconds(0)) Die("fraction of a second", text);
  if (y >= year(1678) && y <= year(2261)) {
    const std::string written = Fixdate(*t);
    auto back = nolt::cloud::ParseHTTPDate(written);
    if (!back || *back != *t) Die("written date reads differently", written);
  }
  return 0;
}
