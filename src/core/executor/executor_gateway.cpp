// The executor gateway: one checked road for every executor action the
// desktop asks of the agent.
#include <chrono>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

constexpr Duration kExecutorCallTimeout = std::chrono::seconds(30);

}  // namespace

Result<std::shared_ptr<rpc::Client>> Core::callExecutorRaw(const std::string& server_id, int64_t generation,
                                                           std::string_view action, const Json& params,
                                                           RawJson& raw) {
  if (!ExecutorActionAllowed(action)) return Fail(std::string(kExecUnsupportedAction));
  auto link = client(server_id);
  if (!link || link->generation != generation) return Fail(std::string(kExecNoLink));
  const std::string method = "nolt/executors/" + std::string(action);
  auto reply = link->client->CallTimeout(method, RawJson::Of(params), kExecutorCallTimeout);
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end() || it->second->client != link->client || it->second->Generation != generation ||
        it->second->Status != HostOnline) {
      return Fail(std::string(kExecLinkChanged));
    }
  }
  if (!reply) {
    const Error& err = reply.error();
    if (err.kind() == ErrorKind::kRpc && err.rpc() != nullptr) {
      if (IsUnknownMethod(err)) {
        return Fail(Error::Instead(std::string(kExecUpdateAgent), Error::Rpc(-32601, "method_not_found")));
      }
      const std::string& code = err.rpc()->message;
      return Fail(Error::Instead(std::string(ExecutorErrorText(code)), Error::Rpc(err.rpc()->code, code)));
    }
    return Fail(std::string(kExecNotConfirmed));
  }
  if (reply->IsNull()) return Fail(std::string(kExecBadReply));
  raw = std::move(*reply);
  return link->client;
}

}  // namespace nolt::core
