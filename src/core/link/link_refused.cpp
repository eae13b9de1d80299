// Methods the agent lacks, asked at most once per connection by the
// background syncs.
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

// A remembered refusal is returned without a call; otherwise the call runs with Mu released, and
// only an "unsupported" error is remembered. Both lookups compare the host's client with c, so a
// refusal from a replaced connection neither answers for nor marks the new one.
Result<RawJson> Core::callUnlessRefused(const std::string& server_id, const std::shared_ptr<rpc::Client>& c,
                                        std::string_view method, const RawJson& params, Duration timeout) {
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it != hosts.end() && it->second->client == c) {
      if (auto r = it->second->refused.find(method); r != it->second->refused.end()) return Fail(r->second);
    }
  }
  auto reply = c->CallTimeout(method, params, timeout);
  if (reply || !IsUnsupported(reply.error())) return reply;
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  // With two concurrent refusals, emplace keeps the first error.
  if (it != hosts.end() && it->second->client == c) it->second->refused.emplace(std::string(method), reply.error());
  return reply;
}

}  // namespace nolt::core
