/*
 * Keeps the client's state as one JSON document plus a separate vault for server secrets, and
 * holds the read marks of dialogues in memory. The field tables map members to JSON keys, and
 * their order is the order of writing. Loading decodes the document, then fills in seeds and
 * invitations from the vault; saving merges them into the vault first and then writes the document
 * without them. Read marks live in one block sorted by dialogue key, with a record's members
 * packed together, while the document stores them the other way round, as one map per member.
 * MarkMember turns one layout into the other.
 */
#include "core/core_state.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/text/strings.h"
#include "core/core_files.h"
#include "core/core_state_peek.h"
#include "core/core_vault.h"
#include "platform/user_dirs.h"

namespace nolt::core {

// [SECTION] Records

const JsonFields<Settings>& Settings::JsonFieldsOf() {
  // The quoted names are the stored format: after a rename, a value saved under the old key would
  // no longer reach its member.
  static const JsonFields<Settings> f = JsonFields<Settings>()
                                            .Add("defaultTaskModel", &Settings::DefaultTaskModel, kFieldOmitEmpty)
                                            .Add("defaultTaskEffort", &Settings::DefaultTaskEffort, kFieldOmitEmpty)
                                            .Add("autostart", &Settings::Autostart)
                                            .Add("notifyRequests", &Settings::NotifyRequests)
                                            .Add("notifyCompleted", &Settings::NotifyCompleted)
                                            .Add("notifyConnection", &Settings::NotifyConnection)
                                            .Add("muteSounds", &Settings::MuteSounds, kFieldOmitEmpty)
                                            .Add("notifyLimits", &Settings::NotifyLimits)
                                            .Add("limitThreshold", &Settings::LimitThreshold)
                                            .Add("limitRules", &Settings::LimitRules, kFieldOmitEmpty)
                                            .Add("theme", &Settings::Theme)
                                            .Add("windowWidth", &Settings::WindowWidth, kFieldOmitEmpty)
                                            .Add("windowHeight", &Settings::WindowHeight, kFieldOmitEmpty)
                                            .Add("scale", &Settings::Scale, kFieldOmitEmpty)
                                            .Add("projectOrder", &Settings::ProjectOrder, kFieldOmitEmpty)
                                            .Add("collapsedGroups", &Settings::CollapsedGroups, kFieldOmitEmpty)
                                            .Add("speechEngine", &Settings::SpeechEngine, kFieldOmitEmpty)
                                            .Add("sttEngine", &Settings::STTEngine, kFieldOmitEmpty)
                                            .Add("yandexVoice", &Settings::YandexVoice, kFieldOmitEmpty)
                                            .Add("sidebarWidth", &Settings::SidebarWidth, kFieldOmitEmpty)
                                            .Add("sidebarCollapsed", &Settings::SidebarCollapsed, kFieldOmitEmpty);
  return f;
}

const JsonFields<Server>& Server::JsonFieldsOf() {
  // Seed and pendingInvitation stay in the table so that a document carrying them in plain form
  // can still be read. EncodeState blanks both before writing, and loadState moves any it finds
  // into the vault by saving at once.
  static const JsonFields<Server> f = JsonFields<Server>()
                                          .Add("id", &Server::ID)
                                          .Add("name", &Server::Name)
                                          .Add("relay", &Server::Relay)
                                          .Add("serverId", &Server::ServerID)
                                          .Add("publicKey", &Server::PublicKey)
                                          .Add("seed", &Server::Seed)
                                          .Add("projects", &Server::Projects, kFieldNullIfEmpty)
                                          .Add("generalPath", &Server::GeneralPath, kFieldOmitEmpty)
                                          .Add("pairedAt", &Server::PairedAt)
                                          .Add("pendingInvitation", &Server::PendingInvitation, kFieldOmitEmpty)
                                          .Add("disabled", &Server::Disabled, kFieldOmitEmpty)
                                          .Add("localAccess", &Server::LocalAccess, kFieldOmitEmpty);
  return f;
}

// [SECTION] Read marks

bool ReadMark::Turns::contains(std::string_view text) const {
  for (std::string_view t : *this) {
    if (t == text) return true;
  }
  return false;
}

// Owned copies, for callers that outlive the mark or change it: the views of a Turns point into
// the mark's own text list, which setTexts replaces.
std::vector<std::string> ReadMark::Turns::Texts() const {
  std::vector<std::string> out;
  for (std::string_view t : *this) out.emplace_back(t);
  return out;
}

// Written by hand because unread_turns_ is a unique_ptr. The list is copied deeply, so two marks
// never share it, and a null pointer stays null.
ReadMark::ReadMark(const ReadMark& other)
    : at_(other.at_),
      has_(other.has_),
      read_unread_(other.read_unread_),
      unread_mark_(other.unread_mark_),
      texts_(other.texts_),
      unread_turns_(other.unread_turns_ ? std::make_unique<std::vector<std::string>>(*other.unread_turns_) : nullptr) {}

ReadMark& ReadMark::operator=(const ReadMark& other) {
  // The copy is completed before it is moved in, so a failed allocation leaves this mark as it
  // was.
  if (this != &other) *this = ReadMark(other);
  return *this;
}

ReadMark::Turns ReadMark::ReadTurns() const {
  // texts_ holds the version in its first place and the read turns after it. An empty list has no
  // first place to step over, hence the early return.
  if (texts_.empty()) return {};
  return {std::next(texts_.begin()), texts_.end()};
}

// The view points into texts_ and goes stale with the next change of version or read turns. An
// empty result also covers a mark that has turns but no version; Has(kVersion) tells the cases
// apart.
std::string_view ReadMark::Version() const { return texts_.empty() ? std::string_view() : *texts_.begin(); }

const std::vector<std::string>& ReadMark::UnreadTurns() const {
  // A shared empty vector lets the method return a reference when no list was ever made.
  static const std::vector<std::string> none;
  return unread_turns_ ? *unread_turns_ : none;
}

void ReadMark::setTexts(std::string_view version, Turns turns) {
  // The bits in has_ decide whether the list is needed, so callers update has_ before calling
  // this. With both bits off the storage is released; with one on, the first place is still
  // filled, if need be with empty text.
  if ((has_ & (kReadTurns | kVersion)) == 0) {
    texts_ = TextList();
    return;
  }
  // Made at its exact size, before the list it may be read from goes: the
  // list is kept for as long as the dialogue.
  texts_ = TextList(version, turns.begin(), turns.end());
}

void ReadMark::SetReadAt(int64_t at) {
  at_ = at;
  has_ |= kReadAt;
}

void ReadMark::SetReadTurns(const TextList& turns) {
  has_ |= kReadTurns;
  // On a blank mark, turns t1 and t2 are stored as "", t1, t2. A later SetVersion("v") rebuilds
  // the list as "v", t1, t2, so the two setters can come in either order.
  setTexts(Version(), Turns(turns.begin(), turns.end()));
}

void ReadMark::SetVersion(std::string_view version) {
  has_ |= kVersion;
  setTexts(version, ReadTurns());
}

void ReadMark::SetReadUnread(bool unread) {
  read_unread_ = unread;
  has_ |= kReadUnread;
}

void ReadMark::SetUnreadTurns(std::vector<std::string> turns) { EditUnreadTurns() = std::move(turns); }

std::vector<std::string>& ReadMark::EditUnreadTurns() {
  // The bit is set even if the caller then leaves the list empty: a present empty list is
  // different from an absent one, and is written as an empty array.
  has_ |= kUnreadTurns;
  if (!unread_turns_) unread_turns_ = std::make_unique<std::vector<std::string>>();
  return *unread_turns_;
}

void ReadMark::SetUnreadMark(bool marked) {
  unread_mark_ = marked;
  has_ |= kUnreadMark;
}

void ReadMark::Clear(Member m) {
  // Goes first because setTexts looks at the bits that remain. Clearing the version of "v", t1, t2
  // leaves "", t1, t2 while kReadTurns is set, and frees the list if it is not.
  has_ &= static_cast<uint8_t>(~m);
  switch (m) {
    case kReadAt: at_ = 0; break;
    case kReadUnread: read_unread_ = false; break;
    case kUnreadMark: unread_mark_ = false; break;
    case kReadTurns: setTexts(Version(), Turns()); break;
    case kVersion: setTexts({}, ReadTurns()); break;
    case kUnreadTurns: unread_turns_.reset(); break;
  }
}

// First place whose key is not less than the given one, or the size if there is none. It relies on
// entries_ being sorted by key without duplicates, which every insertion here must preserve.
size_t ReadMarks::lowerBound(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.first.view() < k; });
  return static_cast<size_t>(it - entries_.begin());
}

