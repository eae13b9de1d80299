/*
 * Estimates the clock of each relay and uses it to date the pairing claim. SyncClock reads the
 * Date header of a health answer and stores an offset in a table shared by the whole process;
 * RelayNow adds that offset to a local clock. Claim synchronises first, then signs the request in
 * relay time and posts it. Dates are read by a small interpreter: a layout is a list of pieces,
 * and each piece takes its part off the front of the remaining text.
 */
#include "remote/cloud/cloud_relay.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>

#include "base/json/json_writer.h"

namespace nolt::cloud {

namespace {

constexpr std::string_view kRelayUnreachable = "Relay недоступен";

// [SECTION] Relay clock offsets

struct OffsetTable {
  // Guards seconds; both SyncClock and RelayNow hold it while they touch the map.
  std::mutex mu;
  // std::less<> lets RelayNow look up a string_view without building a string.
  std::map<std::string, int64_t, std::less<>> seconds;  // relay time minus local time, minus one
};

// Built on first use, which the language makes thread-safe. The offsets outlive the HttpClient
// that fetched them.
OffsetTable& Offsets() {
  static OffsetTable table;
  return table;
}

// Rounds down before 1970 as well: -0.5 s gives -1, where truncation would give 0.
int64_t UnixSeconds(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

// [SECTION] HTTP dates (Go's time.Parse of the three layouts)

enum class Tok { kLit, kWeekday, kLongWeekday, kZeroDay, kUnderDay, kMonth, kLongYear, kYear, kHour, kZeroMin, kZeroSec, kZone };
// One step of a layout; lit matters for kLit only. It is a view, so the text behind it must
// outlive the layout, as string literals do.
struct Piece {
  Tok tok;
  std::string_view lit = {};
};

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// The order matters: ParseLayout takes the index plus one as the month number.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool LowerEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Takes a matching name off the front of v and returns its index; on -1, v is unchanged. With the
// short names "Monday" loses only "Mon", and the literal that follows then fails on "day".
template <size_t N>
int Lookup(const std::array<std::string_view, N>& names, std::string_view& v) {
  for (size_t i = 0; i < N; ++i) {
    if (v.size() >= names[i].size() && LowerEq(v.substr(0, names[i].size()), names[i])) {
      v.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool IsDigit(std::string_view v, size_t i) { return i < v.size() && v[i] >= '0' && v[i] <= '9'; }

// One or two digits; exactly two when fixed.
int GetNum(std::string_view& v, bool fixed) {
  if (!IsDigit(v, 0)) return -1;
  if (!IsDigit(v, 1)) {
    // "8:" is good for an hour, but minutes, seconds and zero-padded days need both digits.
    if (fixed) return -1;
    int n = v[0] - '0';
    v.remove_prefix(1);
    return n;
  }
  int n = (v[0] - '0') * 10 + (v[1] - '0');
  // Never takes a third digit: "123" leaves "3" for the next piece to refuse.
  v.remove_prefix(2);
  return n;
}

// Literal text; a run of blanks matches one or more blanks.
bool Skip(std::string_view& v, std::string_view lit) {
  while (!lit.empty()) {
    if (lit[0] == ' ') {
      // One blank in the layout takes the whole run in the text, so the padded day of "Nov  6" and
      // the plain "Nov 16" both match.
      if (v.empty() || v[0] != ' ') return false;
      while (!lit.empty() && lit[0] == ' ') lit.remove_prefix(1);
      while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
      continue;
    }
    // Letter case counts here, unlike in the names: " gmt" does not match " GMT".
    if (v.empty() || v[0] != lit[0]) return false;
    v.remove_prefix(1);
    lit.remove_prefix(1);
  }
  return true;
}

// A zone abbreviation as Go accepts it; offset in seconds ("GMT+3" has one).
bool Zone(std::string_view& v, int64_t& offset) {
  offset = 0;
  if (v.size() < 3) return false;
  // Tested before the run of capitals is counted, because the small second letter would end that
  // run at one.
  if (v.size() >= 4 && (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST")) {
    v.remove_prefix(4);
    return true;
  }
  if (v.substr(0, 3) == "GMT") {
    v.remove_prefix(3);
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
      std::string_view rest = v.substr(1);
      int64_t hours = 0;
      size_t n = 0;
      // Past 23 the value no longer matters; it stops growing there.
      for (; IsDigit(rest, n); ++n) {
        if (hours <= 23) hours = hours * 10 + (rest[n] - '0');
      }
      // "GMT+3" gives 10800 seconds. In "GMT+24" the number is out of range, so "+24" stays in v
      // and ParseLayout refuses it as extra text.
      if (n > 0 && hours <= 23) {
        offset = (v[0] == '-' ? -hours : hours) * 3600;
        v.remove_prefix(1 + n);
      }
    }
    return true;
  }
  // Counting up to six is enough to tell that a run is too long, since no rule below accepts six.
  // "CEST" passes by its final T, "ABCD" does not. The offset stays 0 for these names, so their
  // time is read as UTC.
  size_t upper = 0;
  while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') ++upper;
  size_t take = 0;
  if (upper == 3) take = 3;
  if (upper == 4 && (v[3] == 'T' || v.substr(0, 4) == "WITA")) take = 4;
  if (upper == 5 && v[4] == 'T') take = 5;
  if (take == 0) return false;
  v.remove_prefix(take);
  return true;
}

constexpr int64_t kFirstYear = 1678;
constexpr int64_t kLastYear = 2261;

// month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// Runs the pieces in order over v and stops at the first that does not fit. A layout needs a
// month, a day and a year, because the final checks use all three. "Sun, 06 Nov 1994 08:49:37 GMT"
// gives 784111777 seconds since 1970.
std::optional<TimePoint> ParseLayout(std::string_view v, const std::vector<Piece>& layout) {
  int64_t year = 0;
  int month = -1, day = -1, hour = 0, minute = 0, second = 0;
  int64_t offset = 0;
  for (const Piece& p : layout) {
    switch (p.tok) {
      case Tok::kLit:
        if (!Skip(v, p.lit)) return std::nullopt;
        break;
      case Tok::kWeekday:
        // Only the name is checked, not whether that weekday falls on the date.
        if (Lookup(kShortDays, v) < 0) return std::nullopt;
        break;
      case Tok::kLongWeekday:
        if (Lookup(kLongDays, v) < 0) return std::nullopt;
        break;
      case Tok::kMonth:
        // A failed lookup, -1, becomes 0 here, hence the test against zero.
        month = Lookup(kMonths, v) + 1;
        if (month <= 0) return std::nullopt;
        break;
      case Tok::kZeroDay:
      case Tok::kUnderDay:
        if (p.tok == Tok::kUnderDay && !v.empty() && v[0] == ' ') v.remove_prefix(1);
        day = GetNum(v, p.tok == Tok::kZeroDay);
        if (day < 0) return std::nullopt;
        break;
      case Tok::kLongYear:
        if (v.size() < 4 || !IsDigit(v, 0) || !IsDigit(v, 1) || !IsDigit(v, 2) || !IsDigit(v, 3)) return std::nullopt;
        year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
        v.remove_prefix(4);
        break;
      case Tok::kYear:
        if (!IsDigit(v, 0) || !IsDigit(v, 1)) return std::nullopt;
        year = (v[0] - '0') * 10 + (v[1] - '0');
        // 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to 2068.
        year += year >= 69 ? 1900 : 2000;
        v.remove_prefix(2);
        break;
      case Tok::kHour:
        hour = GetNum(v, false);
        if (hour < 0 || hour >= 24) return std::nullopt;
        break;
      case Tok::kZeroMin:
        minute = GetNum(v, true);
        if (minute < 0 || minute >= 60) return std::nullopt;
        break;
      case Tok::kZeroSec:
        second = GetNum(v, true);
        // A leap second written as 60 is refused.
        if (second < 0 || second >= 60) return std::nullopt;
        break;
      case Tok::kZone:
        if (!Zone(v, offset)) return std::nullopt;
        break;
    }
  }
  if (!v.empty()) return std::nullopt;  // extra text
  // Checked after the loop because the month and year may follow the day in the text. 29 Feb
  // passes for 2024 but not for 2023.
  if (day < 1 || day > DaysIn(month, year)) return std::nullopt;
  // Whole years the local clock's nanoseconds hold (it ends in 1677 and 2262).
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // The offset is subtracted to reach UTC: 12:00 at "GMT+3" is 09:00.
  auto t = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) - std::chrono::seconds(offset);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(t.time_since_epoch()));
}

}  // namespace

std::optional<TimePoint> ParseHTTPDate(std::string_view text) {
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  static const std::vector<Piece> kFixdate = {
      {Tok::kWeekday}, {Tok::kLit, ", "}, {Tok::kZeroDay}, {Tok::kLit, " "}, {Tok::kMonth}, {Tok::kLit, " "},
      {Tok::kLongYear}, {Tok::kLit, " "}, {Tok::kHour}, {Tok::kLit, ":"}, {Tok::kZeroMin}, {Tok::kLit, ":"},
      {Tok::kZeroSec}, {Tok::kLit, " GMT"}};
  // "Monday, 02-Jan-06 15:04:05 MST"
  static const std::vector<Piece> kRFC850 = {
      {Tok::kLongWeekday}, {Tok::kLit, ", "}, {Tok::kZeroDay}, {Tok::kLit, "-"}, {Tok::kMonth}, {Tok::kLit, "-"},
      {Tok::kYear}, {Tok::kLit, " "}, {Tok::kHour}, {Tok::kLit, ":"}, {Tok::kZeroMin}, {Tok::kLit, ":"},
      {Tok::kZeroSec}, {Tok::kLit, " "}, {Tok::kZone}};
  // "Mon Jan _2 15:04:05 2006"
  static const std::vector<Piece> kAsctime = {
      {Tok::kWeekday}, {Tok::kLit, " "}, {Tok::kMonth}, {Tok::kLit, " "}, {Tok::kUnderDay}, {Tok::kLit, " "},
      {Tok::kHour}, {Tok::kLit, ":"}, {Tok::kZeroMin}, {Tok::kLit, ":"}, {Tok::kZeroSec}, {Tok::kLit, " "},
      {Tok::kLongYear}};
  // The forms already differ around the weekday ("Sun,", "Sunday,", "Sun "), so no text fits two
  // of them and the order of trials does not change the result.
  for (const auto* layout : {&kFixdate, &kRFC850, &kAsctime}) {
    if (auto t = ParseLayout(text, *layout)) return t;
  }
  return std::nullopt;
}

void SyncClock(const Context& ctx, HttpClient& client, std::string_view relay) {
  auto req = NewRequest("GET", std::string(relay) + std::string(kHealthPath));
  if (!req) return;
  // The status is not looked at: an answer with a readable Date is enough.
  auto resp = client.Do(ctx, *req, kHealthBodyLimit);
  if (!resp) return;
  auto date = ParseHTTPDate(resp->Header("Date"));
  if (!date) return;
  // The local clock is read after the answer has come. With a Date of 1000 and a local time of 990
  // the offset is 9; the extra second keeps the estimate slightly behind, so a token is less
  // likely to be dated ahead of the relay.
  const int64_t offset = UnixSeconds(*date) - UnixSeconds(ctx.clock().Now()) - 1;
  OffsetTable& table = Offsets();
  // Taken only after the exchange, so a slow relay does not hold up RelayNow in other threads.
  std::lock_guard lk(table.mu);
  // The key is the exact text of relay; RelayNow finds the offset only under the same spelling.
  table.seconds[std::string(relay)] = offset;
}

TimePoint RelayNow(std::string_view relay, Clock& clock) {
  OffsetTable& table = Offsets();
  std::lock_guard lk(table.mu);
  int64_t offset = 0;
  if (auto it = table.seconds.find(relay); it != table.seconds.end()) offset = it->second;
  // In seconds: an offset of centuries does not fit the clock's nanoseconds,
  // although the time it leads to does (it is kept within the clock's range).
  const TimePoint now = clock.Now();
  // The part below a second is set aside and added back at the end: 100.25 s with an offset of 9
  // gives 109.25 s.
  const auto whole = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
  // One second is kept free at each end of the range, so adding the fraction back cannot overflow.
  const int64_t lo = std::chrono::ceil<std::chrono::seconds>(TimePoint::min().time_since_epoch()).count() + 1;
  const int64_t hi = std::chrono::floor<std::chrono::seconds>(TimePoint::max().time_since_epoch()).count() - 1;
  const int64_t target = std::clamp(whole.count() + offset, lo, hi);
  return TimePoint(std::chrono::seconds(target)) + (now.time_since_epoch() - whole);
}

// The invitation's Secret is left out, so the claim does not disclose it to the relay.
std::string ClaimBody(const Identity& identity, const Invitation& invitation) {
  JsonWriter w;
  w.BeginObject()
      .StringField("devicePublicKey", identity.PublicKey())
      .StringField("serverId", invitation.ServerID)
      .StringField("serverPublicKey", invitation.PublicKey)
      .StringField("token", invitation.Token)
      .EndObject();
  return w.Take();
}

Status Claim(const Context& ctx, const Identity& identity, const Invitation& invitation) {
  // Serves both exchanges, and the time-out applies to each: a claim may take up to about 40
  // seconds.
  HttpClient client(kRelayHttpTimeout);
  // Must come before the proof is made, which reads the offset stored here. If it fails, the claim
  // still goes out with the earlier offset, or with 0.
  SyncClock(ctx, client, invitation.Relay);
  std::string body = ClaimBody(identity, invitation);
  auto req = NewRequest("POST", invitation.Relay + std::string(kPairsPath), body);
  if (!req) return Fail(req.error());
  // Signs the very bytes that will be sent, as the token carries their digest; changing the body
  // afterwards would break the match. The origin goes in as the audience and the path without it.
  const std::string token = identity.Proof(invitation.Relay, "POST", kPairsPath, req->Body,
                                           RelayNow(invitation.Relay, ctx.clock()));
  req->Headers.emplace_back("Authorization", "Bearer " + token);
  req->Headers.emplace_back("Content-Type", "application/json");
  auto resp = client.Do(ctx, *req, kClaimBodyLimit);
  if (!resp) return Fail(Error::Wrap(std::string(kRelayUnreachable), resp.error()));
  // The caller cannot tell 200 from 400, and the answer's body is not examined.
  if (resp->Status == 200 || resp->Status == 400) return Ok();
  return Fail("не удалось привязать устройство (" + std::to_string(resp->Status) + ")");
}

}  // namespace nolt::cloud
