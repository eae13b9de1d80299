/*
 * Defines the JSON form of the library records, the version stamps that order changes between
 * devices, and the checks a snapshot must pass. A stamp is 20 decimal digits, a dash and an
 * identifier; the fixed width lets plain string comparison follow the number. New stamps are made
 * larger than the usable ones already held, and received ones are capped before a merge takes
 * them. When two copies of a macro meet, newerLibraryMacro picks the same winner whichever side
 * asks. The functions here keep no state beyond the field tables, which are built once.
 */
#include <algorithm>
#include <set>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "core/macros/macros.h"

namespace nolt::core {

// The fields marked kFieldOmitEmpty are left out when empty, while id, title and text are written
// even for a tombstone whose texts are cleared.
const JsonFields<TextMacro>& TextMacro::JsonFieldsOf() {
  static const JsonFields<TextMacro> f = JsonFields<TextMacro>()
                                             .Add("version", &TextMacro::Version, kFieldOmitEmpty)
                                             .Add("deleted", &TextMacro::Deleted, kFieldOmitEmpty)
                                             .Add("id", &TextMacro::ID)
                                             .Add("title", &TextMacro::Title)
                                             .Add("text", &TextMacro::Text)
                                             .Add("serverId", &TextMacro::ServerID, kFieldOmitEmpty)
                                             .Add("projectPath", &TextMacro::ProjectPath, kFieldOmitEmpty);
  return f;
}

const JsonFields<LibraryRead>& LibraryRead::JsonFieldsOf() {
  static const JsonFields<LibraryRead> f = JsonFields<LibraryRead>()
                                               .Add("readAt", &LibraryRead::ReadAt)
                                               .Add("readTurnIds", &LibraryRead::ReadTurnIDs)
                                               .Add("unread", &LibraryRead::Unread)
                                               .Add("version", &LibraryRead::Version);
  return f;
}

const JsonFields<LibrarySnapshot>& LibrarySnapshot::JsonFieldsOf() {
  static const JsonFields<LibrarySnapshot> f =
      JsonFields<LibrarySnapshot>().Add("reads", &LibrarySnapshot::Reads).Add("macros", &LibrarySnapshot::Macros);
  return f;
}

namespace {

bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// 1 to 200 characters of [A-Za-z0-9-], with "_" too when underscore.
bool validLibraryID(std::string_view s, bool underscore) {
  if (s.empty() || s.size() > 200) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return asciiAlnum(c) || c == '-' || (underscore && c == '_'); });
}

using Wide = unsigned __int128;
// 10^20 is the first number that needs 21 digits. It is beyond a 64-bit integer, which ends near
// 1.8 * 10^19, hence the 128-bit type.
constexpr Wide kStampCeiling = Wide(10'000'000'000ULL) * Wide(10'000'000'000ULL);  // 10^20

// The number of a valid, non-empty stamp.
std::optional<Wide> stampNumber(std::string_view stamp) {
  // An empty stamp is valid but has no number, so it must be singled out before the digits are
  // read.
  if (stamp.empty() || !validLibraryVersion(stamp)) return std::nullopt;
  Wide n = 0;
  for (char c : stamp.substr(0, 20)) n = n * 10 + Wide(c - '0');
  return n;
}

}  // namespace

// Empty means unstamped and is valid. Otherwise there are 20 digits, a dash and 1 to 100 further
// characters, which gives the lengths 22 to 121.
bool validLibraryVersion(std::string_view stamp) {
  if (stamp.empty()) return true;
  if (stamp.size() < 22 || stamp.size() > 121) return false;
  for (size_t i = 0; i < 20; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return false;
  }
  if (stamp[20] != '-') return false;
  return std::all_of(stamp.begin() + 21, stamp.end(), [](char c) { return asciiAlnum(c) || c == '_' || c == '-'; });
}

// Stricter than validLibraryVersion: the number must also stay within kMaxReceivedStamp. An
// unstamped record is accepted.
bool acceptedLibraryVersion(std::string_view stamp) {
  if (stamp.empty()) return true;
  auto n = stampNumber(stamp);
  return n && *n <= Wide(kMaxReceivedStamp);
}