const ReadMark* ReadMarks::Find(std::string_view key) const {
  const size_t i = lowerBound(key);
  // A record without members counts as absent. Such records can linger after Clear until pack
  // removes them, so a caller must not see them as marks. The bounds test has to come first.
  if (i == entries_.size() || entries_[i].first != key || entries_[i].second.Empty()) return nullptr;
  return &entries_[i].second;
}

// Finds the record or makes an empty one. Making one may pack or grow the block, which invalidates
// references, pointers and indexes taken earlier.
ReadMark& ReadMarks::Edit(std::string_view key) {
  // Keys come mostly in order (a file read, a walk of the dialogues): the
  // last place first.
  if (entries_.empty() || entries_.back().first < key) {
    // Packing before growth may free a place and spare the reallocation. It keeps the order of
    // what remains, so the new key still belongs at the end.
    if (entries_.size() == entries_.capacity()) pack();
    return entries_.emplace_back(SharedText(key), ReadMark()).second;
  }
  // The last key is not less than this one here, so the index is within the block and can be read
  // without a bounds test.
  size_t i = lowerBound(key);
  if (entries_[i].first == key) return entries_[i].second;
  // Records left with no member go when the block would grow anyway.
  if (entries_.size() == entries_.capacity()) {
    pack();
    // Packing shifts the records, so the index found before it may be wrong. It may now equal the
    // size, which is still a valid place to insert.
    i = lowerBound(key);
  }
  return entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(i), SharedText(key), ReadMark())->second;
}

