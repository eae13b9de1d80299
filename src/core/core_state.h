// The persisted document "state.json": settings, servers, read marks and the
// keys that the other subsystems keep in it. Secrets never stay in it: device
// seeds and pending invitations live in the vault (core_vault.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"
#include "base/text/shared_text.h"
#include "base/text/text_list.h"
#include "base/text/text_numbers.h"
#include "core/drafts/drafts.h"
#include "core/macros/macros.h"
#include "core/core_time.h"

namespace nolt::core {

inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kDataDirEnv = "NOLT_DESKTOP_STATE";
inline constexpr std::string_view kDataDirName = "Nolt";
inline constexpr int64_t kStateVersion = 1;
inline constexpr int64_t kDefaultLimitThreshold = 10;
inline constexpr int64_t kMaxLimitThreshold = 95;
inline constexpr std::string_view kDefaultTheme = "dark";
// A longer state file is refused unread. The program writes a few MiB at
// most; files that earlier versions grew with indented agent data stay
// readable up to this size, and the first save writes them small.
inline constexpr uint64_t kMaxStateBytes = 256 * 1024 * 1024;
inline constexpr std::string_view kStateDamaged = "файл состояния повреждён: ";

// The user's settings; the initialisers are the defaults of a new document and
// of members absent from the file.
struct Settings {
  std::string DefaultTaskModel;
  std::string DefaultTaskEffort;
  bool Autostart = true;
  bool NotifyRequests = true;
  bool NotifyCompleted = true;
  bool NotifyConnection = true;
  bool MuteSounds = false;
  bool NotifyLimits = true;
  int64_t LimitThreshold = kDefaultLimitThreshold;  // percent left; 0 to 95
  std::map<std::string, int64_t> LimitRules;
  std::string Theme = std::string(kDefaultTheme);
  int64_t WindowWidth = 0;
  int64_t WindowHeight = 0;
  double Scale = 0;
  std::vector<std::string> ProjectOrder;
  std::vector<std::string> CollapsedGroups;
  std::string SpeechEngine;
  std::string STTEngine;
  std::string YandexVoice;
  int64_t SidebarWidth = 0;
  bool SidebarCollapsed = false;

  static const JsonFields<Settings>& JsonFieldsOf();
  friend bool operator==(const Settings&, const Settings&) = default;
};

// One paired server as stored.
struct Server {
  std::string ID;  // local identifier; first part of its dialogue and project keys
  std::string Name;
  std::string Relay;
  std::string ServerID;
  std::string PublicKey;
  std::string Seed;  // in memory only; written empty, kept in the vault
  std::vector<std::string> Projects;
  std::string GeneralPath;
  WallTime PairedAt;
  std::string PendingInvitation;  // in memory only; written empty, kept in the vault
  bool Disabled = false;
  bool LocalAccess = false;

  static const JsonFields<Server>& JsonFieldsOf();
  friend bool operator==(const Server&, const Server&) = default;
};

// Server identifiers whose secrets this process has seen listed in the
// document. A save removes from the vault only the secrets of identifiers
// listed here and no longer among the servers, so the secrets of a document
// that went missing are never wiped by a fresh one. Shared between a State
// and its snapshots; touched only by loadState and saveState.
class VaultOwners {
 public:
  void Add(const std::string& id);
  bool Has(const std::string& id);

 private:
  std::mutex mu_;
  std::set<std::string> ids_;  // guarded by mu_
};

// The read marks of one dialogue. Each of its six members is present or not,
// as in the state file, so a dialogue with some of them is written back with
// just those; an absent member reads as empty, 0 or false. The version and the
// read turns are kept end to end in one list of the record's own, at its
// exact size; the unread turns, rarer, in a block of their own.
class ReadMark {
 public:
  enum Member : uint8_t {
    kReadAt = 1u << 0,
    kReadTurns = 1u << 1,
    kVersion = 1u << 2,
    kReadUnread = 1u << 3,
    kUnreadTurns = 1u << 4,
    kUnreadMark = 1u << 5,
  };

