#include "core/live/live_incoming.h"

#include <vector>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/core_time.h"

namespace nolt::core {
namespace {

// Numbers above this are milliseconds.
constexpr int64_t kMaxSeconds = 1000000000000;

int64_t memberTime(const Json& item, std::string_view name) {
  const Json* v = Member(item, name);
  if (v == nullptr) return 0;
  if (v->is_number()) {
    const int64_t n = Num(*v);
    if (n > 0) return n <= kMaxSeconds ? n : n / 1000;
    return 0;
  }
  if (v->is_string()) {
    auto t = WallTime::Parse(v->get_ref<const std::string&>());
    if (t && t->unix_seconds >= 1) return t->unix_seconds;
  }
  return 0;
}

// A member in Unix milliseconds, as seconds; 0 when absent or not positive.
int64_t memberMillis(const Json& item, std::string_view name) {
  const Json* v = Member(item, name);
  if (v == nullptr || !v->is_number()) return 0;
  const int64_t ms = Num(*v);
  return ms >= 1000 ? ms / 1000 : 0;
}

bool incomingMessage(const Json& item) {
  return item.is_object() && StrAt(item, "type") == "agentMessage" && !StrAt(item, "id").empty();
}

}  // namespace

std::string incomingMessageKey(std::string_view dialogue_key, std::string_view item_id) {
  return WriteJson(Json::array({std::string(dialogue_key), std::string(item_id)}));
}

int64_t incomingItemTime(const Json& item) {
  if (const int64_t t = memberTime(item, "createdAt"); t > 0) return t;
  if (const int64_t t = memberTime(item, "timestamp"); t > 0) return t;
  if (const int64_t t = memberMillis(item, "startedAtMs"); t > 0) return t;
  return memberMillis(item, "completedAtMs");
}

bool Core::noteIncomingEvent(const std::string& key, std::string_view method, const Json& params, int64_t now) {
  Mu.AssertWriteHeld();
  std::vector<Json> candidates;
  if (method == "item/started" || method == "item/completed") {
    if (const Json* item = ObjAt(params, "item"); item != nullptr && item->is_object()) candidates.push_back(*item);
  } else if (method == "turn/started" || method == "turn/completed") {
    if (const Json* turn = ObjAt(params, "turn"); turn != nullptr && turn->is_object()) {
      if (const Json* items = ArrAt(*turn, "items"); items != nullptr) {
        for (const Json& item : *items) {
          if (item.is_object()) candidates.push_back(item);
        }
      }
    }
  } else if (method == "item/agentMessage/delta") {
    Json item = Json::object();
    item["id"] = params.is_object() && params.contains("itemId") ? params["itemId"] : Json();
    item["type"] = "agentMessage";
    candidates.push_back(std::move(item));
  }
  auto& times = state.IncomingMessageTimes;
  bool stored = false;
  for (const Json& item : candidates) {
    if (!incomingMessage(item)) continue;
    const std::string k = incomingMessageKey(key, StrAt(item, "id"));
    auto it = times.find(k);
    if (it != times.end() && it->second > 0) continue;
    const int64_t own = incomingItemTime(item);
    times[k] = own != 0 ? own : now;
    stored = true;
    if (times.size() > kMaxIncomingTimes) {
      // The oldest goes; the new entry itself when it ties with the oldest.
      auto oldest = times.find(k);
      for (auto e = times.begin(); e != times.end(); ++e) {
        if (e->second < oldest->second) oldest = e;
      }
      times.erase(oldest);
    }
  }
  return stored;
}

int64_t Core::IncomingMessageTime(const std::string& key, const Json& item) const {
  auto it = state.IncomingMessageTimes.find(incomingMessageKey(key, StrAt(item, "id")));
  if (it != state.IncomingMessageTimes.end() && it->second > 0) return it->second;
  return incomingItemTime(item);
}

}  // namespace nolt::core
