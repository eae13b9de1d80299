/*
 * Builds and splits the text keys that name threads, projects and requests, makes the titles and
 * headlines shown for them, and implements ThreadData, a compact store for one thread's JSON
 * object. ThreadData keeps one heap block: an optional Json value, then the typed texts end to
 * end, then an optional JSON text of the remaining members. assign and Set sort members between
 * typed slots and the rest, and the readers look in the typed slot first and in the rest after.
 * Changes to texts and replacements of the rest go through make, which builds a new block before
 * it frees the old one, so views into a record last only until its next change.
 */
#include "core/core_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/live/live_message_text.h"
#include "platform/random.h"

namespace nolt::core {

namespace {

constexpr std::string_view kNewChatTitle = "Новый чат";
constexpr std::string_view kDefaultQuestionHeadline = "Codex ждёт ответа";
constexpr std::string_view kFileChangeHeadline = "Разрешить изменения файлов?";
constexpr std::string_view kCommandHeadline = "Разрешить команду?";
// The most of a name or first line a dialogue's title carries, and of a
// reason or question a request's headline: both are made in every frame that
// shows them, in several places, and a server may send megabytes. Data and
// Params keep the whole text.
constexpr size_t kTitleBytes = 1024;
constexpr size_t kHeadlineBytes = 4096;

// s when it fits max bytes, else its whole characters in max bytes and "…".
std::string bounded(std::string_view s, size_t max) {
  // The limit covers the kept text alone: the ellipsis adds three bytes in UTF-8, so a cut title
  // can take 1027 bytes with a limit of 1024. Trimming after the cut avoids a space before the
  // ellipsis.
  if (s.size() <= max) return std::string(s);
  return std::string(TrimSpace(CutBytes(s, max))) + "…";
}

// Shell wrappers tried in order; the first that prefixes the command is removed.
constexpr std::array<std::string_view, 12> kShellWrappers = {
    "/usr/bin/bash -lc ", "/usr/bin/bash -c ", "/bin/bash -lc ", "/bin/bash -c ",
    "/usr/bin/zsh -lc ",  "/bin/zsh -lc ",     "/bin/sh -lc ",   "/bin/sh -c ",
    "/usr/bin/sh -c ",    "bash -lc ",         "bash -c ",       "sh -c ",
};

bool IsQuestionMethod(std::string_view method) {
  return method == kMethodToolUserInput || method == kMethodQuestionsAnswer;
}

// Decides whether MakeCallbackKey builds a key at all. kMethodQuestionsAnswer is a question method
// too, yet it gets no callback key.
bool HasCallbackKey(std::string_view method) {
  return method == kMethodCommandApproval || method == kMethodFileChangeApproval ||
         method == kMethodToolUserInput;
}

// Either fills the whole buffer or does not return, so callers have no failure to handle.
void FillRandom(unsigned char* buf, size_t len) {
  if (platform::FillRandom({buf, len})) return;
  // No usable random source: identifiers would repeat, so stop here.
  std::fprintf(stderr, "Nolt: нет источника случайных чисел\n");
  std::abort();
}

// The names of ThreadData's typed members, by slot.
constexpr std::string_view kSlotNames[] = {"id", "name", "preview", "cwd", "status", "updatedAt", "createdAt"};

// The index in kSlotNames is the slot number used across ThreadData: it selects the bit in
// present_, the entry in ends_ for the texts and, less kTexts, the entry in times_. The texts must
// therefore stay before the two times, and the order must match the slot constants.
int slotOf(std::string_view name) {
  for (int i = 0; i < int(std::size(kSlotNames)); ++i) {
    if (kSlotNames[i] == name) return i;
  }
  return -1;
}

// An integer that reads back as the same number.
bool typedTime(const Json& v) {
  // An unsigned value above the int64_t maximum would turn negative in times_, so it stays in the
  // rest as it came. Fractions and numbers written as strings stay there too.
  return v.is_number_integer() &&
         (!v.is_number_unsigned() || v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()));
}

// {"type": text} and nothing else.
const std::string* typedStatus(const Json& v) {
  // A status with a second member cannot be rebuilt from its type alone, so it is left to the rest
  // whole. The pointer returned leads into v and lasts only as long as v does.
  if (!v.is_object() || v.size() != 1) return nullptr;
  const auto it = v.begin();
  return it.key() == "type" && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Whether members can be kept as their object text: none bears a typed
// member's name (the facts read those per frame when they are not typed), and
// each top-level text is in the encoding as it is (valid UTF-8, nothing to
// escape), so that Text reads it there.
bool rawFit(const Json::object_t& members) {
  for (const auto& [name, value] : members) {
    // Because of this check the raw form never hides a typed name. UpdatedAt, Active and similar
    // readers can then look only at rest() when the slot is not set, without scanning the text.
    if (slotOf(name) >= 0) return false;
    // Numbers, arrays and objects need no check: operator[] parses their text when asked, and Text
    // returns nothing for them.
    if (!value.is_string()) continue;
    const std::string& s = value.get_ref<const std::string&>();
    if (!ValidUtf8(s)) return false;
    for (const unsigned char c : s) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
    }
  }
  return true;
}

// The object text of members when they can be kept so (members are then
// moved from), else empty.
std::string rawText(Json::object_t& members) {
  if (members.empty() || !rawFit(members)) return {};
  return DumpJson(Json(std::move(members)));
}

}  // namespace