  // The read turns: views into the mark, valid until it changes.
  class Turns {
   public:
    Turns() = default;
    Turns(TextList::Iterator first, TextList::Iterator last) : first_(first), last_(last) {}
    TextList::Iterator begin() const { return first_; }
    TextList::Iterator end() const { return last_; }
    bool empty() const { return first_ == last_; }
    bool contains(std::string_view text) const;
    // The texts as a vector of their own.
    std::vector<std::string> Texts() const;

   private:
    TextList::Iterator first_, last_;
  };

  ReadMark() = default;
  ReadMark(const ReadMark& other);
  ReadMark& operator=(const ReadMark& other);
  ReadMark(ReadMark&&) noexcept = default;
  ReadMark& operator=(ReadMark&&) noexcept = default;

  bool Has(Member m) const { return (has_ & m) != 0; }
  bool Empty() const { return has_ == 0; }

  int64_t ReadAt() const { return at_; }
  Turns ReadTurns() const;
  std::string_view Version() const;
  bool ReadUnread() const { return read_unread_; }
  const std::vector<std::string>& UnreadTurns() const;
  bool UnreadMark() const { return unread_mark_; }

  void SetReadAt(int64_t at);
  void SetReadTurns(const TextList& turns);
  void SetVersion(std::string_view version);
  void SetReadUnread(bool unread);
  void SetUnreadTurns(std::vector<std::string> turns);
  // The unread turns to change in place; present from now on.
  std::vector<std::string>& EditUnreadTurns();
  void SetUnreadMark(bool marked);
  // Makes the member absent; the block goes with the last of its members.
  void Clear(Member m);

 private:
  // Makes the list of the version and the read turns anew, or drops it when
  // neither is present.
  void setTexts(std::string_view version, Turns turns);

  int64_t at_ = 0;
  uint8_t has_ = 0;
  bool read_unread_ = false;
  bool unread_mark_ = false;
  TextList texts_;  // the version (empty when absent), then the read turns; empty when neither
  std::unique_ptr<std::vector<std::string>> unread_turns_;
};

// The read marks by dialogue: one record per dialogue that has any of them,
// kept in one block in key order (a record costs its key and its members, no
// node). A record left with no member is skipped as absent and packed away
// by a later insertion. Edit's reference is good until the next insertion
// (Edit of a key without a record, Make) or ClearAll.
class ReadMarks {
 public:
  using Entry = std::pair<SharedText, ReadMark>;

  // Reads the records that have a member, in key order.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    Iterator() = default;
    const Entry& operator*() const { return *at_; }
    const Entry* operator->() const { return at_; }
    Iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    friend class ReadMarks;
    Iterator(const Entry* at, const Entry* end) : at_(at), end_(end) { skip(); }
    void skip() {
      while (at_ != end_ && at_->second.Empty()) ++at_;
    }
    const Entry* at_ = nullptr;
    const Entry* end_ = nullptr;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;

  const ReadMark* Find(std::string_view key) const;
  // The dialogue's record, made with no member when it has none.
  ReadMark& Edit(std::string_view key);
  // Edit for keys taken in key order, each looked for onwards from the place
  // of the one before it: at starts at 0 and moves on with them.
  ReadMark& EditFrom(size_t& at, std::string_view key);
  // Makes a record with no member for each of keys (in key order, no
  // repeats) that has none, in one pass, so that Edit of them inserts nothing.
  void Make(const std::vector<std::string_view>& keys);
  // Makes the member absent; a record left with none reads as absent.
  void Clear(std::string_view key, ReadMark::Member m);
  // Makes the member absent in every record.
  void ClearAll(ReadMark::Member m);
  // Whether any record has the member, and how many do.
  bool Any(ReadMark::Member m) const;
  size_t Count(ReadMark::Member m) const;

  bool empty() const { return begin() == end(); }
  Iterator begin() const { return at(0); }
  Iterator end() const { return at(entries_.size()); }
  Iterator lower_bound(std::string_view key) const { return at(lowerBound(key)); }

