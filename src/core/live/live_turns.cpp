// Live turn model: turn, item and delta merges, and the helpers shared by the
// event road (last answer, project folders, request ids).
#include "core/live/live_turns.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"

namespace nolt::core {
namespace {

constexpr std::string_view kAgentDelta = "item/agentMessage/delta";

// The item objects of a turn's "items" (non-objects dropped).
std::vector<Json> itemObjects(const Json& turn) {
  std::vector<Json> out;
  if (const Json* items = ArrAt(turn, "items")) {
    out.reserve(items->size());
    for (const Json& item : *items) {
      if (item.is_object()) out.push_back(item);
    }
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
Json& turnFor(History& history, const std::string& turn_id) {
  for (Json& turn : history.Turns) {
    if (StrAt(turn, "id") == turn_id) return turn;
  }
  Json placeholder = Json::object();
  placeholder["id"] = turn_id;
  placeholder["status"] = "inProgress";
  placeholder["items"] = Json::array();
  history.Turns.push_back(std::move(placeholder));
  return history.Turns.back();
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
    if (client_id == nullptr || !client_id->is_string() || StrAt(item, "type") != "userMessage") continue;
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

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

int64_t unixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string History::ActiveTurnID() const {
  for (auto it = Turns.rbegin(); it != Turns.rend(); ++it) {
    if (StrAt(*it, "status") != "inProgress") continue;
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
    if (StrAt(item, "type") != "userMessage" || client_id == nullptr || !client_id->is_string()) {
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

void upsertTurn(History& history, const Json& turn) {
  if (!turn.is_object()) return;
  const std::string id = StrAt(turn, "id");
  for (Json& old : history.Turns) {
    if (StrAt(old, "id") != id) continue;
    Json merged = old;
    for (auto& [name, value] : turn.items()) merged[name] = value;
    std::vector<Json> items = itemObjects(turn);
    if (!items.empty()) {
      std::unordered_map<std::string, const Json*> by_id;
      if (const Json* old_items = ArrAt(old, "items")) {
        for (const Json& item : *old_items) {
          const std::string item_id = item.is_object() ? StrAt(item, "id") : std::string();
          if (!item_id.empty()) by_id[item_id] = &item;
        }
      }
      for (Json& item : items) {
        auto it = by_id.find(StrAt(item, "id"));
        if (it != by_id.end()) copyTimes(item, *it->second);
      }
    } else {
      items = itemObjects(old);
    }
    merged["items"] = toArray(reconcileUserMessages(std::move(items)));
    old = std::move(merged);
    return;
  }
  Json copy = turn;
  copy["items"] = toArray(reconcileUserMessages(itemObjects(turn)));
  history.Turns.push_back(std::move(copy));
}

void upsertItem(History& history, std::string_view method, const Json& params, int64_t now_ms) {
  Json& turn = turnFor(history, StrAt(params, "turnId"));
  const Json* given = ObjAt(params, "item");
  if (given == nullptr) return;
  Json item = *given;
  if (method == "item/completed") item["noltCompleted"] = true;
  copyTimes(item, params);
  const std::string id = StrAt(item, "id");
  // Worked in place: a turn may hold thousands of items.
  Json& items = turn["items"];
  if (!items.is_array()) items = Json::array();
  dropNonObjects(items);
  bool replaced = false;
  for (Json& old : items) {
    if (StrAt(old, "id") != id) continue;
    copyTimes(item, old);
    old = item;
    replaced = true;
  }
  if (!replaced) {
    if (Member(item, "startedAtMs") == nullptr) item["startedAtMs"] = now_ms;
    items.push_back(std::move(item));
  }
  reconcileInPlace(items);
}

void appendDelta(History& history, std::string_view method, const Json& params) {
  Json& turn = turnFor(history, StrAt(params, "turnId"));
  const std::string item_id = StrAt(params, "itemId");
  Json* items = nullptr;
  if (auto it = turn.find("items"); it != turn.end() && it->is_array()) items = &*it;
  Json* target = nullptr;
  if (items != nullptr) {
    for (auto it = items->rbegin(); it != items->rend(); ++it) {
      if (it->is_object() && StrAt(*it, "id") == item_id) {
        target = &*it;
        break;
      }
    }
  }
  const bool agent = method == kAgentDelta;
  if (target == nullptr) {
    Json fresh = Json::object();
    fresh["id"] = item_id;
    fresh["type"] = agent ? "agentMessage" : "commandExecution";
    Json list = Json::array();
    if (items != nullptr) {
      for (Json& item : *items) {
        if (item.is_object()) list.push_back(std::move(item));
      }
    }
    list.push_back(std::move(fresh));
    turn["items"] = std::move(list);
    target = &turn["items"].back();
  }
  const std::string field = agent ? "text" : "aggregatedOutput";
  const Json* delta = Member(params, "delta");
  auto it = target->find(field);
  if (it == target->end() || !it->is_string()) {
    (*target)[field] = std::string();
    it = target->find(field);
  }
  if (delta != nullptr && delta->is_string()) it->get_ref<std::string&>() += delta->get_ref<const std::string&>();
}

void noteTurnStatus(Thread& thread, History& history, std::string_view method, TimePoint now) {
  std::string status = "active";
  if (method == "turn/completed" && history.ActiveTurnID().empty()) status = "idle";
  thread.Data["status"] = Json{{"type", status}};
  thread.Data["updatedAt"] = unixSeconds(now);
  thread.Observed = now;
  thread.StatusEventAt = now;
  history.syncedUpdated = std::max(history.syncedUpdated, unixSeconds(now));
}

Json mergeLiveTurn(const Json& server_turn, const Json& live_turn) {
  Json result = server_turn.is_object() ? server_turn : Json::object();
  if (live_turn.is_object()) {
    for (auto& [name, value] : live_turn.items()) {
      if (name != "items") result[name] = value;
    }
  }
  std::vector<Json> items = itemObjects(server_turn);
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < items.size(); ++i) at[StrAt(items[i], "id")] = i;
  for (Json& live : itemObjects(live_turn)) {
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
      if (!item->is_object() || StrAt(*item, "type") != "agentMessage") continue;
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
  if (!status.is_object() || StrAt(status, "type").empty()) return;
  it->second.Data["status"] = status;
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
