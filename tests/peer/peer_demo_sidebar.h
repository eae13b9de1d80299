// The agent's side of the sidebar: the pins and project names it keeps for
// its server ("nolt/pins/sync", "nolt/projectNames/sync") and a load sample
// that moves ("nolt/system/load").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/json/json.h"
#include "peer/peer_agent.h"

namespace nolt::testpeer {

class SidebarStore {
 public:
  // The pinned thread ids and the names by project path the agent holds.
  std::set<std::string> Pins();
  std::map<std::string, std::string> Names();
  // Changes made on another device: the next exchange answers with them.
  void Pin(const std::string& thread_id);
  void Name(const std::string& path, const std::string& name);
  // Runs (outside the store's lock) before a pin exchange is answered,
  // with its params; tests hold a reply back with it.
  void BeforePinReply(std::function<void(const Json& params)> fn);

  // The replies; the first exchange of a kind adopts its seed, every one
  // applies its changes and answers the whole set.
  Json SyncPins(const Json& params);
  Json SyncNames(const Json& params);

 private:
  std::mutex mu_;
  bool pinsSeeded_ = false, namesSeeded_ = false;    // guarded by mu_
  std::set<std::string> pins_;                       // guarded by mu_
  std::map<std::string, std::string> names_;         // guarded by mu_
  std::function<void(const Json&)> beforePinReply_;  // guarded by mu_
  int loadTick_ = 0;                                 // guarded by mu_
  friend std::shared_ptr<SidebarStore> InstallSidebarDemo(TestAgent& agent);
};

// Serves the three methods on agent from a new store, which it returns.
std::shared_ptr<SidebarStore> InstallSidebarDemo(TestAgent& agent);

}  // namespace nolt::testpeer
