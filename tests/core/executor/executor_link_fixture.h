// The executors screen's link over a desktop core for tests: hosts read from
// the core, actions sent through its executor gateway, and background work
// run on threads the test joins before the core goes.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/core.h"
#include "core/executor/executors_screen.h"

namespace nolt::core::testing {

inline ExecutorScreenLink::HostView ExecutorHostView(Core& core, const std::string& id) {
  std::shared_lock lock(core.Mu);
  ExecutorScreenLink::HostView v;
  auto it = core.hosts.find(id);
  if (it == core.hosts.end()) return v;
  v.exists = true;
  v.online = it->second->Status == HostOnline;
  v.generation = it->second->Generation;
  return v;
}

// A link over *core as it is when the link is used; go adds to threads.
inline ExecutorScreenLink CoreExecutorLink(std::unique_ptr<Core>& core, Clock& clock,
                                           std::vector<std::thread>& threads) {
  ExecutorScreenLink link;
  link.clock = &clock;
  link.host = [&core](const std::string& id) { return ExecutorHostView(*core, id); };
  link.call = [&core](const std::string& server, int64_t generation, const std::string& action,
                      const Json& params) -> Result<RawJson> {
    RawJson raw;
    auto c = core->callExecutorRaw(server, generation, action, params, raw);
    if (!c) return std::unexpected(c.error());
    return raw;
  };
  link.invalidate = [] {};
  link.go = [&threads](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
  return link;
}

}  // namespace nolt::core::testing