// Edit for a run of ascending keys: the cursor only walks forward over the block, so a whole run
// costs one pass. A key behind the cursor still works, through the binary search in Edit.
ReadMark& ReadMarks::EditFrom(size_t& at, std::string_view key) {
  while (at < entries_.size() && entries_[at].first.view() < key) ++at;
  if (at < entries_.size() && entries_[at].first == key) return entries_[at].second;
  ReadMark& made = Edit(key);
  // Edit may have packed or inserted, so the cursor is looked up anew and points at the record
  // just made.
  at = lowerBound(key);
  return made;
}

// Makes room for all the keys in one merge instead of one insertion per key. The keys must be
// sorted and unique: a repeated key would be counted as missing the second time and get a second
// record.
void ReadMarks::Make(const std::vector<std::string_view>& keys) {
  size_t missing = 0, kept = 0;
  // Counting pass. With records a, b (empty) and d, and keys b and c, it finds kept = 3 and
  // missing = 1: b stays although empty, because a key asks for it. The empty records that no key
  // names are left out.
  for (size_t i = 0, j = 0; i < entries_.size() || j < keys.size();) {
    if (j == keys.size() || (i < entries_.size() && entries_[i].first < keys[j])) {
      kept += entries_[i++].second.Empty() ? 0 : 1;
    } else if (i == entries_.size() || keys[j] < entries_[i].first.view()) {
      ++missing, ++j;
    } else {
      ++kept, ++i, ++j;
    }
  }
  // Nothing to insert, so the block is left in place, its empty records included.
  if (missing == 0) return;
  std::vector<Entry> out;
  out.reserve(kept + missing);
  // Takes the same branches as the counting pass, so the reserved size is exact and the block is
  // allocated once. The two loops must be changed together.
  for (size_t i = 0, j = 0; i < entries_.size() || j < keys.size();) {
    if (j == keys.size() || (i < entries_.size() && entries_[i].first < keys[j])) {
      if (!entries_[i].second.Empty()) out.push_back(std::move(entries_[i]));
      ++i;
    } else if (i == entries_.size() || keys[j] < entries_[i].first.view()) {
      out.emplace_back(SharedText(keys[j++]), ReadMark());
    } else {
      out.push_back(std::move(entries_[i++]));
      ++j;
    }
  }
  entries_ = std::move(out);
}

