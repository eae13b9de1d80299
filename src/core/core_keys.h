// Keys of dialogues, requests and projects; client identifiers; the derived
// texts of dialogues and requests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"
#include "base/text/shared_text.h"

namespace nolt::core {

// Runtime value of a Claude dialogue.
inline constexpr std::string_view kClaudeRuntime = "claude-sdk-v1";
// Key of the new-task composer: one NUL byte and "new-task".
inline constexpr std::string_view kNewTaskKey{"\0new-task", 9};

// Methods of requests that wait for the user.
inline constexpr std::string_view kMethodCommandApproval = "item/commandExecution/requestApproval";
inline constexpr std::string_view kMethodFileChangeApproval = "item/fileChange/requestApproval";
inline constexpr std::string_view kMethodToolUserInput = "item/tool/requestUserInput";
inline constexpr std::string_view kMethodQuestionsAnswer = "nolt/questions/answer";

// The dialogue object as received, kept compact: the members the program
// reads (id, name, preview, cwd, the status's type, updatedAt, createdAt)
// typed, their texts end to end in one block, and any other member, or one
// of those with another shape, as received. The other members are kept as
// one object text after the typed texts, read on demand (nothing reads them
// per frame), unless one of them bears a typed member's name or a top-level
// text that its encoding would escape: those stay parsed, at the block's
// start. A listing keeps thousands of these for as long as the program runs:
// the record is 48 bytes and its block is sized exactly. The object changes
// only through this type; json() makes it whole (the typed members first).
class ThreadData {
 public:
  ThreadData() = default;
  explicit ThreadData(Json json) { assign(std::move(json)); }
  ThreadData(const ThreadData& other);
  ThreadData& operator=(const ThreadData& other);
  // The source is left as a new one.
  ThreadData(ThreadData&& other) noexcept { *this = std::move(other); }
  ThreadData& operator=(ThreadData&& other) noexcept;
  ThreadData& operator=(Json json) {
    assign(std::move(json));
    return *this;
  }
  ~ThreadData() { free(); }

  // The object made whole.
  Json json() const;
  // Sets one member, added last when absent.
  void Set(std::string_view name, Json value);
  // Changes the object through edit(Json&).
  template <class F>
  void Edit(F&& edit) {
    Json whole = json();
    edit(whole);
    assign(std::move(whole));
  }

  bool is_object() const { return (form_ & kNotObject) == 0; }
  bool contains(std::string_view name) const;
  // The member, or null when absent.
  Json operator[](std::string_view name) const;
  // The member's text as StrViewAt reads it: empty unless it is a text.
  std::string_view Text(std::string_view name) const;
  std::string dump() const { return DumpJson(json()); }
  friend bool operator==(const ThreadData& a, const ThreadData& b);
  friend bool operator==(const ThreadData& a, const Json& b) { return a == ThreadData(b); }

  // The "id" member when it is a text, else empty.
  std::string_view ID() const { return Text("id"); }
  // The "cwd" member when it is a text that is not empty, else "/".
  std::string_view Folder() const;
  // The "updatedAt" member as NumAt reads it, and as a loose number (number
  // texts read too).
  int64_t UpdatedAt() const;
  int64_t LooseUpdatedAt() const;
  // Whether the status object's "type" is "active".
  bool Active() const;
  // The status object's "type"; "notLoaded" when there is none or it is empty.
  std::string StatusType() const;

 private:
  // Typed texts, then typed times; a bit of present_ each.
  enum Slot : uint8_t { kID, kName, kPreview, kCwd, kStatus, kTexts, kUpdatedAt = kTexts, kCreatedAt, kSlots };
  // Bits of form_.
  enum Form : uint8_t {
    kNotObject = 1,  // the value given was not an object: it is the held value
    kRaw = 2,        // the other members are the object text that ends the block, NUL ended
    kHeld = 4,       // the block starts with a Json: the other members parsed, or the value that is no object
  };

