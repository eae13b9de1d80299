/*
 * Holds pins and project names behind one mutex and answers sync requests from them. An exchange
 * takes the seed if it is the first of its kind, then applies the changes, then returns the full
 * set, so later steps win over earlier ones. The load sample keeps its tick in the same store,
 * under the same lock.
 */
#include "peer/peer_demo_sidebar.h"

#include <cmath>

namespace nolt::testpeer {

std::set<std::string> SidebarStore::Pins() {
  std::lock_guard lock(mu_);
  return pins_;
}

std::map<std::string, std::string> SidebarStore::Names() {
  std::lock_guard lock(mu_);
  return names_;
}

void SidebarStore::Pin(const std::string& thread_id) {
  std::lock_guard lock(mu_);
  pins_.insert(thread_id);
}

void SidebarStore::Name(const std::string& path, const std::string& name) {
  std::lock_guard lock(mu_);
  names_[path] = name;
}

void SidebarStore::BeforePinReply(std::function<void(const Json&)> fn) {
  std::lock_guard lock(mu_);
  beforePinReply_ = std::move(fn);
}

Json SidebarStore::SyncPins(const Json& params) {
  std::function<void(const Json&)> before;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called after it is released: the callback may block or use the
    // store without a deadlock, and name exchanges go on meanwhile.
    before = beforePinReply_;
  }
  if (before) before(params);
  std::lock_guard lock(mu_);
  // The flag is set even when the params carry no seed, so a seed sent later is ignored. Seeding
  // adds to pins made earlier through Pin.
  if (!pinsSeeded_) {
    pinsSeeded_ = true;
    if (const Json* seed = ArrAt(params, "seed")) {
      for (const Json& id : *seed) pins_.insert(Str(id));
    }
  }
  // Runs after the seed, so a change can undo it: seed a and b with a set to false leaves just b.
  if (const Json* changes = ObjAt(params, "changes")) {
    for (const auto& [id, pinned] : changes->items()) {
      if (Bool(pinned)) {
        pins_.insert(id);
      } else {
        pins_.erase(id);
      }
    }
  }
  Json out = Json::object();
  for (const std::string& id : pins_) out[id] = true;
  return Json{{"pins", out}};
}

Json SidebarStore::SyncNames(const Json& params) {
  std::lock_guard lock(mu_);
  if (!namesSeeded_) {
    namesSeeded_ = true;
    if (const Json* seed = ObjAt(params, "seed")) {
      for (const auto& [path, name] : seed->items()) {
        // A seeded name replaces one set earlier through Name for the same path.
        if (!Str(name).empty()) names_[path] = Str(name);
      }
    }
  }
  if (const Json* changes = ObjAt(params, "changes")) {
    for (const auto& [path, name] : changes->items()) {
      // An empty name means removal, so the path falls out of the reply.
      if (Str(name).empty()) {
        names_.erase(path);
      } else {
        names_[path] = Str(name);
      }
    }
  }
  Json out = Json::object();
  for (const auto& [path, name] : names_) out[path] = name;
  return Json{{"names", out}};
}

std::shared_ptr<SidebarStore> InstallSidebarDemo(TestAgent& agent) {
  auto store = std::make_shared<SidebarStore>();
  auto params = [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    // Unreadable or non-object params count as empty: the reply is the current set, but the
    // exchange still uses up the one chance to seed.
    return p && p->is_object() ? *p : Json::object();
  };
  agent.Handle("nolt/pins/sync",
               [store, params](const rpc::Message& m) { return AgentReply::Result(store->SyncPins(params(m))); });
  agent.Handle("nolt/projectNames/sync",
               [store, params](const rpc::Message& m) { return AgentReply::Result(store->SyncNames(params(m))); });
  // A sample that drifts from one call to the next, so the gauges move.
  agent.Handle("nolt/system/load", [store](const rpc::Message&) {
    int tick = 0;
    {
      std::lock_guard lock(store->mu_);
      tick = store->loadTick_++;
    }
    // Tick 0 gives a wave of 0 and 46 percent CPU, tick 1 about 0.64 and 72 percent. The sine
    // keeps CPU within 6 to 86 percent and used memory within 1 GiB of 9 GiB, below the 16 GiB
    // total.
    const double wave = std::sin(tick * 0.7);
    return AgentReply::Result(Json{{"cpuPercent", 46 + 40 * wave},
                                   {"cores", 8},
                                   {"memoryTotal", 17179869184LL},
                                   {"memoryUsed", 9663676416LL + static_cast<int64_t>(wave * 1073741824)},
                                   {"diskName", "nvme0n1"},
                                   {"diskPercent", 31 + 10 * wave},
                                   {"diskReadBytesPerSecond", 1500000 + 400000 * wave},
                                   {"diskWriteBytesPerSecond", 820000},
                                   {"diskAwaitMs", 3.4},
                                   {"diskQueueDepth", 0.6}});
  });
  return store;
}

}  // namespace nolt::testpeer