void ReadMarks::pack() {
  std::erase_if(entries_, [](const Entry& e) { return e.second.Empty(); });
}

// Leaves the record in place even if this was its last member, so positions of the others do not
// move; ClearAll does pack.
void ReadMarks::Clear(std::string_view key, ReadMark::Member m) {
  const size_t i = lowerBound(key);
  if (i < entries_.size() && entries_[i].first == key) entries_[i].second.Clear(m);
}

void ReadMarks::ClearAll(ReadMark::Member m) {
  for (Entry& e : entries_) e.second.Clear(m);
  pack();
}

bool ReadMarks::Any(ReadMark::Member m) const {
  for (const Entry& e : entries_) {
    if (e.second.Has(m)) return true;
  }
  return false;
}

size_t ReadMarks::Count(ReadMark::Member m) const {
  size_t n = 0;
  for (const Entry& e : entries_) n += e.second.Has(m) ? 1 : 0;
  return n;
}

namespace {

// One member of the read marks, read and written as the map of its values by
// dialogue; null makes it absent in every dialogue.
template <ReadMark::Member M>
struct MarkMember {
  // Just one branch survives for a given M, so the return type is that of the matching getter,
  // reference or view included. Value below is derived from it.
  static decltype(auto) value(const ReadMark& mark) {
    if constexpr (M == ReadMark::kReadAt) return mark.ReadAt();
    if constexpr (M == ReadMark::kReadTurns) return mark.ReadTurns();
    if constexpr (M == ReadMark::kVersion) return mark.Version();
    if constexpr (M == ReadMark::kReadUnread) return mark.ReadUnread();
    if constexpr (M == ReadMark::kUnreadTurns) return mark.UnreadTurns();
    if constexpr (M == ReadMark::kUnreadMark) return mark.UnreadMark();
  }
  // As the file holds it.
  using Value = std::conditional_t<M == ReadMark::kReadTurns, TextList,
                                   std::conditional_t<M == ReadMark::kVersion, std::string,
                                                      std::remove_cvref_t<decltype(value(std::declval<const ReadMark&>()))>>>;