// A listing's map node holds one (with the key and the rest of Thread).
static_assert(sizeof(ThreadData) == 48);

// Only kNotObject is taken over at first, since kRaw and kHeld describe a block this record does
// not have yet. make calls free, which would otherwise destroy a Json that was never built.
ThreadData::ThreadData(const ThreadData& other)
    : present_(other.present_), form_(uint8_t(other.form_ & kNotObject)) {
  std::copy(std::begin(other.ends_), std::end(other.ends_), std::begin(ends_));
  std::copy(std::begin(other.times_), std::end(other.times_), std::begin(times_));
  if ((other.form_ & kHeld) != 0) {
    // A held Json owns memory of its own, so its bytes cannot be copied with memcpy. It is cloned
    // and moved into a new block behind which the typed texts are laid again.
    make({other.typed()}, {}, Json(other.rest()));
    return;
  }
  // Texts alone: the block is copied whole.
  const std::string_view raw = other.raw();
  // The raw text counts one byte more for its closing NUL, which raw() needs to find the end. With
  // five bytes of typed texts and a raw text of ten, the block is 16 bytes.
  const size_t size = ends_[kTexts - 1] + (raw.empty() ? 0 : raw.size() + 1);
  if (size == 0) return;
  block_ = static_cast<char*>(::operator new(size));
  std::memcpy(block_, other.block_, size);
  form_ = other.form_;
}

ThreadData& ThreadData::operator=(const ThreadData& other) {
  // The copy is made in full before this record is touched, so a failed allocation leaves the old
  // value in place.
  if (this != &other) *this = ThreadData(other);
  return *this;
}

ThreadData& ThreadData::operator=(ThreadData&& other) noexcept {
  if (this == &other) return *this;
  free();
  block_ = std::exchange(other.block_, nullptr);
  std::copy(std::begin(other.ends_), std::end(other.ends_), std::begin(ends_));
  // The source loses its block, so its ends must go back to zero as well: otherwise its typed()
  // would span bytes it no longer owns.
  std::fill(std::begin(other.ends_), std::end(other.ends_), 0);
  std::copy(std::begin(other.times_), std::end(other.times_), std::begin(times_));
  present_ = std::exchange(other.present_, 0);
  form_ = std::exchange(other.form_, 0);
  return *this;
}

void ThreadData::free() noexcept {
  // The Json was built in place inside the block, so its destructor has to be called by hand
  // before the memory is released. ends_, present_ and kNotObject are left alone, since make calls
  // this in the middle of a change.
  if ((form_ & kHeld) != 0) held().~Json();
  ::operator delete(block_);
  block_ = nullptr;
  form_ &= uint8_t(~(kRaw | kHeld));
}

