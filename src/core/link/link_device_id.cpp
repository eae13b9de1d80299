// This device's identifier for a paired server.
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "remote/cloud/cloud_identity.h"

namespace nolt::core {

std::string Core::DeviceID(const std::string& server_id) {
  std::string seed;
  {
    std::shared_lock lock(Mu);
    for (const Server& s : state.Servers) {
      if (s.ID == server_id) {
        seed = s.Seed;
        break;
      }
    }
  }
  // The identity is built outside the lock.
  auto identity = cloud::NewIdentity(seed);
  if (!identity) return {};
  return identity->DeviceID();
}

}  // namespace nolt::core