 private:
  Iterator at(size_t i) const { return Iterator(entries_.data() + i, entries_.data() + entries_.size()); }
  // The first entry whose key is not below key.
  size_t lowerBound(std::string_view key) const;
  // Drops the entries with no member.
  void pack();

  std::vector<Entry> entries_;  // in key order, unique keys; some may have no member
};

// Writes one member of the marks as the state file holds it: an object of
// its values by dialogue, in key order.
void WriteReadMarks(JsonWriter& w, const ReadMarks& marks, ReadMark::Member m);

// The persisted document. Maps of other subsystems whose records those
// subsystems define are held as the JSON values read.
struct State {
  std::map<std::string, Json> ClaudeSessions;                  // subsystem 14
  std::map<std::string, std::string> ClaudeDrafts;             // subsystem 14
  std::map<std::string, Json> RuntimeHandoffAliases;           // subsystem 14
  std::map<std::string, Json> RuntimeHandoffPending;           // subsystem 14
  std::vector<TextMacro> TextMacros;                           // subsystem 10
  std::map<std::string, Draft> Drafts;                         // subsystem 9; null entries are dropped
  RawJson ChecksFormDrafts;                                    // carried unchanged
  RawJson ProjectChecks;                                       // carried unchanged
  RawJson ChecksLocalDrafts;                                   // carried unchanged
  std::map<std::string, Json> WorkspaceSnapshots;              // subsystem 12 ("codexWorkspace")
  std::map<std::string, Json> TaskSnapshots;                   // subsystem 11 ("codexTasks")
  std::map<std::string, std::vector<Json>> SkillDrafts;        // subsystem 11
  std::map<std::string, Json> Reminders;                       // subsystem 5
  std::map<std::string, bool> ReminderNotified;                // subsystem 5
  int64_t Version = kStateVersion;
  std::vector<Server> Servers;
  core::Settings Settings;
  std::vector<std::string> Pinned;                             // subsystem 6
  std::map<std::string, bool> PendingPins;                     // subsystem 6
  ReadMarks Marks;  // written as six members: readAt, readTurnIds, unreadMarks and the three ahead
  TextNumbers IncomingMessageTimes;
  std::map<std::string, std::string> Names;                    // subsystem 6 ("projectNames")
  std::vector<std::string> Hidden;                             // subsystem 6 ("hiddenProjects")
  std::map<std::string, std::string> HiddenThreadProjects;     // subsystem 6
  std::map<std::string, std::string> PendingProjectNames;      // subsystem 6
  std::map<std::string, int64_t> LimitAlerted;                 // subsystem 5

  // Not written: see VaultOwners.
  std::shared_ptr<VaultOwners> owners = std::make_shared<VaultOwners>();

  static const JsonFields<State>& JsonFieldsOf();
};

// The data directory: $NOLT_DESKTOP_STATE when set and not empty, else the
// user's configuration directory (platform::UserConfigDir) + "Nolt".
Result<std::string> DataDir();
// The state file of a data directory.
std::string StatePath(const std::string& data_dir);

// Reads the document at path: defaults for a missing file (the vault is then
// not read), the file's members over the defaults, the secrets taken from the
// vault, and the load rules. A document whose file still held secrets is
// saved at once, which moves them into the vault. A file that is not a JSON
// object with "servers", is larger than kMaxStateBytes or is no plain file is
// refused as damaged and left as it is.
Result<State> loadState(const std::string& path);

// Writes a snapshot: the vault first (secrets of its servers, stale ones of
// removed servers dropped), then the document without secrets.
Status saveState(const std::string& path, const State& snapshot);

// Texts of the journal (the state file written before a call whose outcome can stay open).
inline constexpr std::string_view kJournalClosing = "приложение закрывается";
inline constexpr std::string_view kJournalSaveFailed = "не удалось сохранить состояние операции";

// The document as it is written (compact, Go's encoding), secrets emptied.
// Files written indented by earlier versions read the same.
std::string EncodeState(const State& state);

// A copy prepared for saving: every list and map its own, empty lists
// dropped, draft entries without a record left out. The core adds its live
// parts (Core::snapshotStateLocked).
State CopyStateForSave(const State& state);

}  // namespace nolt::core
