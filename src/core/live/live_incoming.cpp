#include "core/live/live_incoming.h"

#include <algorithm>
#include <functional>
#include <utility>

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
  return item.is_object() && StrViewAt(item, "type") == "agentMessage" && !StrViewAt(item, "id").empty();
}

}  // namespace

void incomingMessageKey(std::string& out, std::string_view dialogue_key, std::string_view item_id) {
  // The compact JSON text of the two-element array, written directly.
  out.clear();
  out.reserve(dialogue_key.size() + item_id.size() + 8);
  out += '[';
  AppendJsonString(out, dialogue_key);
  out += ',';
  AppendJsonString(out, item_id);
  out += ']';
}

std::string incomingMessageKey(std::string_view dialogue_key, std::string_view item_id) {
  std::string out;
  incomingMessageKey(out, dialogue_key, item_id);
  return out;
}

int64_t incomingItemTime(const Json& item) {
  if (const int64_t t = memberTime(item, "createdAt"); t > 0) return t;
  if (const int64_t t = memberTime(item, "timestamp"); t > 0) return t;
  if (const int64_t t = memberMillis(item, "startedAtMs"); t > 0) return t;
  return memberMillis(item, "completedAtMs");
}

bool Core::noteIncomingEvent(const std::string& key, std::string_view method, const Json& params, int64_t now) {
  Mu.AssertWriteHeld();
  bool stored = false;
  // Notes one agent message: its own time, else now; a time already noted stays.
  auto note = [&](const Json* item) {
    if (item == nullptr || !incomingMessage(*item)) return;
    const Json* id = Member(*item, "id");
    const int64_t own = incomingItemTime(*item);
    incomingMessageKey(incomingKey_, key, id->get_ref<const std::string&>());
    stored |= storeIncomingTimeLocked(incomingKey_, own != 0 ? own : now);
  };
  if (method == "item/started" || method == "item/completed") {
    note(ObjAt(params, "item"));
  } else if (method == "turn/started" || method == "turn/completed") {
    if (const Json* turn = ObjAt(params, "turn"); turn != nullptr && turn->is_object()) {
      if (const Json* items = ArrAt(*turn, "items"); items != nullptr) {
        for (const Json& item : *items) note(&item);
      }
    }
  } else if (method == "item/agentMessage/delta") {
    const Json* id = Member(params, "itemId");
    if (id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      incomingMessageKey(incomingKey_, key, id->get_ref<const std::string&>());
      stored |= storeIncomingTimeLocked(incomingKey_, now);
    }
  }
  return stored;
}

bool Core::storeIncomingTimeLocked(const std::string& k, int64_t at) {
  Mu.AssertWriteHeld();
  auto& times = state.IncomingMessageTimes;
  auto& order = incomingByTime_;  // a heap: the smallest (time, key) at the front
  constexpr std::greater<> kOlderFirst;
  // Room for the whole limit at once: while the store fills, no event
  // copies the order.
  if (order.capacity() <= kMaxIncomingTimes) order.reserve(kMaxIncomingTimes + 1);
  int64_t* const held_at = times.Find(k);
  const bool held = held_at != nullptr;
  if (held && *held_at > 0) return false;
  // The order mirrors the map; it is made again when the map was replaced.
  if (order.size() != times.size()) {
    order.clear();
    order.reserve(times.size());
    for (const auto& [name, t] : times) order.emplace_back(t, name);
    std::make_heap(order.begin(), order.end(), kOlderFirst);
  }
  // A new key no older than the oldest kept would go again at once: the map
  // stays as it is (a burst of answers within one second at the limit costs
  // one lookup each).
  if (times.size() >= kMaxIncomingTimes && !order.empty() && at <= order.front().first && !held) return true;
  if (held) {
    // A time at or below zero replaced: rare, so its entry is found by a scan.
    if (auto e = std::find(order.begin(), order.end(), std::pair(*held_at, k)); e != order.end()) {
      *e = std::move(order.back());
      order.pop_back();
      std::make_heap(order.begin(), order.end(), kOlderFirst);
    }
    *held_at = at;
  } else {
    times.Set(k, at);
  }
  // The oldest goes past the limit; the new entry itself when it is the
  // oldest or ties with it.
  if (times.size() > kMaxIncomingTimes && (order.empty() || at <= order.front().first)) {
    times.erase(k);
    return true;
  }
  order.emplace_back(at, k);
  std::push_heap(order.begin(), order.end(), kOlderFirst);
  if (times.size() <= kMaxIncomingTimes) return true;
  const auto& oldest = order.front();
  const int64_t* entry = times.Find(oldest.second);
  if (entry == nullptr || *entry != oldest.first) {
    // The map changed without the order: scan it as a last resort for the
    // oldest (the new entry on a tie, else the first key).
    std::string worst = k;
    int64_t worst_at = at;
    for (const auto& [name, t] : times) {
      if (t < worst_at || (t == worst_at && worst != k && name < worst)) {
        worst.assign(name);
        worst_at = t;
      }
    }
    times.erase(worst);
    order.clear();
    for (const auto& [n, t] : times) order.emplace_back(t, n);
    std::make_heap(order.begin(), order.end(), kOlderFirst);
    return true;
  }
  times.erase(oldest.second);
  std::pop_heap(order.begin(), order.end(), kOlderFirst);
  order.pop_back();
  return true;
}

int64_t Core::IncomingMessageTime(const std::string& key, const Json& item) const {
  const int64_t* t = state.IncomingMessageTimes.Find(incomingMessageKey(key, StrAt(item, "id")));
  if (t != nullptr && *t > 0) return *t;
  return incomingItemTime(item);
}

}  // namespace nolt::core