  static Status Decode(std::string_view raw, State& out, const DecodeOptions& options) {
    ReadMarks& marks = out.Marks;
    if (KindOf(raw) == RawKind::kNull) {
      // Null removes the member everywhere, while an object changes just the dialogues it names
      // and leaves the others' values alone.
      marks.ClearAll(M);
      return Ok();
    }
    if (KindOf(raw) != RawKind::kObject) return Fail(json_detail::TypeError("объект"));
    // Read whole first, then put in with one pass over the marks: a member's
    // keys, when new, would otherwise each be inserted amid the block.
    std::vector<std::pair<std::string, Value>> read;
    // A value that fails to decode ends the read here, before any mark is touched, and the error
    // carries the dialogue's key.
    Status st = json_detail::ForEachCheckedMember(raw, [&](std::string& name, std::string_view raw_value) -> Status {
      Value v{};
      if (auto st = JsonCodec<Value>::Decode(raw_value, v, options); !st) {
        return Fail(json_detail::FieldError(name, st.error()));
      }
      read.emplace_back(std::move(name), std::move(v));
      return Ok();
    });
    if (!st) return st;
    // The file holds them in key order, as it is written.
    auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The sort must be stable so that repeated keys keep their order in the file. Given a:1, b:2,
    // a:3 it yields a:1, a:3, b:2; the first a is then skipped as repeated and 3 stays.
    if (!std::is_sorted(read.begin(), read.end(), before)) std::stable_sort(read.begin(), read.end(), before);
    // Of a key given again, the last stays.
    auto repeated = [&](size_t i) { return i + 1 < read.size() && read[i].first == read[i + 1].first; };
    // These views point into the names held by read, which must not be resized or reordered from
    // here on. Moving a value out below does not disturb them.
    std::vector<std::string_view> keys;
    keys.reserve(read.size());
    for (size_t i = 0; i < read.size(); ++i) {
      if (!repeated(i)) keys.push_back(read[i].first);
    }
    // After this every key has a record, so EditFrom in the loop finds each one by walking and
    // inserts nothing. The new records are empty until the setters below give them their member.
    marks.Make(keys);
    size_t at = 0;
    for (size_t i = 0; i < read.size(); ++i) {
      if (repeated(i)) continue;
      ReadMark& mark = marks.EditFrom(at, read[i].first);
      Value& v = read[i].second;
      if constexpr (M == ReadMark::kReadAt) mark.SetReadAt(v);
      if constexpr (M == ReadMark::kReadTurns) mark.SetReadTurns(v);
      if constexpr (M == ReadMark::kVersion) mark.SetVersion(v);
      if constexpr (M == ReadMark::kReadUnread) mark.SetReadUnread(v);
      if constexpr (M == ReadMark::kUnreadTurns) mark.SetUnreadTurns(std::move(v));
      if constexpr (M == ReadMark::kUnreadMark) mark.SetUnreadMark(v);
    }
    return Ok();
  }
  static void Write(JsonWriter& w, const State& state) { WriteMarks(w, state.Marks); }
  static void WriteMarks(JsonWriter& w, const ReadMarks& marks) {
    w.BeginObject();
    for (const auto& [key, mark] : marks) {
      // Presence decides, not the value: a flag set to false is still written as false. The keys
      // come out sorted because the block is.
      if (!mark.Has(M)) continue;
      w.Key(key.view());
      if constexpr (M == ReadMark::kReadTurns) {
        // Written straight from the views, without building a TextList first.
        w.BeginArray();
        for (std::string_view t : mark.ReadTurns()) w.String(t);
        w.EndArray();
      } else if constexpr (M == ReadMark::kVersion) {
        w.String(mark.Version());
      } else {
        JsonCodec<Value>::Write(w, value(mark));
      }
    }
    w.EndObject();
  }
  static bool IsEmpty(const State& state) { return !state.Marks.Any(M); }
};

}  // namespace

void WriteReadMarks(JsonWriter& w, const ReadMarks& marks, ReadMark::Member m) {
  // Turns a member known at run time into the template argument that MarkMember needs.
  switch (m) {
    case ReadMark::kReadAt: return MarkMember<ReadMark::kReadAt>::WriteMarks(w, marks);
    case ReadMark::kReadTurns: return MarkMember<ReadMark::kReadTurns>::WriteMarks(w, marks);
    case ReadMark::kVersion: return MarkMember<ReadMark::kVersion>::WriteMarks(w, marks);
    case ReadMark::kReadUnread: return MarkMember<ReadMark::kReadUnread>::WriteMarks(w, marks);
    case ReadMark::kUnreadTurns: return MarkMember<ReadMark::kUnreadTurns>::WriteMarks(w, marks);
    case ReadMark::kUnreadMark: return MarkMember<ReadMark::kUnreadMark>::WriteMarks(w, marks);
  }
}

