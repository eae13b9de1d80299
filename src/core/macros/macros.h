// Text macros as the state file keeps them under "textMacros", the library
// version stamp that macros and read records carry, and the wire records of
// the library exchange ("nolt/library/sync"). The operations are Core's
// (core.h, "Text macros and the library").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/json_strict.h"

namespace nolt::core {

// Limits of one macro (bytes of UTF-8) and of the library.
inline constexpr size_t kMaxMacroTitle = 512;
inline constexpr size_t kMaxMacroText = 65536;
inline constexpr size_t kMaxMacroPath = 4096;
inline constexpr size_t kMaxMacros = 2000;
inline constexpr size_t kMaxLibraryReads = 10000;
inline constexpr size_t kMaxLibraryBytes = 8 * 1024 * 1024;
inline constexpr int64_t kMaxLibraryReadAt = (int64_t{1} << 53) - 1;
// Time-out of one library exchange.
inline constexpr Duration kLibraryCallTimeout = std::chrono::seconds(5);

inline constexpr std::string_view kLibrarySyncMethod = "nolt/library/sync";
inline constexpr std::string_view kLibraryUpdatedMethod = "nolt/library/updated";

struct TextMacro {
  std::string Version;   // stamp of the last change; empty: none
  bool Deleted = false;  // a tombstone: Title and Text empty, ID and scope kept
  std::string ID;
  std::string Title;     // trimmed
  std::string Text;      // as typed
  std::string ServerID;  // with ProjectPath: bound to that project; both empty: global
  std::string ProjectPath;

  bool Global() const { return ServerID.empty() && ProjectPath.empty(); }

  static const JsonFields<TextMacro>& JsonFieldsOf();
  friend bool operator==(const TextMacro&, const TextMacro&) = default;
};

// Whether a stamp has the form: empty, or 20 ASCII digits, "-" and 1 to 100
// characters of [A-Za-z0-9_-].
bool validLibraryVersion(std::string_view stamp);

// The highest stamp number a received record may carry (19 digits). The
// desktop's own stamps count up from the largest number held, so with every
// received number at most this there is always room below the 20-digit
// ceiling for the next local stamp.
inline constexpr uint64_t kMaxReceivedStamp = 9'999'999'999'999'999'999ULL;
// Whether a received stamp may be taken: empty, or valid with a number of at
// most kMaxReceivedStamp.
bool acceptedLibraryVersion(std::string_view stamp);
// The next stamp after every stamp of held: the number max(now_ms, 1 + the
// largest held number), 20 zero-padded digits, "-", id. Held stamps that are
// invalid, or whose successor would not fit in 20 digits, are skipped.
std::string nextLibraryVersion(int64_t now_ms, const std::vector<std::string_view>& held, std::string_view id);

// One read record on the wire.
struct LibraryRead {
  int64_t ReadAt = 0;
  std::vector<std::string> ReadTurnIDs;
  bool Unread = false;
  std::string Version;

  static const JsonFields<LibraryRead>& JsonFieldsOf();
  friend bool operator==(const LibraryRead&, const LibraryRead&) = default;
};

// The params and the result of "nolt/library/sync". Reads are keyed by the
// thread identifier; a macro never carries "serverId" on the wire. Absent
// (or null) parts stay empty optionals, which a check refuses.
struct LibrarySnapshot {
  std::optional<std::map<std::string, LibraryRead>> Reads;
  std::optional<std::vector<TextMacro>> Macros;

  static const JsonFields<LibrarySnapshot>& JsonFieldsOf();
};

// Whether a snapshot may be sent or merged: both parts present, the counts,
// the identifiers, the stamps, the sizes and the 8 MiB of compact JSON.
bool validLibrarySnapshot(const LibrarySnapshot& snapshot);

// Whether candidate a replaces held b: the greater stamp; on a tie the
// tombstone; then the greater compact encoding.
bool newerLibraryMacro(const TextMacro& a, const TextMacro& b);

}  // namespace nolt::core
