// The agent's draft records as the desktop reads them. Everything the agent
// says about drafts is untrusted: the list is decoded strictly and every draft
// and file path is checked before anything reaches the state file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json_strict.h"
#include "core/drafts/drafts.h"

namespace nolt::core {

inline constexpr size_t kMaxRemoteDrafts = 100;
inline constexpr size_t kMaxDraftTextBytes = 65536;
inline constexpr std::string_view kInvalidDraftResponse = "invalid draft response";

struct remoteDraftFile {
  std::string ID;
  std::string Name;
  std::string Mime;
  int64_t Bytes = 0;
  std::string SHA256;
  std::string Path;
  bool Available = false;

  static const JsonFields<remoteDraftFile>& JsonFieldsOf();
};

struct remoteDraft {
  std::string ThreadID;
  std::string ID;
  std::string Text;
  std::vector<remoteDraftFile> Files;
  int64_t Revision = 0;
  int64_t Updated = 0;

  // A new local draft with the agent's content, marked incoming; a file that
  // previous holds with the same ID and digest keeps its local path.
  Draft localCopy(const Draft* previous) const;

  static const JsonFields<remoteDraft>& JsonFieldsOf();
};

// The result of "nolt/drafts/list"; filled only by UnmarshalJSON.
struct draftListResult {
  int64_t Revision = 0;
  std::vector<remoteDraft> Drafts;

  // Strict decoding: a list that fails any check is refused whole with
  // "invalid draft response" and leaves the record untouched.
  Status UnmarshalJSON(std::string_view bytes);
};

// Whether a thread identifier matches "^[A-Za-z0-9-]{1,200}$".
bool validThreadID(std::string_view id);
// Whether a draft or file identifier matches "^[a-zA-Z0-9_-]{1,80}$".
bool validDraftID(std::string_view id);
// Whether a value parses as a media type (token, optional "/" token, optional
// ";"-separated parameters).
bool validMediaType(std::string_view value);

// Whether a draft text is at most 65,536 bytes of valid UTF-8 without control
// characters other than tab, line feed and carriage return.
bool validDraftText(std::string_view text);
// Whether a local draft passes the agent's rules, so that storing it there
// cannot make the agent's list fail its checks.
bool storableDraft(std::string_view thread, const Draft& d);

// All the checks an agent draft must pass.
bool validRemoteDraft(std::string_view thread, std::string_view id, std::string_view text,
                      const std::vector<remoteDraftFile>& files, int64_t revision, int64_t updated);

}  // namespace nolt::core