  void assign(Json json);
  // Takes the member typed when its shape allows; false leaves it to the rest.
  bool take(std::string_view name, Json& value);
  void drop(std::string_view name);
  bool has(int slot) const { return (present_ >> slot & 1) != 0; }
  // Where the typed texts start in the block.
  size_t typedAt() const { return (form_ & kHeld) != 0 ? sizeof(Json) : 0; }
  // The typed texts end to end.
  std::string_view typed() const {
    return block_ == nullptr ? std::string_view() : std::string_view(block_ + typedAt(), ends_[kTexts - 1]);
  }
  std::string_view text(int slot) const {
    const uint32_t from = slot == 0 ? 0 : ends_[slot - 1];
    return typed().substr(from, ends_[slot] - from);
  }
  void setText(int slot, std::string_view value);
  // The other members' object text; empty unless kRaw.
  std::string_view raw() const;
  // The held value: the other members, in order, or the value that is no
  // object; null when none.
  const Json& rest() const;
  // The held value itself; only with kHeld.
  Json& held();
  // The raw value of a member of the raw text, or empty.
  std::string_view rawMember(std::string_view name) const;
  // The other members, in order.
  Json::object_t restMembers() const;
  // Makes members the other members (the block keeps the typed texts alone).
  void holdRest(Json::object_t members);
  // Makes the block anew: the typed texts of pieces end to end (ends_ says
  // where each ends), then raw, with rest held unless it is null. The pieces,
  // raw and rest may be in the old block, which goes last; rest is moved
  // from only once the new block is allocated.
  void make(std::initializer_list<std::string_view> pieces, std::string_view raw, Json&& rest);
  void free() noexcept;

  char* block_ = nullptr;       // [the held Json] the typed texts [the raw other members, NUL]
  uint32_t ends_[kTexts] = {};  // where each typed text ends (absent ones are empty)
  uint8_t present_ = 0;         // which slots hold a member
  uint8_t form_ = 0;            // Form bits
  int64_t times_[2] = {};       // updatedAt, createdAt
};

// One dialogue as a server listed it. Its runtime and server are shared
// texts: one copy for the thousands of records of a listing.
struct Thread {
  SharedText Runtime;   // empty for Codex, kClaudeRuntime for Claude
  SharedText ServerID;  // the server's local identifier
  ThreadData Data;       // the dialogue object as received
  TimePoint Observed{};        // when last taken from the server
  TimePoint StatusEventAt{};   // when a status notification last changed it; never saved

  // The "id" member of Data when it is a text, else empty.
  std::string ID() const;
  // The dialogue key.
  std::string Key() const;
  // The title: the trimmed name, else the first line of the preview, else "Новый чат".
  // Caller holds Core::Mu for reading when the thread belongs to the model.
  std::string Title() const;
};

// A request from a server that waits for the user.
struct Request {
  std::string ServerID;
  int64_t Generation = 0;  // connection generation when it arrived
  RawJson ID;              // "id" exactly as received
  std::string Method;
  Json Params = Json::object();
  TimePoint At{};

  // Server identifier, NUL, the id's JSON text.
  std::string Key() const;
  // Identifies one approval or input of one item across duplicates within a
  // connection generation; empty when the request has none, and until
  // MakeCallbackKey made it. Copies keep it; frames read it, never the params.
  const std::string& CallbackKey() const { return callback_; }
  // Makes CallbackKey from the fields above (it writes the whole params):
  // called once they are set, before the request is stored.
  void MakeCallbackKey();
  // The one-line summary of the request.
  std::string Headline() const;

 private:
  std::string callback_;
};

// What a file-change approval would change.
struct FileChangeTarget {
  std::vector<std::string> paths;  // in the order given; an entry without a path reads empty
  std::string cwd;                 // trimmed; empty when unknown
};

// The parts before and after the first NUL; a key without NUL is returned whole.
std::pair<std::string_view, std::string_view> SplitKey(std::string_view key);

// Dialogue key of a Codex dialogue.
std::string ThreadKey(std::string_view server_id, std::string_view thread_id);
// Dialogue key of a Claude session: "claude-sdk-v1:" + server + ":" + session.
std::string ClaudeKey(std::string_view server_id, std::string_view session_id);
// Whether a dialogue key names a Claude session ("claude-sdk-v1:" first).
bool IsClaudeKey(std::string_view key);
// (server, session) of a Claude dialogue key; both empty for any other key.
std::pair<std::string, std::string> SplitClaudeKey(std::string_view key);
// Project key: server identifier, NUL, the folder's path.
std::string ProjectKey(std::string_view server_id, std::string_view path);

// The last element of a path ("/" when it is only separators).
std::string ProjectName(std::string_view path);

// The command line without a known shell wrapper.
std::string DisplayCommand(std::string_view command);

// 16 lowercase hexadecimal digits of 8 bytes from the system's random source.
std::string cloudRandom();
// A new client identifier: Unix nanoseconds, "-", cloudRandom().
std::string newID(Clock& clock = RealClock());

}  // namespace nolt::core
