// Local access: the per-server switch that lets a server's agent use this PC,
// its registration with the agent, and the dispatch of the agent's local
// requests to the local PC service (at most four at once per server, each
// cancellable, each answered).
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/core.h"
#include "remote/localpc/localpc_service.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr size_t kMaxLocalCalls = 4;
constexpr Duration kRegisterTimeout = std::chrono::seconds(5);
constexpr std::string_view kRegisterMethod = "nolt/local/register";

constexpr std::string_view kLocalBusy = "На ПК уже выполняются операции или ID запроса повторён";
constexpr std::string_view kLocalOff = "Доступ к этому ПК отключён в настройках сервера";
constexpr std::string_view kRegisterFailed = "Доступ к этому ПК: обновите агент. ";
constexpr std::string_view kRegisterNotObject = "ответ агента не является объектом JSON";

// The request's id as a JSON string; any other id reads as empty.
std::string textID(const RawJson& id) {
  if (id.empty()) return {};
  auto parsed = id.Parse();
  return parsed && parsed->is_string() ? parsed->get<std::string>() : std::string();
}

}  // namespace

void Core::SetLocalAccess(const std::string& server_id, bool on) {
  std::shared_ptr<rpc::Client> c;
  {
    std::unique_lock lock(Mu);
    Server* server = findServerLocked(server_id);
    if (server == nullptr) return;
    server->LocalAccess = on;
    if (auto it = hosts.find(server_id); it != hosts.end()) {
      Host& host = *it->second;
      if (host.localCancel) host.localCancel();
      auto [local_ctx, local_cancel] = Context::WithCancel(ctx);
      host.localCtx = std::move(local_ctx);
      host.localCancel = std::move(local_cancel);
      c = host.client;
    }
    changed(true);
  }
  if (c) registerLocalAccess(server_id, c);
}

void Core::registerLocalAccess(const std::string& server_id, std::shared_ptr<rpc::Client> c) {
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    host = it->second;
  }
  std::lock_guard serial(*host->localRegister);
  bool enabled = false;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end() || it->second != host || host->client != c || host->Status != HostOnline) return;
    const Server* server = findServerLocked(server_id);
    enabled = server != nullptr && server->LocalAccess;
  }
  Json params = Json::object();
  params["enabled"] = enabled;
  if (enabled) {
    auto info = ParseJson(EncodeJson(localpc::Info()));
    params["info"] = info ? *info : Json::object();
  }
  auto r = c->CallTimeout(kRegisterMethod, RawJson::Of(params), kRegisterTimeout);
  Status outcome = Ok();
  if (!r) {
    outcome = Fail(r.error());
  } else {
    auto parsed = r->empty() ? Result<Json>(Json()) : r->Parse();
    if (!parsed) {
      outcome = Fail(parsed.error());
    } else if (!parsed->is_object()) {
      outcome = Fail(std::string(kRegisterNotObject));
    }
  }
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  if (it == hosts.end() || it->second != host || host->client != c) return;
  host->LocalError.clear();
  if (!outcome && enabled) host->LocalError = std::string(kRegisterFailed) + outcome.error().Message();
  changed(false);
}

void Core::localRequestLocked(const std::string& server_id, const std::shared_ptr<rpc::Client>& c,
                              const rpc::Message& message) {
  Mu.AssertWriteHeld();
  const Server* server = findServerLocked(server_id);
  auto it = hosts.find(server_id);
  if (server == nullptr || !server->LocalAccess || it == hosts.end() || !it->second->localCtx) {
    spawn([c, id = message.ID] { (void)c->Reject(id, kLocalOff); });
    return;
  }
  std::shared_ptr<Host> host = it->second;
  auto [call_ctx, call_cancel] = Context::WithCancel(*host->localCtx);
  const std::string id = textID(message.ID);
  if (id.empty() || host->localCalls.size() >= kMaxLocalCalls || host->localCalls.contains(id)) {
    call_cancel();
    spawn([c, raw = message.ID] { (void)c->Reject(raw, kLocalBusy); });
    return;
  }
  host->localCalls[id] = call_cancel;
  spawn([this, host, c, id, raw = message.ID, method = message.Method, params = message.Params,
         call_ctx = std::move(call_ctx), call_cancel = std::move(call_cancel)] {
    {
      // The call ends with its message client.
      OnDoneHandle watch = c->Done().OnDone(call_cancel);
      auto r = localpc::Handle(call_ctx, method, params);
      if (!r) {
        (void)c->Reject(raw, r.error().Message());
      } else {
        (void)c->Reply(raw, *r);
      }
    }
    {
      std::unique_lock lock(Mu);
      host->localCalls.erase(id);
    }
    call_cancel();
  });
}

}  // namespace nolt::core
