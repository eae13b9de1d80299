// Live turn model: turn, item and delta merges, and the helpers shared by the
// event road (last answer, project folders, request ids).
#include "core/live/live_turns.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/json/json_walk.h"
#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"

namespace nolt::core {
namespace {

constexpr std::string_view kAgentDelta = "item/agentMessage/delta";
constexpr size_t kNone = static_cast<size_t>(-1);

// Streamed text one item keeps, and the live items of one dialogue together;
// beyond, the text is cut with a note (a history load brings the whole).
constexpr size_t kMaxItemText = size_t{4} << 20;
constexpr int64_t kMaxDialogueText = int64_t{64} << 20;
constexpr std::string_view kTextCutNote = "\n\n… (дальше текст не показан: ответ слишком длинный)";
constexpr std::string_view kOutputCutNote = "\n\n… (дальше вывод не показан: вывод слишком длинный)";
// A cut backs off at most three bytes to a rune's start; the note is longer,
// so a cut text always ends at or past its limit.
static_assert(kTextCutNote.size() > 3 && kOutputCutNote.size() > 3);

struct TextField {
  std::string_view name;
  std::string_view note;
};
constexpr std::array kTextFields = {TextField{"text", kTextCutNote}, TextField{"aggregatedOutput", kOutputCutNote}};

// Bytes of an item's streamed text members.
int64_t textBytes(const Json& item) {
  int64_t n = 0;
  for (const TextField& f : kTextFields) {
    if (const Json* v = Member(item, f.name); v != nullptr && v->is_string()) {
      n += static_cast<int64_t>(v->get_ref<const std::string&>().size());
    }
  }
  return n;
}

// The first n bytes of s, backed off to the start of a rune.
std::string_view cutBytes(std::string_view s, size_t n) {
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Appends as much of delta as the item and the dialogue still hold; the first
// cut adds the note.
void appendCapped(std::string& text, std::string_view delta, std::string_view note, TurnIndex& ix) {
  const size_t item_room = text.size() < kMaxItemText ? kMaxItemText - text.size() : 0;
  const size_t dialogue_room = static_cast<size_t>(std::max<int64_t>(0, kMaxDialogueText - ix.textBytes));
  const size_t room = std::min(item_room, dialogue_room);
  if (delta.size() <= room) {
    text.append(delta);
    ix.textBytes += static_cast<int64_t>(delta.size());
    return;
  }
  if (text.ends_with(note)) return;  // cut before
  const std::string_view kept = cutBytes(delta, room);
  text.append(kept);
  text.append(note);
  ix.textBytes += static_cast<int64_t>(kept.size() + note.size());
}

// The member of an object named key, to change in place; null when none.
Json* memberOf(Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  for (auto& [name, value] : obj.get_ref<Json::object_t&>()) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Cuts an item's streamed text members to what one item keeps and to room
// bytes for them all; returns the bytes they hold.
int64_t capTexts(Json& item, int64_t room) {
  int64_t held = 0;
  for (const TextField& f : kTextFields) {
    Json* member = memberOf(item, f.name);
    if (member == nullptr || !member->is_string()) continue;
    std::string& text = member->get_ref<std::string&>();
    const size_t limit = std::min(kMaxItemText, static_cast<size_t>(std::max<int64_t>(0, room - held)));
    if (text.size() > limit && !(text.size() <= kMaxItemText + f.note.size() && text.ends_with(f.note))) {
      text.resize(cutBytes(text, limit).size());
      text.append(f.note);
    }
    held += static_cast<int64_t>(text.size());
  }
  return held;
}

// Live bytes of a delta's new item and of a turn mark.
constexpr int64_t kFreshItemBytes = 256;

// [SECTION] The side index

// Bytes of the streamed text members of items (an array, or null).
int64_t itemsTextBytes(const Json* items) {
  int64_t n = 0;
  if (items != nullptr) {
    for (const Json& item : *items) n += textBytes(item);
  }
  return n;
}

}  // namespace

int64_t turnTextBytes(const Json& turn) { return itemsTextBytes(ArrAt(turn, "items")); }

namespace {

// The index, emptied first when the turns changed since it was last current.
TurnIndex& indexOf(History& h) {
  TurnIndex& ix = h.index;
  if (ix.revision == h.Revision) return ix;
  ix = TurnIndex();
  ix.revision = h.Revision;
  for (const Json& turn : h.Turns) ix.textBytes += turnTextBytes(turn);
  return ix;
}

bool inProgress(const Json& turn) { return StrViewAt(turn, "status") == "inProgress"; }

// Forgets the turn positions (the turns moved behind the index).
void dropTurnPositions(TurnIndex& ix) {
  ix.turns.clear();
  ix.active.clear();
  ix.covered = 0;
}

// Indexes the turns appended since the last use.
void coverTurns(History& h, TurnIndex& ix) {
  if (ix.covered > h.Turns.size()) dropTurnPositions(ix);
  for (; ix.covered < h.Turns.size(); ++ix.covered) {
    const Json& turn = h.Turns[ix.covered];
    ix.turns.emplace(StrAt(turn, "id"), ix.covered);
    if (inProgress(turn)) ix.active.insert(ix.covered);
  }
}

// The position of the first turn with this "id", or kNone.
size_t findTurn(History& h, TurnIndex& ix, const std::string& id) {
  for (int pass = 0; pass < 2; ++pass) {
    coverTurns(h, ix);
    auto it = ix.turns.find(id);
    if (it == ix.turns.end()) return kNone;
    if (it->second < h.Turns.size() && StrViewAt(h.Turns[it->second], "id") == id) return it->second;
    dropTurnPositions(ix);
  }
  return kNone;
}

// Notes a user message's "clientId" at position at; sets fold when another
// user message holds it.
void noteClient(TurnIndex::Items& e, const Json& items, size_t at) {
  const Json& item = items[at];
  const Json* client_id = Member(item, "clientId");
  if (client_id == nullptr || !client_id->is_string() || StrViewAt(item, "type") != "userMessage") return;
  const std::string& cid = client_id->get_ref<const std::string&>();
  auto [it, fresh] = e.clients.emplace(cid, at);
  if (fresh || it->second == at) return;
  const size_t held = it->second;
  if (held < items.size()) {
    const Json* other = Member(items[held], "clientId");
    if (other != nullptr && other->is_string() && other->get_ref<const std::string&>() == cid &&
        StrViewAt(items[held], "type") == "userMessage") {
      e.fold = true;
      return;
    }
  }
  it->second = at;
}

// [SECTION] Item positions by "id"

uint32_t idHash(std::string_view id) { return static_cast<uint32_t>(std::hash<std::string_view>{}(id)); }

// The "id" of items[at] ("" when out of range or not a text).
std::string_view idAt(const Json& items, size_t at) {
  return at < items.size() ? StrViewAt(items[at], "id") : std::string_view();
}

uint64_t slotHash(const TurnIndex::Items::Slot& s) { return s.hash; }

// Notes the item id at position at; false when an earlier item holds the id.
bool noteId(TurnIndex::Items& e, const Json& items, std::string_view id, size_t at) {
  const uint32_t h = idHash(id);
  const auto same = [&](const TurnIndex::Items::Slot& s) { return s.hash == h && idAt(items, s.at - 1) == id; };
  if (e.at.Find(h, same) != nullptr) return false;
  e.at.Insert(h, {h, static_cast<uint32_t>(at + 1)}, slotHash);
  return true;
}

// The position noted for id, or kNone; stale is set when an entry of its hash
// names an item of another id (the items moved, or two ids share the hash).
size_t positionOf(const TurnIndex::Items& e, const Json& items, std::string_view id, bool& stale) {
  stale = false;
  const uint32_t h = idHash(id);
  const TurnIndex::Items::Slot* s = e.at.Find(h, [&](const TurnIndex::Items::Slot& s) {
    if (s.hash != h) return false;
    if (idAt(items, s.at - 1) == id) return true;
    stale = true;
    return false;
  });
  return s == nullptr ? kNone : s->at - 1;
}

// The item index e of a turn, brought up to date with the array; revision
// is the index's.
TurnIndex::Items& itemsIndex(TurnIndex::Items& e, int64_t revision, const Json& items, bool rebuild = false) {
  const void* array = &items.get_ref<const Json::array_t&>();
  if (rebuild || e.array != array || e.covered > items.size()) {
    e = TurnIndex::Items();
    e.array = array;
    e.since = revision;
  }
  if (e.covered == 0) e.at.Reserve(items.size(), slotHash);
  for (; e.covered < items.size(); ++e.covered) {
    const Json& item = items[e.covered];
    if (!item.is_object()) {
      e.nonObjects = true;
      continue;
    }
    const std::string_view id = StrViewAt(item, "id");
    // Positions past 32 bits are not noted: lookups scan instead.
    if (e.covered >= UINT32_MAX) e.duplicates = true;
    else if (!id.empty() && !noteId(e, items, id, e.covered)) e.duplicates = true;
    noteClient(e, items, e.covered);
  }
  return e;
}

// The item index of turn turn_id, brought up to date with the array.
TurnIndex::Items& itemsIndex(TurnIndex& ix, const std::string& turn_id, const Json& items, bool rebuild = false) {
  return itemsIndex(ix.items[turn_id], ix.revision, items, rebuild);
}

// Edits a reader keeps apart; past them the two oldest are taken as one
// (the older position from the newer revision: never too late a position).
constexpr size_t kMaxItemEdits = 16;

// Notes that an event at revision changed the items from position at on.
void noteEdit(TurnIndex::Items& e, int64_t revision, size_t at) {
  while (!e.edits.empty() && e.edits.back().second >= at) e.edits.pop_back();
  e.edits.emplace_back(revision, at);
  if (e.edits.size() > kMaxItemEdits) {
    e.edits[1].second = e.edits[0].second;
    e.edits.erase(e.edits.begin());
  }
}

}  // namespace

TurnIndex indexTurns(const std::vector<Json>& turns) {
  TurnIndex ix;
  ix.turns.reserve(turns.size());
  for (; ix.covered < turns.size(); ++ix.covered) {
    const Json& turn = turns[ix.covered];
    ix.textBytes += turnTextBytes(turn);
    if (inProgress(turn)) ix.active.insert(ix.covered);
    auto [at, fresh] = ix.turns.emplace(StrAt(turn, "id"), ix.covered);
    // The items of the first turn of each "id", the one events reach.
    if (const Json* items = ArrAt(turn, "items"); fresh && items != nullptr) itemsIndex(ix, at->first, *items);
  }
  return ix;
}

void replaceIndexedTurn(TurnIndex& ix, size_t at, const Json& old_turn, const Json& new_turn) {
  replaceIndexedTurn(ix, at, StrAt(old_turn, "id"), turnTextBytes(new_turn) - turnTextBytes(old_turn),
                     inProgress(new_turn));
}

void replaceIndexedTurn(TurnIndex& ix, size_t at, const std::string& id, int64_t text_delta, bool running) {
  ix.textBytes += text_delta;
  ix.items.erase(id);
  if (running) ix.active.insert(at);
}

void adoptTurnIndex(History& history, TurnIndex ix) {
  // The turns past the indexed ones are covered as events reach them; their
  // text counts now.
  int64_t rest = 0;
  for (size_t at = ix.covered; at < history.Turns.size(); ++at) rest += turnTextBytes(history.Turns[at]);
  TurnIndex none;
  adoptReloadIndex(history, std::move(ix), none, {}, rest);
}

void adoptReloadIndex(History& history, TurnIndex ix, TurnIndex& old,
                      const std::vector<std::pair<size_t, bool>>& kept, int64_t rest_text) {
  ix.textBytes += rest_text;
  ix.revision = history.Revision;
  for (auto& [id, e] : ix.items) e.since = history.Revision;
  if (old.revision >= 0) {
    for (const auto& [at, in_place] : kept) {
      if (old.items.empty()) break;
      const Json& turn = history.Turns[at];
      const Json* items = ArrAt(turn, "items");
      if (items == nullptr || !items->is_array()) continue;
      const std::string id = StrAt(turn, "id");
      // The entry of the first turn of each "id" only, made for this array.
      auto entry = old.items.find(id);
      if (entry == old.items.end() || entry->second.array != &items->get_ref<const Json::array_t&>()) continue;
      if (auto first = ix.turns.find(id); (first != ix.turns.end() && first->second != at) || ix.items.contains(id)) {
        continue;
      }
      TurnIndex::Items e = std::move(entry->second);
      old.items.erase(entry);
      if (!in_place) {
        e.since = history.Revision;
        e.edits.clear();
      }
      ix.items.emplace(id, std::move(e));
      (void)itemsIndex(ix, id, *items);  // the items events added since it was last used
    }
  }
  history.index = std::move(ix);
}

namespace {

// The position of the first item with this non-empty "id", or kNone.
size_t findItem(TurnIndex::Items& e, int64_t revision, const Json& items, std::string_view id) {
  for (int pass = 0; pass < 2; ++pass) {
    (void)itemsIndex(e, revision, items, pass > 0);
    bool stale = false;
    if (const size_t at = positionOf(e, items, id, stale); at != kNone || !stale) return at;
  }
  return kNone;
}

size_t findItem(TurnIndex& ix, const std::string& turn_id, const Json& items, std::string_view id) {
  return findItem(ix.items[turn_id], ix.revision, items, id);
}

// The item objects of a turn's "items", moved out of it (non-objects dropped).
std::vector<Json> takeItemObjects(Json& turn) {
  std::vector<Json> out;
  auto items = turn.find("items");
  if (items == turn.end() || !items->is_array()) return out;
  out.reserve(items->size());
  for (Json& item : *items) {
    if (item.is_object()) out.push_back(std::move(item));
  }
  return out;
}

Json toArray(std::vector<Json> items) {
  Json arr = Json::array();
  for (Json& item : items) arr.push_back(std::move(item));
  return arr;
}

// Copies member from `from` into `to` where `to` lacks it and from's value is not null.
void copyMissing(Json& to, const Json& from, std::string_view member) {
  if (Member(to, member) != nullptr) return;
  const Json* v = Member(from, member);
  if (v != nullptr && !v->is_null()) to[std::string(member)] = *v;
}

void copyTimes(Json& to, const Json& from) {
  copyMissing(to, from, "startedAtMs");
  copyMissing(to, from, "completedAtMs");
}

// The turn with this "id", appending the placeholder {"id","inProgress",[]} when missing.
Json& turnFor(History& history, TurnIndex& ix, const std::string& turn_id) {
  if (const size_t at = findTurn(history, ix, turn_id); at != kNone) return history.Turns[at];
  Json placeholder = Json::object();
  placeholder["id"] = turn_id;
  placeholder["status"] = "inProgress";
  placeholder["items"] = Json::array();
  history.Turns.push_back(std::move(placeholder));
  return history.Turns.back();
}

// Adds the live-limit note as an answer at the end of the turn of turn_id,
// or of the last turn.
void addFullNote(History& history, const std::string& turn_id) {
  TurnIndex& ix = indexOf(history);
  const size_t at = findTurn(history, ix, turn_id);
  Json& turn = at != kNone               ? history.Turns[at]
               : history.Turns.empty() ? turnFor(history, ix, turn_id)
                                       : history.Turns.back();
  Json& items = turn["items"];
  if (!items.is_array()) items = Json::array();
  Json note = Json::object();
  note["id"] = "nolt-live-full";
  note["type"] = "agentMessage";
  note["text"] = std::string(kLiveFullNote);
  note["noltCompleted"] = true;
  items.push_back(std::move(note));
}

// Removes the elements of arr that are not objects.
void dropNonObjects(Json& arr) {
  bool all = true;
  for (const Json& v : arr) all = all && v.is_object();
  if (all) return;
  Json kept = Json::array();
  for (Json& v : arr) {
    if (v.is_object()) kept.push_back(std::move(v));
  }
  arr = std::move(kept);
}

// reconcileUserMessages over an array of item objects, rebuilt only when two
// user messages share a client identifier.
void reconcileInPlace(Json& arr) {
  std::unordered_set<std::string_view> seen;
  bool fold = false;
  for (const Json& item : arr) {
    const Json* client_id = Member(item, "clientId");
    if (client_id == nullptr || !client_id->is_string() || StrViewAt(item, "type") != "userMessage") continue;
    if (!seen.insert(client_id->get_ref<const std::string&>()).second) {
      fold = true;
      break;
    }
  }
  if (!fold) return;
  std::vector<Json> items;
  items.reserve(arr.size());
  for (Json& item : arr) items.push_back(std::move(item));
  arr = toArray(reconcileUserMessages(std::move(items)));
}

}  // namespace

int64_t heldBytes(const Json& v) {
  int64_t n = 0;
  WalkJson(v, [&](const std::string* name, const Json& x) {
    n += sizeof(Json);
    if (name) n += static_cast<int64_t>(sizeof(std::string) + name->size());
    if (x.is_string()) n += static_cast<int64_t>(sizeof(std::string) + x.get_ref<const std::string&>().size());
  });
  return n;
}

bool chargeLive(History& history, const std::string& turn_id, int64_t bytes) {
  if (history.liveFull) return false;
  if (bytes <= kMaxDialogueLive - history.liveBytes) {
    history.liveBytes += bytes;
    return true;
  }
  history.liveFull = true;
  addFullNote(history, turn_id);
  return false;
}

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

int64_t unixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

size_t itemsEditedSince(const History& history, const std::string& turn_id, int64_t after) {
  const TurnIndex& ix = history.index;
  if (ix.revision != history.Revision) return 0;
  auto it = ix.items.find(turn_id);
  if (it == ix.items.end() || after < it->second.since) return 0;
  for (const auto& [revision, at] : it->second.edits) {
    if (revision > after) return at;
  }
  return kNone;
}

std::string liveActiveTurn(History& history) {
  TurnIndex& ix = indexOf(history);
  coverTurns(history, ix);
  while (!ix.active.empty()) {
    const size_t at = *ix.active.rbegin();
    if (at < history.Turns.size() && inProgress(history.Turns[at])) {
      const Json* id = Member(history.Turns[at], "id");
      if (id == nullptr || !id->is_string()) return {};
      // A position the index no longer agrees with: read the turns themselves.
      if (auto it = ix.turns.find(id->get_ref<const std::string&>()); it == ix.turns.end() || it->second != at) break;
      return id->get<std::string>();
    }
    ix.active.erase(std::prev(ix.active.end()));
  }
  if (ix.active.empty()) return {};
  dropTurnPositions(ix);
  return history.ActiveTurnID();
}

std::string History::ActiveTurnID() const {
  for (auto it = Turns.rbegin(); it != Turns.rend(); ++it) {
    if (StrViewAt(*it, "status") != "inProgress") continue;
    const Json* id = Member(*it, "id");
    return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
  }
  return {};
}

std::vector<Json> reconcileUserMessages(std::vector<Json> items) {
  std::vector<Json> out;
  out.reserve(items.size());
  std::unordered_map<std::string, size_t> seen;
  for (Json& item : items) {
    const Json* client_id = Member(item, "clientId");
    if (StrViewAt(item, "type") != "userMessage" || client_id == nullptr || !client_id->is_string()) {
      out.push_back(std::move(item));
      continue;
    }
    auto [at, fresh] = seen.emplace(client_id->get<std::string>(), out.size());
    if (fresh) {
      out.push_back(std::move(item));
      continue;
    }
    Json& first = out[at->second];
    Json merged = first;
    for (auto& [name, value] : item.items()) merged[name] = value;
    first = std::move(merged);
  }
  return out;
}

void upsertTurn(History& history, Json turn) {
  if (!turn.is_object()) return;
  const std::string id = StrAt(turn, "id");
  if (!chargeLive(history, id, heldBytes(turn))) {
    const Json* status = Member(turn, "status");
    const size_t at = findTurn(history, indexOf(history), id);
    if (status != nullptr && status->is_string() && at != kNone) {
      history.Turns[at]["status"] = *status;
      if (inProgress(history.Turns[at])) history.index.active.insert(at);
    }
    return;
  }
  // Found and kept current through the index, and merged in place: an event
  // costs its own size, not the history's or the held turn's.
  TurnIndex& ix = indexOf(history);
  if (const size_t at = findTurn(history, ix, id); at != kNone) {
    Json& old = history.Turns[at];
    if (inProgress(turn)) ix.active.insert(at);
    std::vector<Json> items = takeItemObjects(turn);
    if (!items.empty()) {
      // The new items, with the times the held ones of the same "id" had.
      Json* old_items = nullptr;
      if (auto it = old.find("items"); it != old.end() && it->is_array()) old_items = &*it;
      std::unordered_map<std::string, const Json*> by_id;
      const bool indexed = old_items != nullptr && !itemsIndex(ix, id, *old_items).duplicates;
      if (old_items != nullptr && !indexed) {
        for (const Json& item : *old_items) {
          const std::string item_id = item.is_object() ? StrAt(item, "id") : std::string();
          if (!item_id.empty()) by_id[item_id] = &item;
        }
      }
      for (Json& item : items) {
        const std::string item_id = StrAt(item, "id");
        if (item_id.empty() || old_items == nullptr) continue;
        if (indexed) {
          if (const size_t k = findItem(ix, id, *old_items, item_id); k != kNone) copyTimes(item, (*old_items)[k]);
        } else if (auto it = by_id.find(item_id); it != by_id.end()) {
          copyTimes(item, *it->second);
        }
      }
      Json merged_items = toArray(reconcileUserMessages(std::move(items)));
      // The held items go (freeing them is the cost of the held turn).
      ix.textBytes += itemsTextBytes(&merged_items) - itemsTextBytes(old_items);
      for (auto& [name, value] : turn.items()) {
        if (name != "items") old[name] = std::move(value);
        else old[name] = Json::array();  // the member's place, as the merge of the two objects has it
      }
      old["items"] = std::move(merged_items);
      ix.items.erase(id);  // the turn's items were replaced: indexed anew at their next use
      return;
    }
    // No new items: the held ones stay where they are.
    for (auto& [name, value] : turn.items()) {
      if (name != "items") {
        old[name] = std::move(value);
      } else if (!old.contains("items")) {
        old["items"] = Json::array();
      }
    }
    Json& held = old["items"];
    if (!held.is_array()) {
      held = Json::array();
      ix.items.erase(id);
    }
    // The items stay as they were (the turn's own members are no item
    // edit: readers compare those they read).
    TurnIndex::Items& e = itemsIndex(ix, id, held);
    if (e.nonObjects) {
      noteEdit(e, ix.revision, 0);
      dropNonObjects(held);
      (void)itemsIndex(ix, id, held, true);
    }
    if (itemsIndex(ix, id, held).fold) {
      ix.textBytes -= turnTextBytes(old);
      reconcileInPlace(held);
      ix.textBytes += turnTextBytes(old);
      ix.items.erase(id);
    }
    return;
  }
  std::vector<Json> items = takeItemObjects(turn);
  turn["items"] = toArray(reconcileUserMessages(std::move(items)));
  ix.textBytes += turnTextBytes(turn);
  ix.items.erase(id);
  history.Turns.push_back(std::move(turn));
}

Json* findLiveTurn(History& history, const std::string& id) {
  const size_t at = findTurn(history, indexOf(history), id);
  return at != kNone ? &history.Turns[at] : nullptr;
}

void advanceRevisionKeepingIndex(History& history) {
  const bool current = history.index.revision == history.Revision;
  history.Revision += 1;
  if (current) history.index.revision = history.Revision;
}

void advanceRevision(History& history) {
  advanceRevisionKeepingIndex(history);
  history.eventRevisions += 1;
}

void upsertItem(History& history, std::string_view method, Json&& params, int64_t now_ms) {
  const std::string turn_id = StrAt(params, "turnId");
  auto given = params.find("item");
  if (given == params.end() || !given->is_object() || !chargeLive(history, turn_id, heldBytes(*given))) return;
  TurnIndex& ix = indexOf(history);
  Json& turn = turnFor(history, ix, turn_id);
  Json item = std::move(*given);
  if (method == "item/completed") item["noltCompleted"] = true;
  copyTimes(item, params);
  const std::string id = StrAt(item, "id");
  // Worked in place through the index: a turn may hold thousands of items.
  Json& items = turn["items"];
  if (!items.is_array()) items = Json::array();
  // The turn's entry, found once (entries stay in place while the event runs).
  TurnIndex::Items& e = ix.items[turn_id];
  if (itemsIndex(e, ix.revision, items).nonObjects) {
    dropNonObjects(items);
    (void)itemsIndex(e, ix.revision, items, true);
  }
  (void)itemsIndex(e, ix.revision, items);
  size_t at = kNone;
  if (e.duplicates || id.empty()) {
    // Every item of the id is replaced, as the index keeps only the first.
    for (size_t i = 0; i < items.size(); ++i) {
      Json& old = items[i];
      if (StrViewAt(old, "id") != id) continue;
      copyTimes(item, old);
      ix.textBytes -= textBytes(old);
      old = item;
      ix.textBytes += capTexts(old, kMaxDialogueText - ix.textBytes);
      if (at == kNone) noteEdit(e, ix.revision, i);
      at = i;
    }
  } else if (at = findItem(e, ix.revision, items, id); at != kNone) {
    Json& old = items[at];
    copyTimes(item, old);
    ix.textBytes -= textBytes(old);
    old.swap(item);
    *given = std::move(item);  // the replaced item, freed with params
    ix.textBytes += capTexts(old, kMaxDialogueText - ix.textBytes);
    noteEdit(e, ix.revision, at);
  }
  if (at == kNone) {
    if (Member(item, "startedAtMs") == nullptr) item["startedAtMs"] = now_ms;
    ix.textBytes += capTexts(item, kMaxDialogueText - ix.textBytes);
    items.push_back(std::move(item));
    at = items.size() - 1;
  }
  TurnIndex::Items& current = itemsIndex(e, ix.revision, items);
  noteClient(current, items, at);
  if (current.fold) {
    reconcileInPlace(items);
    ix.revision = -1;  // positions and sizes changed: rebuilt at the next event
  }
}

void appendDelta(History& history, std::string_view method, const Json& params) {
  if (history.liveFull) return;
  TurnIndex& ix = indexOf(history);
  const std::string turn_id = StrAt(params, "turnId");
  Json& turn = turnFor(history, ix, turn_id);
  const std::string item_id = StrAt(params, "itemId");
  Json* items = nullptr;
  if (auto it = turn.find("items"); it != turn.end() && it->is_array()) items = &*it;
  Json* target = nullptr;
  if (items != nullptr) {
    if (itemsIndex(ix, turn_id, *items).duplicates || item_id.empty()) {
      for (auto it = items->rbegin(); it != items->rend(); ++it) {
        if (it->is_object() && StrViewAt(*it, "id") == item_id) {
          target = &*it;
          break;
        }
      }
    } else if (const size_t at = findItem(ix, turn_id, *items, item_id); at != kNone) {
      target = &(*items)[at];
    }
    if (target != nullptr) noteEdit(ix.items[turn_id], ix.revision, size_t(target - &(*items)[0]));
  }
  const bool agent = method == kAgentDelta;
  if (target == nullptr) {
    // A full dialogue takes no new item; its note is on the item that filled it.
    if (ix.textBytes >= kMaxDialogueText || !chargeLive(history, turn_id, kFreshItemBytes)) return;
    Json fresh = Json::object();
    fresh["id"] = item_id;
    fresh["type"] = agent ? "agentMessage" : "commandExecution";
    if (items == nullptr) {
      turn["items"] = Json::array();
      items = &turn["items"];
    } else if (itemsIndex(ix, turn_id, *items).nonObjects) {
      dropNonObjects(*items);
      (void)itemsIndex(ix, turn_id, *items, true);
    }
    items->push_back(std::move(fresh));
    target = &items->back();
  }
  const TextField& field = kTextFields[agent ? 0 : 1];
  const std::string name(field.name);
  const Json* delta = Member(params, "delta");
  auto it = target->find(name);
  if (it == target->end() || !it->is_string()) {
    (*target)[name] = std::string();
    it = target->find(name);
  }
  if (delta != nullptr && delta->is_string()) {
    std::string& text = it->get_ref<std::string&>();
    const std::string& add = delta->get_ref<const std::string&>();
    // What the text limit cuts takes none of the live limit.
    if (static_cast<int64_t>(add.size()) > kMaxDialogueLive - history.liveBytes) {
      (void)chargeLive(history, turn_id, static_cast<int64_t>(add.size()));  // refused: the note
      return;
    }
    const size_t before = text.size();
    appendCapped(text, add, field.note, ix);
    history.liveBytes += static_cast<int64_t>(text.size() - before);
  }
}

void noteTurnStatus(Thread& thread, History& history, std::string_view method, TimePoint now) {
  std::string status = "active";
  if (method == "turn/completed" && liveActiveTurn(history).empty()) status = "idle";
  thread.Data.Set("status", Json{{"type", status}});
  thread.Data.Set("updatedAt", unixSeconds(now));
  thread.Observed = now;
  thread.StatusEventAt = now;
  history.syncedUpdated = std::max(history.syncedUpdated, unixSeconds(now));
}

Json mergeLiveTurn(Json server_turn, Json live_turn) {
  Json result = server_turn.is_object() ? std::move(server_turn) : Json::object();
  std::vector<Json> items = takeItemObjects(result);
  std::vector<Json> live_items = takeItemObjects(live_turn);
  if (live_turn.is_object()) {
    for (auto& [name, value] : live_turn.get_ref<Json::object_t&>()) {
      if (name != "items") result[name] = std::move(value);
    }
  }
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < items.size(); ++i) at[StrAt(items[i], "id")] = i;
  for (Json& live : live_items) {
    auto it = at.find(StrAt(live, "id"));
    if (it != at.end()) {
      items[it->second] = std::move(live);
    } else {
      items.push_back(std::move(live));
    }
  }
  result["items"] = toArray(reconcileUserMessages(std::move(items)));
  return result;
}

std::string lastAgentText(const History& history) {
  for (auto turn = history.Turns.rbegin(); turn != history.Turns.rend(); ++turn) {
    const Json* items = ArrAt(*turn, "items");
    if (items == nullptr) continue;
    for (auto item = items->rbegin(); item != items->rend(); ++item) {
      if (!item->is_object() || StrViewAt(*item, "type") != "agentMessage") continue;
      const std::string raw = StrAt(*item, "text");
      const std::string_view text = TrimSpace(raw);
      if (RuneCount(text) <= kToastTextRunes) return std::string(text);
      return std::string(CutRunes(text, kToastTextRunes)) + "…";
    }
  }
  return {};
}

bool rawEq(const RawJson& raw, const Json* value) {
  if (raw.empty() || value == nullptr) return false;
  return WriteJson(*value) == raw.bytes();
}

// [SECTION] Core helpers

void Core::applyThreadStatus(const std::string& key, const Json& status, TimePoint at) {
  Mu.AssertWriteHeld();
  auto it = Threads.find(key);
  if (it == Threads.end() || it->second.StatusEventAt > at) return;
  if (!status.is_object() || StrViewAt(status, "type").empty()) return;
  it->second.Data.Set("status", status);
  it->second.StatusEventAt = at;
}

void Core::noteProject(const std::string& server_id, const std::string& folder) {
  Mu.AssertWriteHeld();
  Server* server = findServerLocked(server_id);
  if (server == nullptr || folder.empty() || folder == server->GeneralPath) return;
  const std::string key = ProjectKey(server_id, folder);
  if (std::find(state.Hidden.begin(), state.Hidden.end(), key) != state.Hidden.end()) return;
  if (std::find(server->Projects.begin(), server->Projects.end(), folder) != server->Projects.end()) return;
  server->Projects.push_back(folder);
  changed(true);
}

}  // namespace nolt::core
