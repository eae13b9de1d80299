/*
 * Keeps one merged copy of read records and macros in memory and answers each sync with the whole
 * of it. A sync merges both lists under the lock, snapshots the result for its reply and, if
 * something changed, notifies once the lock is released. Version stamps, compared as strings,
 * settle conflicts.
 */
#include "peer/peer_demo_library.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace nolt::testpeer {

namespace {

struct Library {
  std::mutex mu;
  std::map<std::string, Json> reads;  // by thread identifier
  std::vector<Json> macros;           // in arrival order, one per "id"
};

std::string stamp(const Json& v) { return StrAt(v, "version"); }

// Whether record a replaces held b: the greater stamp, a deletion on a tie.
bool newer(const Json& a, const Json& b) {
  // The same stamp with the same deleted state is not newer, so resending a macro changes nothing
  // and sends no notice.
  if (stamp(a) != stamp(b)) return stamp(a) > stamp(b);
  return BoolAt(a, "deleted") && !BoolAt(b, "deleted");
}

// Merges one read record; true when the held one changed.
bool mergeRead(Json& held, const Json& r) {
  // Kept for the comparison at the end. A first record turns null into an object, so it counts as
  // a change.
  const Json before = held;
  if (held.is_null()) held = Json{{"readAt", 0}, {"readTurnIds", Json::array()}, {"unread", false}, {"version", ""}};
  held["readAt"] = std::max(NumAt(held, "readAt"), NumAt(r, "readAt"));
  std::set<std::string> turns;
  for (const Json* list : {static_cast<const Json*>(&held["readTurnIds"]), Member(r, "readTurnIds")}) {
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& t : *list) {
      if (t.is_string()) turns.insert(t.get<std::string>());
    }
  }
  Json ids = Json::array();
  // The set is sorted, so the cap drops the ids lowest in string order: of 2003, the first 3 go.
  for (auto it = turns.size() > 2000 ? std::next(turns.begin(), long(turns.size() - 2000)) : turns.begin();
       it != turns.end(); ++it) {
    ids.push_back(*it);
  }
  held["readTurnIds"] = ids;
  // unread can flip either way, so the later stamp decides it; on a tie the held flag stays.
  // readAt above takes the maximum whatever the stamps say.
  if (stamp(r) > stamp(held)) {
    held["version"] = stamp(r);
    held["unread"] = BoolAt(r, "unread");
  }
  return held != before;
}

}  // namespace

void InstallLibrary(TestAgent& agent) {
  auto lib = std::make_shared<Library>();
  agent.Handle("nolt/library/sync", [lib, &agent](const rpc::Message& m) {
    auto p = m.Params.Parse();
    if (!p || !p->is_object()) return AgentReply::Error(-32602, "invalid params");
    bool changed = false;
    Json reply;
    {
      std::lock_guard lock(lib->mu);
      if (const Json* reads = ObjAt(*p, "reads")) {
        for (const auto& [thread, r] : reads->items()) {
          // mergeRead stands left of the || so that it runs for each record; the other way round,
          // the first change would skip the later merges.
          if (r.is_object()) changed = mergeRead(lib->reads[thread], r) || changed;
        }
      }
      if (const Json* macros = ArrAt(*p, "macros")) {
        for (const Json& mac : *macros) {
          if (!mac.is_object() || StrAt(mac, "id").empty()) continue;
          auto held = std::find_if(lib->macros.begin(), lib->macros.end(),
                                   [&](const Json& h) { return StrAt(h, "id") == StrAt(mac, "id"); });
          if (held == lib->macros.end()) {
            lib->macros.push_back(mac);
            changed = true;
          } else if (newer(mac, *held)) {
            *held = mac;
            changed = true;
          }
        }
      }
      Json reads = Json::object();
      for (const auto& [thread, r] : lib->reads) reads[thread] = r;
      reply = Json{{"reads", reads}, {"macros", Json(lib->macros)}};
    }
    if (changed) agent.NotifyAll("nolt/library/updated", Json::object());
    return AgentReply::Result(reply);
  });
}

}  // namespace nolt::testpeer