const JsonFields<State>& State::JsonFieldsOf() {
  // EncodeState writes the fields in this order, and PeekSettings depends on it: servers must stay
  // ahead of settings, or the peek gives up on the document. Several keys differ from their member
  // names, so look up the key here before searching a saved file.
  static const JsonFields<State> f =
      JsonFields<State>()
          .Add("claudeSessions", &State::ClaudeSessions, kFieldOmitEmpty)
          .Add("claudeDrafts", &State::ClaudeDrafts, kFieldOmitEmpty)
          .Add("runtimeHandoffAliases", &State::RuntimeHandoffAliases, kFieldOmitEmpty)
          .Add("runtimeHandoffPending", &State::RuntimeHandoffPending, kFieldOmitEmpty)
          .Custom<MarkMember<ReadMark::kUnreadTurns>>("unreadTurnIds", kFieldOmitEmpty)
          .Custom<MarkMember<ReadMark::kVersion>>("readVersions", kFieldOmitEmpty)
          .Custom<MarkMember<ReadMark::kReadUnread>>("readUnread", kFieldOmitEmpty)
          .Add("textMacros", &State::TextMacros, kFieldOmitEmpty)
          .Add("drafts", &State::Drafts, kFieldOmitEmpty)
          .Add("checksFormDrafts", &State::ChecksFormDrafts, kFieldOmitEmpty)
          .Add("projectChecks", &State::ProjectChecks, kFieldOmitEmpty)
          .Add("checksLocalDrafts", &State::ChecksLocalDrafts, kFieldOmitEmpty)
          .Add("codexWorkspace", &State::WorkspaceSnapshots, kFieldOmitEmpty)
          .Add("codexTasks", &State::TaskSnapshots, kFieldOmitEmpty)
          .Add("skillDrafts", &State::SkillDrafts, kFieldOmitEmpty)
          .Add("reminders", &State::Reminders, kFieldOmitEmpty)
          .Add("reminderNotified", &State::ReminderNotified, kFieldOmitEmpty)
          .Add("version", &State::Version)
          // Every save writes it: a document without it lost its pairings.
          .Add("servers", &State::Servers, kFieldRequired)
          .Add("settings", &State::Settings)
          .Add("pinned", &State::Pinned, kFieldNullIfEmpty)
          .Add("pendingPins", &State::PendingPins, kFieldOmitEmpty)
          .Custom<MarkMember<ReadMark::kReadAt>>("readAt")
          .Custom<MarkMember<ReadMark::kReadTurns>>("readTurnIds", kFieldOmitEmpty)
          .Custom<MarkMember<ReadMark::kUnreadMark>>("unreadMarks", kFieldOmitEmpty)
          .Add("incomingMessageTimes", &State::IncomingMessageTimes, kFieldOmitEmpty)
          .Add("projectNames", &State::Names)
          .Add("hiddenProjects", &State::Hidden, kFieldNullIfEmpty)
          .Add("hiddenThreadProjects", &State::HiddenThreadProjects, kFieldOmitEmpty)
          .Add("pendingProjectNames", &State::PendingProjectNames, kFieldOmitEmpty)
          .Add("limitAlerted", &State::LimitAlerted, kFieldOmitEmpty);
  return f;
}

void VaultOwners::Add(const std::string& id) {
  // Every access takes the lock, as one set of ids may be used by loads and saves on different
  // threads.
  std::lock_guard lock(mu_);
  ids_.insert(id);
}

bool VaultOwners::Has(const std::string& id) {
  std::lock_guard lock(mu_);
  return ids_.contains(id);
}

// [SECTION] Data directory

Result<std::string> DataDir() {
  // An empty variable counts as unset and falls through to the user's configuration folder.
  if (const char* dir = std::getenv(std::string(kDataDirEnv).c_str()); dir != nullptr && *dir != '\0') {
    return std::string(dir);
  }
  auto config = platform::UserConfigDir();
  if (!config) return Fail(config.error());
  return JoinPath(*config, kDataDirName);
}

std::string StatePath(const std::string& data_dir) { return JoinPath(data_dir, kStateFileName); }

// [SECTION] Load and save