// Lays out a new block and swaps it in. A null rest means that nothing is held. The pieces and raw
// may point into the current block, which is why it is freed only after everything is copied. The
// caller keeps ends_ and present_ in step with the pieces.
void ThreadData::make(std::initializer_list<std::string_view> pieces, std::string_view raw, Json&& rest) {
  const bool held = !rest.is_null();
  const size_t at = held ? sizeof(Json) : 0;
  size_t size = at + (raw.empty() ? 0 : raw.size() + 1);
  for (const std::string_view piece : pieces) size += piece.size();
  char* block = size == 0 ? nullptr : static_cast<char*>(::operator new(size));
  char* out = block + at;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) out = std::copy(piece.begin(), piece.end(), out);
  }
  if (!raw.empty()) {
    out = std::copy(raw.begin(), raw.end(), out);
    *out = '\0';
  }
  // The Json sits at the very start of the block, where the memory from operator new is suitably
  // aligned; the texts after it need no alignment. It is moved in after the allocation has
  // succeeded.
  if (held) new (block) Json(std::move(rest));
  free();
  block_ = block;
  form_ = uint8_t(form_ | (raw.empty() ? 0 : kRaw) | (held ? kHeld : 0));
}

std::string_view ThreadData::raw() const {
  // The object text holds no NUL: its texts are encoded.
  return (form_ & kRaw) != 0 ? std::string_view(block_ + typedAt() + ends_[kTexts - 1]) : std::string_view();
}

const Json& ThreadData::rest() const {
  static const Json none;
  // A null stands for nothing held, which covers both an empty rest and one kept as raw text.
  // Callers that must tell these apart test kRaw.
  return (form_ & kHeld) != 0 ? *std::launder(reinterpret_cast<const Json*>(block_)) : none;
}

Json& ThreadData::held() { return *std::launder(reinterpret_cast<Json*>(block_)); }

void ThreadData::assign(Json json) {
  std::fill(std::begin(ends_), std::end(ends_), 0);
  present_ = 0;
  // The old block's form stays until the new block replaces it.
  if (!json.is_object()) {
    form_ |= kNotObject;
    make({}, {}, std::move(json));
    return;
  }
  form_ &= uint8_t(~kNotObject);
  std::string_view texts[kTexts];
  auto& members = json.get_ref<Json::object_t&>();
  size_t kept = 0;
  for (auto& [name, value] : members) {
    const int slot = slotOf(name);
    // Only a slot still free takes a value, so a repeated name cannot replace a text or time
    // already stored.
    if (slot >= 0 && !has(slot)) {
      if (slot < kTexts) {
        // A value of another type, such as a null name, is not forced into the slot: it stays
        // among the rest with its type intact.
        const std::string* t = slot == kStatus ? typedStatus(value) : value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
        if (t != nullptr) {
          texts[slot] = *t;
          present_ |= uint8_t(1u << slot);
          continue;
        }
      } else if (typedTime(value)) {
        times_[slot - kTexts] = value.get<int64_t>();
        present_ |= uint8_t(1u << slot);
        continue;
      }
    }
    ++kept;
  }
  // The members left, in order (a repeated typed name after the first stays
  // too); the typed texts are not moved from.
  Json::object_t rest;
  if (kept > 0) {
    rest.reserve(kept);
    uint8_t seen = 0;
    for (auto& [name, value] : members) {
      const int slot = slotOf(name);
      if (slot >= 0 && has(slot) && (seen >> slot & 1) == 0) {
        seen |= uint8_t(1u << slot);
        continue;
      }
      rest.emplace_back(name, std::move(value));
    }
  }
  const std::string text = rawText(rest);
  uint32_t end = 0;
  for (int slot = 0; slot < kTexts; ++slot) {
    end += uint32_t(texts[slot].size());
    // The ends are running totals, so an absent text has the same end as the one before it. An id
    // of two bytes, no name and a preview of four give 2, 2, 6.
    ends_[slot] = end;
  }
  // An empty text with members left over means that they did not pass rawFit, so they are held as
  // Json. With no members at all, both forms stay unused.
  Json held = text.empty() && !rest.empty() ? Json(std::move(rest)) : Json();
  make({texts[0], texts[1], texts[2], texts[3], texts[4]}, text, std::move(held));
}

