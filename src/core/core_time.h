// Wall times as the state file writes them: RFC 3339 with fractional seconds
// and the zone offset they were made or read with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json/json_strict.h"

namespace nolt::core {

// A wall time that keeps its zone offset. The zero value is the start of the
// year 1 in UTC (written as "0001-01-01T00:00:00Z").
struct WallTime {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t unix_seconds = kZeroUnix;
  int32_t nanos = 0;           // 0 to 999999999
  int32_t offset_seconds = 0;  // east of UTC

  // t in the local zone.
  static WallTime Local(TimePoint t);
  // t in UTC.
  static WallTime Utc(TimePoint t);
  // An RFC 3339 text ("2024-05-01T10:00:00Z", fractional seconds and a numeric
  // offset allowed); nullopt when it is not one.
  static std::optional<WallTime> Parse(std::string_view text);

  bool IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }
  TimePoint ToTimePoint() const;
  // RFC 3339 with the fraction's trailing zeros dropped, "Z" for offset 0.
  std::string Format() const;

  friend bool operator==(const WallTime&, const WallTime&) = default;
};

}  // namespace nolt::core

namespace nolt {

template <>
struct JsonCodec<core::WallTime> {
  static Status Decode(std::string_view raw, core::WallTime& out, const DecodeOptions&);
  static void Write(JsonWriter& w, const core::WallTime& v);
  static bool IsEmpty(const core::WallTime&) { return false; }  // a struct is never omitted
};

}  // namespace nolt
