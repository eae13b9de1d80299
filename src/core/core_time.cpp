/*
 * Converts wall times between clock points, RFC 3339 text and JSON. Parse checks the shape and the
 * ranges of a text before it does any calendar arithmetic, Format runs the inverse, and the JSON
 * codec is a thin layer over the two. The seconds are held in UTC and the offset beside them:
 * Parse subtracts the offset from the written time and Format adds it back, so the two must keep
 * the same sign convention.
 */
#include "core/core_time.h"

#include <ctime>

#include "platform/local_time.h"

namespace nolt::core {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down, where plain division would round toward zero. January of year 0000, which Parse
  // accepts, is year -1 here and must land in era -1, or yoe would wrap as an unsigned number.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01. That date
  // gives era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The inverse of daysFromCivil, with the same March-based years and eras.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, so Parse checks the month before it calls this.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Reads n digits at pos; -1 when they are not all digits.
int64_t digits(std::string_view s, size_t pos, size_t n) {
  // A field beyond the end counts as not digits, which lets Parse read its fields before it has
  // checked the length.
  if (pos + n > s.size()) return -1;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Pads on the left and never cuts: a five-digit year is written whole.
void appendDigits(std::string& out, int64_t v, int width) {
  std::string d = std::to_string(v);
  if (static_cast<int>(d.size()) < width) out.append(static_cast<size_t>(width) - d.size(), '0');
  out += d;
}

WallTime fromTimePoint(TimePoint t, int32_t offset) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  // Keeps the nanoseconds in 0 to 999999999 for times before 1970: -0.5 s becomes second -1 and
  // 500000000 ns.
  if (rem < 0) {
    rem += 1000000000;
    sec -= 1;
  }
  return WallTime{sec, static_cast<int32_t>(rem), offset};
}

}  // namespace

// The offset is the one in force at t, not now, so a summer time keeps its summer offset in
// winter.
WallTime WallTime::Local(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  return fromTimePoint(t, static_cast<int32_t>(platform::LocalOffsetSeconds(secs)));
}

WallTime WallTime::Utc(TimePoint t) { return fromTimePoint(t, 0); }

TimePoint WallTime::ToTimePoint() const {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(unix_seconds) +
                                                                   std::chrono::nanoseconds(nanos)));
}

std::optional<WallTime> WallTime::Parse(std::string_view s) {
  // 2006-01-02T15:04:05[.frac](Z|+07:00|-07:00)
  const int64_t year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const int64_t hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // The length is tested first, so the indexing after it stays in range. The shortest text has 19
  // characters of date and time and a "Z".
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  if (day > daysInMonth(year, static_cast<unsigned>(month))) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, without rounding; ".5" gives 500000000.
      if (pos - start < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int64_t oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // The length test has to stand before s[pos + 3].
    if (oh < 0 || om < 0 || pos + 6 > s.size() || s[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // "1970-01-01T03:00:00+03:00" gives 10800 local seconds, and less the offset of 10800 that is 0.
  const int64_t local = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                        hour * 3600 + minute * 60 + second;
  return WallTime{local - offset, static_cast<int32_t>(nanos), static_cast<int32_t>(offset)};
}

std::string WallTime::Format() const {
  const int64_t local = unix_seconds + offset_seconds;
  int64_t days = local / kSecondsPerDay;
  int64_t secs = local % kSecondsPerDay;
  // Rounds down to the day: local second -1 is day -1, second 86399, that is 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    days -= 1;
  }
  const Civil c = civilFromDays(days);
  std::string out;
  appendDigits(out, c.year, 4);
  out += '-';
  appendDigits(out, c.month, 2);
  out += '-';
  appendDigits(out, c.day, 2);
  out += 'T';
  appendDigits(out, secs / 3600, 2);
  out += ':';
  appendDigits(out, secs / 60 % 60, 2);
  out += ':';
  appendDigits(out, secs % 60, 2);
  if (nanos != 0) {
    std::string frac;
    // The leading zeros matter: 5000000 ns is "005000000", written as ".005".
    appendDigits(frac, nanos, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    const int32_t off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    out += offset_seconds < 0 ? '-' : '+';
    appendDigits(out, off / 3600, 2);
    out += ':';
    appendDigits(out, off / 60 % 60, 2);
  }
  return out;
}

}  // namespace nolt::core

namespace nolt {

Status JsonCodec<core::WallTime>::Decode(std::string_view raw, core::WallTime& out, const DecodeOptions&) {
  const RawKind kind = KindOf(raw);
  // A null leaves out as the caller set it.
  if (kind == RawKind::kNull) return Ok();
  if (kind != RawKind::kString) return Fail(Error::New("время должно быть строкой RFC 3339"));
  auto text = DecodeJsonString(raw);
  if (!text) return Fail(text.error());
  auto t = core::WallTime::Parse(*text);
  if (!t) return Fail(Error::New("некорректное время " + std::string(raw)));
  out = *t;
  return Ok();
}

void JsonCodec<core::WallTime>::Write(JsonWriter& w, const core::WallTime& v) { w.String(v.Format()); }

}  // namespace nolt