// Scans the object text and returns the first match as it is written there, quotes included. An
// empty result means absent, since even the shortest JSON value has one character.
std::string_view ThreadData::rawMember(std::string_view name) const {
  std::string_view found;
  (void)ForEachMember(raw(), [&](std::string& n, std::string_view value) {
    if (found.empty() && n == name) found = value;
    return Ok();
  });
  return found;
}

Json::object_t ThreadData::restMembers() const {
  if ((form_ & kRaw) == 0) return rest().is_object() ? rest().get_ref<const Json::object_t&>() : Json::object_t();
  auto parsed = ParseJson(raw());
  return parsed && parsed->is_object() ? std::move(parsed->get_ref<Json::object_t&>()) : Json::object_t();
}

// Chooses the form of the rest anew and rebuilds the block around the unchanged typed texts.
// members comes by value because drop passes the ones held in the block that make is about to
// free.
void ThreadData::holdRest(Json::object_t members) {
  const std::string text = rawText(members);
  Json held = text.empty() && !members.empty() ? Json(std::move(members)) : Json();
  make({typed()}, text, std::move(held));
}

Json ThreadData::json() const {
  if (!is_object()) return rest();
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  const Json& parsed = rest();
  Json::object_t raw_rest = (form_ & kRaw) != 0 ? restMembers() : Json::object_t();
  members.reserve(size_t(std::popcount(present_)) + (parsed.is_object() ? parsed.size() : raw_rest.size()));
  // Typed members come out first, in slot order, and the rest follows, so the order of the source
  // is not kept: cwd, x, id is written as id, cwd, x.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!has(slot)) continue;
    const std::string name(kSlotNames[slot]);
    if (slot == kStatus) {
      members.emplace_back(name, Json{{"type", std::string(text(slot))}});
    } else if (slot < kTexts) {
      members.emplace_back(name, std::string(text(slot)));
    } else {
      members.emplace_back(name, times_[slot - kTexts]);
    }
  }
  if (parsed.is_object()) {
    for (const auto& [name, value] : parsed.items()) members.emplace_back(name, value);
  }
  for (auto& [name, value] : raw_rest) members.emplace_back(name, std::move(value));
  return out;
}

// Replaces one text by rebuilding the block from the part before it, the new value and the part
// after it. With ends 2, 5, 9, 9, 9, setting slot 1 to five bytes replaces bytes 2 to 5, and every
// end from slot 1 on grows by 2.
void ThreadData::setText(int slot, std::string_view value) {
  const uint32_t from = slot == 0 ? 0 : ends_[slot - 1];
  const uint32_t to = ends_[slot];
  const std::string_view all = typed(), rest_text = raw();
  // The held value moves only into a block already made, and the ends
  // change after: a failed allocation leaves the record as it was.
  Json none;
  make({all.substr(0, from), value, all.substr(to)}, rest_text, (form_ & kHeld) != 0 ? std::move(held()) : std::move(none));
  const int64_t delta = int64_t(value.size()) - int64_t(to - from);
  for (int i = slot; i < kTexts; ++i) ends_[i] = uint32_t(int64_t(ends_[i]) + delta);
}

void ThreadData::drop(std::string_view name) {
  const int slot = slotOf(name);
  if (slot >= 0 && has(slot)) {
    present_ &= uint8_t(~(1u << slot));
    // A time has no bytes in the block, so clearing its bit is enough; the old number stays in
    // times_ and is ignored.
    if (slot < kTexts) setText(slot, {});
  }
  // The search goes on even after a typed slot was cleared, because a repeated name may also lie
  // in the rest.
  if ((form_ & kRaw) != 0) {
    if (rawMember(name).empty()) return;
    Json::object_t members;
    for (auto& [n, value] : restMembers()) {
      if (n != name) members.emplace_back(n, std::move(value));
    }
    holdRest(std::move(members));
    return;
  }
  if (!rest().is_object()) return;
  auto& members = held().get_ref<Json::object_t&>();
  const size_t before = members.size();
  for (auto it = members.begin(); it != members.end();) {
    it = it->first == name ? members.erase(it) : it + 1;
  }
  // Without the member the rest may be kept as text again: the form follows
  // the members alone, so that equal records compare equal.
  if (members.size() != before) holdRest(std::move(members));
}

