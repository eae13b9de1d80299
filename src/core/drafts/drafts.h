// The draft of a dialogue and its attached files, as the state file keeps them
// under "drafts". The operations on drafts are Core's (core.h, "Drafts").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json/json_strict.h"

namespace nolt::core {

// Files of one draft.
inline constexpr size_t kMaxDraftFiles = 10;
// A burst of local changes to one draft is flushed this long after the last.
inline constexpr Duration kDraftFlushDelay = std::chrono::seconds(1);
// Time-out of each draft method call.
inline constexpr Duration kDraftCallTimeout = std::chrono::seconds(5);
// FlushDraft waits at most this long for the server's running pass.
inline constexpr Duration kDraftFlushWait = std::chrono::seconds(15);
// Time-out of the turn sent from a draft.
inline constexpr Duration kDraftSendTimeout = std::chrono::seconds(45);

// One file attached to a draft.
struct DraftFile {
  // "pc" + hex SHA-256 of (content digest hex, NUL, name, NUL, MIME); the
  // agent knows the uploaded file by it.
  std::string ID;
  std::string Name;    // base name
  std::string Mime;    // FileMime(Name)
  int64_t Bytes = 0;   // size when attached
  std::string SHA256;  // of the content when attached, 64 lowercase hex digits
  std::string Path;    // on the server, once uploaded
  std::string Local;   // on this PC; empty for a file that came from another device
  bool Pasted = false;     // a pasted image the program wrote itself
  bool Available = false;  // the server confirmed the file at Path

  // Not saved.
  bool Uploading = false;
  int Progress = 0;    // percent
  std::string Error;   // last failed upload; no automatic upload while set

  static const JsonFields<DraftFile>& JsonFieldsOf();
  friend bool operator==(const DraftFile&, const DraftFile&) = default;
};

// The draft of one dialogue. Fields marked "copy" or "snapshot" are set only
// on the values handed out, never saved.
struct Draft {
  bool slashLiteral = false;  // snapshot: send as literal text though it reads as a slash command
  std::string sendToken;      // snapshot: the send reservation it holds

  std::string ID;  // newID; renewed after every sent message; its client message id
  std::string Text;
  std::vector<DraftFile> Files;  // attach order, at most 10, unique IDs
  int64_t Revision = 0;          // the agent's revision as last exchanged; 0: never stored there
  bool Dirty = false;            // local changes the agent lacks
  bool Uncertain = false;        // a send started under a persisted intent; outcome unknown
  std::string ClearID;           // sent draft the agent still has to clear
  int64_t ClearRevision = 0;
  std::string SentID;  // the ID the last send started under
  int64_t SentRevision = 0;
  uint64_t SentChanges = 0;
  int64_t Updated = 0;  // Unix seconds: the agent's last acceptance, or its own time

  bool SyncAvailable = false;  // copy: the server mirrors drafts now
  bool Incoming = false;       // content from another device, not changed here since
  uint64_t Applied = 0;        // replacements of the content from outside the composer
  bool Sending = false;        // a send is reserved and running

  uint64_t Changes = 0;  // local changes; a draft replaced from outside restarts at 0

  static const JsonFields<Draft>& JsonFieldsOf();
};

// Whether stored is still the draft copy was taken from: the same ID,
// Changes and Text, and at each position the same file ID and SHA256.
bool draftUnchanged(const Draft& stored, const Draft& copy);

// Whether a draft confirmed for a literal send is still current: the same ID,
// Changes, Applied, Revision and Text, and files equal in every field.
bool MatchLiteralDraft(const Draft& expected, const Draft& current);

// Whether the draft holds text or files.
inline bool draftHasContent(const Draft& d) { return !d.Text.empty() || !d.Files.empty(); }

}  // namespace nolt::core

namespace nolt {

// The "drafts" map: an entry that holds no record (null) is dropped.
template <>
struct JsonCodec<std::map<std::string, core::Draft>> {
  static Status Decode(std::string_view raw, std::map<std::string, core::Draft>& out, const DecodeOptions& options);
  static void Write(JsonWriter& w, const std::map<std::string, core::Draft>& v);
  static bool IsEmpty(const std::map<std::string, core::Draft>& v) { return v.empty(); }
};

}  // namespace nolt