namespace {

// The servers as written: no seed, no invitation.
std::vector<Server> withoutSecrets(const std::vector<Server>& servers) {
  std::vector<Server> out = servers;
  for (Server& s : out) {
    s.Seed.clear();
    s.PendingInvitation.clear();
  }
  return out;
}

bool isServer(const std::vector<Server>& servers, const std::string& id) {
  for (const Server& s : servers) {
    if (s.ID == id) return true;
  }
  return false;
}

// Drops the entries of removed servers that this process saw listed.
void dropStale(std::map<std::string, std::string>& secrets, const std::vector<Server>& servers,
               VaultOwners* owners) {
  // Without a record of what was listed, a removed server cannot be told from an unknown one, so
  // nothing is dropped.
  if (owners == nullptr) return;
  for (auto it = secrets.begin(); it != secrets.end();) {
    // Both conditions are needed. If the vault holds A, B and C, this process has listed A and B,
    // and the snapshot lists A, then B goes and C stays, since it may belong to a list this
    // process has not read.
    if (!isServer(servers, it->first) && owners->Has(it->first)) {
      it = secrets.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string EncodeState(const State& state) {
  // Written from the document itself: only its servers are copied, without
  // their secrets. Compact: indentation would grow with the square of a
  // value's nesting.
  const std::vector<Server> servers = withoutSecrets(state.Servers);
  JsonWriter w;
  w.BeginObject();
  for (const auto& f : State::JsonFieldsOf().fields()) {
    if ((f.flags & kFieldOmitEmpty) && f.is_empty && f.is_empty(state)) continue;
    w.Key(f.name);
    // The one field taken from the stripped copy; letting it go through f.write would put the
    // secrets into the document.
    if (f.name == "servers") {
      JsonCodec<std::vector<Server>>::Write(w, servers);
    } else {
      f.write(w, state);
    }
  }
  w.EndObject();
  return w.Take();
}

State CopyStateForSave(const State& state) {
  State out = state;
  for (const auto& [key, mark] : state.Marks) {
    // An unread mark set to false says the same as none to a reader of the saved file, so it is
    // left out of the copy. The loop walks the original and clears in the copy, so the live state
    // keeps its value.
    if (mark.Has(ReadMark::kUnreadMark) && !mark.UnreadMark()) out.Marks.Clear(key.view(), ReadMark::kUnreadMark);
  }
  return out;
}

Result<State> loadState(const std::string& path) {
  State state;
  auto info = Inspect(path);
  if (!info) return Fail(Error::Wrap("не удалось прочитать файл состояния", info.error()));
  // No file yet means a first start: the default state is returned, and neither the vault is read
  // nor anything written.
  if (info->kind == PathKind::kMissing) return state;
  if (info->kind == PathKind::kFolder) {
    return Fail(Error::New("на месте файла состояния " + path + " находится папка; уберите или переименуйте её"));
  }
  // A device or a pipe in its place would be read without end.
  if (info->kind != PathKind::kFile) return Fail(Error::New(std::string(kStateDamaged) + "это не обычный файл"));
  if (static_cast<uint64_t>(info->size) > kMaxStateBytes) {
    return Fail(Error::New(std::string(kStateDamaged) + "файл больше 256 МиБ"));
  }
  // The limit is applied again while reading, because the file may have grown since it was
  // inspected.
  auto bytes = ReadFileAtMost(path, kMaxStateBytes);
  if (!bytes) return Fail(Error::Wrap("не удалось прочитать файл состояния", bytes.error()));
  if (auto st = DecodeJson(*bytes, state, kGoDecode); !st) {
    return Fail(Error::Wrap("файл состояния повреждён", st.error()));
  }
  // null decodes into nothing: the defaults, with no servers. The text is one
  // valid value now, so its first character past the white space tells its kind.
  const size_t first = bytes->find_first_not_of(" \t\r\n");
  if (first == std::string::npos || KindOf(std::string_view(*bytes).substr(first)) != RawKind::kObject) {
    return Fail(Error::New(std::string(kStateDamaged) + "ожидается объект"));
  }
  auto vault = readVault(path);
  if (!vault) return Fail(vault.error());
  bool secrets_in_file = false;
  for (Server& s : state.Servers) {
    // Recorded on load, so that a server removed later in this run is recognised by saveState and
    // its secrets leave the vault.
    state.owners->Add(s.ID);
    // A secret found in the document wins over the vault's, and its presence makes the document be
    // rewritten below.
    if (!s.Seed.empty()) {
      secrets_in_file = true;
    } else if (auto it = vault->Seeds.find(s.ID); it != vault->Seeds.end()) {
      s.Seed = it->second;
    }
    if (!s.PendingInvitation.empty()) {
      secrets_in_file = true;
    } else if (auto it = vault->Invitations.find(s.ID); it != vault->Invitations.end()) {
      s.PendingInvitation = it->second;
    }
  }
  // Zero and the maximum itself are accepted; a value outside the range is replaced by the
  // default, not clamped to the nearest end.
  if (state.Settings.LimitThreshold < 0 || state.Settings.LimitThreshold > kMaxLimitThreshold) {
    state.Settings.LimitThreshold = kDefaultLimitThreshold;
  }
  if (state.Settings.Theme.empty()) state.Settings.Theme = std::string(kDefaultTheme);
  if (secrets_in_file) {
    // Moves the secrets into the vault and rewrites the document without them. It runs after the
    // settings are corrected, so the new file holds the corrected values, and a failure here fails
    // the load.
    if (auto st = saveState(path, state); !st) return Fail(st.error());
  }
  return state;
}

// Reads the settings without decoding the rest of the document. No value means they could not be
// had this way; a missing file gives the defaults. Damage after the settings goes unnoticed here
// and is left for loadState to report.
std::optional<Settings> PeekSettings(const std::string& path) {
  auto info = Inspect(path);
  if (!info) return std::nullopt;
  Settings settings;
  if (info->kind == PathKind::kMissing) return settings;
  if (info->kind != PathKind::kFile || static_cast<uint64_t>(info->size) > kMaxStateBytes) return std::nullopt;
  auto bytes = ReadFileAtMost(path, kMaxStateBytes);
  if (!bytes) return std::nullopt;
  // The document is written with its servers ahead of the settings; one
  // without them is refused by loadState.
  bool servers = false, found = false, bad = false;
  const Status walked = ForEachMember(*bytes, [&](std::string& name, std::string_view value) -> Status {
    if (EqualFold(name, "servers")) servers = true;
    if (!EqualFold(name, "settings")) return Ok();
    found = true;
    bad = !servers || !DecodeJson(value, settings, kGoDecode);
    // The failure is how the walk is stopped, so walked is false after a successful find and says
    // nothing about the document.
    return Fail(Error::New("settings read"));  // the rest is read with the document
  });
  // Once settings were found, bad alone decides. Otherwise the walk must have reached the end and
  // met servers: a document with servers and no settings gives the defaults, one with settings
  // ahead of servers gives no value.
  if (found ? bad : !walked || !servers) return std::nullopt;
  if (settings.Theme.empty()) settings.Theme = std::string(kDefaultTheme);
  return settings;
}

Status saveState(const std::string& path, const State& snapshot) {
  // The save starts from the vault as it is now, so entries for servers this snapshot does not
  // know survive. If it cannot be read, nothing is written.
  auto vault = readVault(path);
  if (!vault) return Fail(vault.error());
  for (const Server& s : snapshot.Servers) {
    if (snapshot.owners) snapshot.owners->Add(s.ID);
    // An empty seed leaves the stored one alone, whereas an empty invitation below erases the
    // stored one: an invitation is pending for a time and its absence is meaningful.
    if (!s.Seed.empty()) vault->Seeds[s.ID] = s.Seed;
    if (!s.PendingInvitation.empty()) {
      vault->Invitations[s.ID] = s.PendingInvitation;
    } else {
      vault->Invitations.erase(s.ID);
    }
  }
  dropStale(vault->Seeds, snapshot.Servers, snapshot.owners.get());
  dropStale(vault->Invitations, snapshot.Servers, snapshot.owners.get());
  // The vault goes first: the document is written without secrets, so they must be stored by then.
  // If this fails, the old document stays as it was.
  if (auto st = writeVault(path, *vault); !st) return Fail(st.error());
  return WriteFileAtomic(path, EncodeState(snapshot));
}

}  // namespace nolt::core