// Tries to store the value in its typed slot. On false nothing has changed and the caller must put
// the value into the rest.
bool ThreadData::take(std::string_view name, Json& value) {
  const int slot = slotOf(name);
  if (slot < 0) return false;
  if (slot < kTexts) {
    const std::string* t = slot == kStatus ? typedStatus(value) : value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    if (t == nullptr) return false;
    setText(slot, *t);
  } else {
    if (!typedTime(value)) return false;
    times_[slot - kTexts] = value.get<int64_t>();
  }
  present_ |= uint8_t(1u << slot);
  return true;
}

void ThreadData::Set(std::string_view name, Json value) {
  if (!is_object()) {
    // No typed text yet: the value that was no object goes.
    form_ &= uint8_t(~kNotObject);
    make({}, {}, Json());
  }
  // The old value goes first, wherever it lies: a name that was typed and now gets a null, or the
  // reverse, would otherwise exist in both places.
  drop(name);
  if (take(name, value)) return;
  if (rest().is_object()) {
    // Appending in place keeps the right form: members that already failed rawFit cannot pass it
    // with one more.
    held().get_ref<Json::object_t&>().emplace_back(std::string(name), std::move(value));
    return;
  }
  Json::object_t members = restMembers();
  members.emplace_back(std::string(name), std::move(value));
  holdRest(std::move(members));
}

bool ThreadData::contains(std::string_view name) const {
  if (!is_object()) return false;
  const int slot = slotOf(name);
  return (slot >= 0 && has(slot)) || ((form_ & kRaw) != 0 ? !rawMember(name).empty() : Member(rest(), name) != nullptr);
}

Json ThreadData::operator[](std::string_view name) const {
  if (!is_object()) return nullptr;
  const int slot = slotOf(name);
  if (slot >= 0 && has(slot)) {
    if (slot == kStatus) return Json{{"type", std::string(text(slot))}};
    if (slot < kTexts) return std::string(text(slot));
    return times_[slot - kTexts];
  }
  if ((form_ & kRaw) != 0) {
    const std::string_view value = rawMember(name);
    // An absent member and one that is null both give null here; contains tells them apart.
    return value.empty() ? Json() : ParseJson(value).value_or(Json());
  }
  const Json* m = Member(rest(), name);
  return m != nullptr ? *m : Json();
}

std::string_view ThreadData::Text(std::string_view name) const {
  if (!is_object()) return {};
  const int slot = slotOf(name);
  // A status is an object, not a text, so it is left out and Text gives an empty view for it, as
  // it does for other members that are not strings.
  if (slot >= 0 && slot < kTexts && slot != kStatus && has(slot)) return text(slot);
  if ((form_ & kRaw) != 0) {
    // A top-level text of the raw members has nothing escaped.
    const std::string_view value = rawMember(name);
    return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : std::string_view();
  }
  return StrViewAt(rest(), name);
}

bool operator==(const ThreadData& a, const ThreadData& b) {
  // Comparing the forms first is sound because the form depends only on the members. Within the
  // rest their order counts, since the raw texts are compared byte by byte.
  if (a.form_ != b.form_ || a.present_ != b.present_ || a.typed() != b.typed() || a.raw() != b.raw() ||
      a.rest() != b.rest()) {
    return false;
  }
  for (int slot = 0; slot < ThreadData::kTexts; ++slot) {
    // Equal joined texts can still be divided differently: id "ab" with name "c" and id "a" with
    // name "bc" both join to "abc".
    if (a.ends_[slot] != b.ends_[slot]) return false;
  }
  for (int slot = ThreadData::kTexts; slot < ThreadData::kSlots; ++slot) {
    // Times are compared only where present, since a dropped one leaves its old number behind.
    if (a.has(slot) && a.times_[slot - ThreadData::kTexts] != b.times_[slot - ThreadData::kTexts]) return false;
  }
  return true;
}