// Takes the larger of the clock and the highest usable held number plus one, so a clock set back
// still yields a newer stamp. At 1000 ms with 1500 held, the result starts with
// "00000000000000001501-". A negative clock counts as zero.
std::string nextLibraryVersion(int64_t now_ms, const std::vector<std::string_view>& held, std::string_view id) {
  Wide n = now_ms > 0 ? Wide(uint64_t(now_ms)) : 0;
  for (std::string_view stamp : held) {
    auto x = stampNumber(stamp);
    // Skips stamps without a number and those whose successor would reach the ceiling, so the
    // result fits its 20 digits.
    if (!x || *x + 1 >= kStampCeiling) continue;
    if (*x >= n) n = *x + 1;
  }
  std::string digits(20, '0');
  // Digits are filled from the right; the zeros already there serve as padding.
  for (size_t i = 20; i-- > 0 && n != 0; n /= 10) digits[i] = char('0' + int(n % 10));
  digits += '-';
  digits += id;
  return digits;
}

// Used for the snapshot sent and the reply received alike. One bad record fails the whole
// snapshot, which is why the merge need not handle half-valid input.
bool validLibrarySnapshot(const LibrarySnapshot& snapshot) {
  if (!snapshot.Reads || !snapshot.Macros) return false;
  if (snapshot.Reads->size() > kMaxLibraryReads || snapshot.Macros->size() > kMaxMacros) return false;
  for (const auto& [thread, r] : *snapshot.Reads) {
    if (!validLibraryID(thread, false)) return false;
    if (r.ReadAt < 0 || r.ReadAt > kMaxLibraryReadAt) return false;
    if (r.ReadTurnIDs.size() > 2000) return false;
    for (const std::string& t : r.ReadTurnIDs) {
      if (!validLibraryID(t, true)) return false;
    }
    if (!validLibraryVersion(r.Version)) return false;
  }
  // The views point into the snapshot's own strings, which outlive the set. A repeated macro
  // identifier is refused, since the order of the list would otherwise decide the result.
  std::set<std::string_view> ids;
  for (const TextMacro& m : *snapshot.Macros) {
    if (!validLibraryID(m.ID, true) || !ids.insert(m.ID).second) return false;
    if (m.ProjectPath.find('\0') != std::string::npos) return false;
    if (m.Title.size() > kMaxMacroTitle || m.Text.size() > kMaxMacroText || m.ProjectPath.size() > kMaxMacroPath) {
      return false;
    }
    if (!validLibraryVersion(m.Version)) return false;
    // A tombstone may have empty texts, because deleting a macro clears them; a live macro may
    // not.
    if (!m.Deleted && (TrimSpace(m.Title).empty() || TrimSpace(m.Text).empty())) return false;
  }
  return EncodeJson(snapshot).size() <= kMaxLibraryBytes;
}

namespace {

// Gives the last tie-break a fixed text to compare. ServerID is left out because a snapshot does
// not carry it, so two devices build equal keys for equal macros.
std::string macroOrderKey(const TextMacro& m) {
  JsonWriter w;
  w.BeginObject()
      .StringField("id", m.ID)
      .StringField("title", m.Title)
      .StringField("text", m.Text)
      .StringField("projectPath", m.ProjectPath, true)
      .StringField("version", m.Version)
      .BoolField("deleted", m.Deleted, true)
      .EndObject();
  return w.Take();
}

}  // namespace

// The newer stamp wins, then a deletion over a live macro, then the larger JSON text. For
// identical macros the answer is false, so merging the same record again changes nothing.
bool newerLibraryMacro(const TextMacro& a, const TextMacro& b) {
  if (a.Version != b.Version) return a.Version > b.Version;
  if (a.Deleted != b.Deleted) return a.Deleted;
  return macroOrderKey(a) > macroOrderKey(b);
}

}  // namespace nolt::core