std::string_view ThreadData::Folder() const {
  const std::string_view cwd = has(kCwd) ? text(kCwd) : Text("cwd");
  return cwd.empty() ? std::string_view("/") : cwd;
}

int64_t ThreadData::UpdatedAt() const {
  if (has(kUpdatedAt)) return times_[0];
  const Json* at = is_object() ? Member(rest(), "updatedAt") : nullptr;
  return at != nullptr ? Num(*at) : 0;
}

// Differs from UpdatedAt in also accepting a number written as a string. The whole string must be
// a decimal integer that fits: "1700" gives 1700, while "17x", an empty string and an overflow
// give 0.
int64_t ThreadData::LooseUpdatedAt() const {
  if (has(kUpdatedAt)) return times_[0];
  const Json* at = is_object() ? Member(rest(), "updatedAt") : nullptr;
  if (at == nullptr) return 0;
  if (!at->is_string()) return Num(*at);
  const std::string& s = at->get_ref<const std::string&>();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

bool ThreadData::Active() const {
  if (has(kStatus)) return text(kStatus) == "active";
  // A status with more members than its type is not in the slot and is read from the rest.
  const Json* status = is_object() ? ObjAt(rest(), "status") : nullptr;
  return status != nullptr && StrViewAt(*status, "type") == "active";
}

std::string ThreadData::StatusType() const {
  std::string type;
  if (has(kStatus)) {
    type = text(kStatus);
  } else if (const Json* status = is_object() ? ObjAt(rest(), "status") : nullptr) {
    type = StrAt(*status, "type");
  } else {
    return "notLoaded";
  }
  return type.empty() ? "notLoaded" : type;
}

std::string Thread::ID() const { return std::string(Data.ID()); }

std::string Thread::Key() const {
  const std::string_view id = Data.ID();
  // Threads of this runtime join their parts with colons, while the others use the NUL form that
  // SplitKey takes apart.
  if (Runtime == kClaudeRuntime) {
    std::string key;
    key.reserve(kClaudeRuntime.size() + ServerID.size() + id.size() + 2);
    key += kClaudeRuntime;
    key += ':';
    key += ServerID;
    key += ':';
    key += id;
    return key;
  }
  return ThreadKey(ServerID, id);
}

std::string Thread::Title() const {
  if (auto trimmed = TrimSpace(Data.Text("name")); !trimmed.empty()) return bounded(trimmed, kTitleBytes);
  const std::string shown = ParseUserMessage(Data.Text("preview")).text;
  std::string_view first = shown;
  // Only the first line counts: a preview that opens with a blank line gives the default title
  // even if text follows.
  if (auto pos = first.find_first_of("\r\n"); pos != std::string_view::npos) first = first.substr(0, pos);
  if (auto trimmed = TrimSpace(first); !trimmed.empty()) return bounded(trimmed, kTitleBytes);
  return std::string(kNewChatTitle);
}

std::string Request::Key() const {
  std::string key = ServerID;
  key += '\0';
  key += ID.bytes();
  return key;
}

// Stores the key in callback_ rather than computing it on demand, so it must be called again after
// the server, generation, method or params change. The key stays empty for other methods and for a
// blank itemId.
void Request::MakeCallbackKey() {
  callback_.clear();
  if (!HasCallbackKey(Method)) return;
  if (TrimSpace(StrViewAt(Params, "itemId")).empty()) return;
  std::string key = ServerID;
  key += '\0';
  key += std::to_string(Generation);
  key += '\0';
  key += Method;
  key += '\0';
  WriteOptions opts;
  // With sorted names, the same params sent in another member order give the same key.
  opts.sort_keys = true;
  key += WriteJson(Params, opts);
  callback_ = std::move(key);
}

std::string Request::Headline() const {
  if (IsQuestionMethod(Method)) {
    if (const Json* questions = ArrAt(Params, "questions")) {
      for (const Json& q : *questions) {
        // Entries that are not objects or have a blank question are skipped, so the headline is
        // the first question with text.
        if (!q.is_object()) continue;
        if (auto text = TrimSpace(StrViewAt(q, "question")); !text.empty()) return bounded(text, kHeadlineBytes);
      }
    }
    return std::string(kDefaultQuestionHeadline);
  }
  if (auto trimmed = TrimSpace(StrViewAt(Params, "reason")); !trimmed.empty()) return bounded(trimmed, kHeadlineBytes);
  if (Method == kMethodFileChangeApproval) return std::string(kFileChangeHeadline);
  return std::string(kCommandHeadline);
}

// Splits at the first NUL, so the second part may hold more of them but the server id must have
// none. Without a NUL the whole key is the first part. Both views point into key.
std::pair<std::string_view, std::string_view> SplitKey(std::string_view key) {
  const size_t pos = key.find('\0');
  if (pos == std::string_view::npos) return {key, {}};
  return {key.substr(0, pos), key.substr(pos + 1)};
}

std::string ThreadKey(std::string_view server_id, std::string_view thread_id) {
  std::string key;
  key.reserve(server_id.size() + thread_id.size() + 1);
  key += server_id;
  key += '\0';
  key += thread_id;
  return key;
}

namespace {
constexpr std::string_view kClaudePrefix = "claude-sdk-v1:";
constexpr std::string_view kCloudPrefix = "cloud:";
}  // namespace

std::string ClaudeKey(std::string_view server_id, std::string_view session_id) {
  std::string key(kClaudePrefix);
  key += server_id;
  key += ':';
  key += session_id;
  return key;
}

bool IsClaudeKey(std::string_view key) { return key.starts_with(kClaudePrefix); }

std::pair<std::string, std::string> SplitClaudeKey(std::string_view key) {
  if (key.size() <= kClaudePrefix.size() || !key.starts_with(kClaudePrefix)) return {};
  const std::string_view rest = key.substr(kClaudePrefix.size());
  // Local identifiers of relay servers are "cloud:" and a digest: that colon
  // belongs to the server part.
  const size_t colon = rest.find(':', rest.starts_with(kCloudPrefix) ? kCloudPrefix.size() : 0);
  if (colon == std::string_view::npos) return {};
  return {std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

// Has the same form as a thread's key, so nothing in the text tells the two kinds apart.
std::string ProjectKey(std::string_view server_id, std::string_view path) { return ThreadKey(server_id, path); }

std::string ProjectName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Both an empty path and one made of separators alone end here. Otherwise "/home/app//" gives
  // "app", and a bare drive such as "C:\" gives "C:".
  if (path.empty()) return "/";
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

std::string DisplayCommand(std::string_view command) {
  const std::string_view trimmed = TrimSpace(command);
  for (std::string_view prefix : kShellWrappers) {
    if (!trimmed.starts_with(prefix)) continue;
    std::string_view rest = TrimSpace(trimmed.substr(prefix.size()));
    // A lone quote is left as it is. An opening quote is removed even when no matching one closes
    // the text, and quotes or escapes inside are not touched: "bash -lc 'ls -la'" gives "ls -la".
    if (rest.size() > 1 && (rest.front() == '"' || rest.front() == '\'')) {
      const char quote = rest.front();
      rest.remove_prefix(1);
      if (!rest.empty() && rest.back() == quote) rest.remove_suffix(1);
    }
    rest = TrimSpace(rest);
    if (!rest.empty()) return std::string(rest);
    // A wrapper with nothing inside, such as "sh -c ''", is shown whole instead of as an empty
    // command.
    break;  // only the first matching wrapper is tried
  }
  return std::string(trimmed);
}

std::string cloudRandom() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, 8> bytes{};
  FillRandom(bytes.data(), bytes.size());
  std::string out;
  out.reserve(16);
  for (unsigned char b : bytes) {
    // The high half of the byte goes first, so 0x3f is written as "3f" and eight bytes always make
    // 16 characters.
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

// The time comes from the clock passed in and may repeat; the 64 random bits after the dash keep
// two such identifiers apart.
std::string newID(Clock& clock) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch()).count();
  return std::to_string(nanos) + "-" + cloudRandom();
}

}  // namespace nolt::core
