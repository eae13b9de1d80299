// Server requests: local PC requests go to the local access, the four kinds
// that wait for the user are kept and announced, every other method is
// refused at once.
#include <algorithm>
#include <array>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr std::string_view kLocalPrefix = "nolt/local/";

// Requests kept waiting for the user per server, and the params one may carry;
// beyond, a request is refused.
constexpr size_t kMaxPendingRequests = 64;
constexpr size_t kMaxRequestBytes = size_t{4} << 20;

constexpr std::array kStoredMethods = {kMethodCommandApproval, kMethodFileChangeApproval, kMethodToolUserInput,
                                       kMethodQuestionsAnswer};

bool stored(std::string_view method) {
  for (std::string_view m : kStoredMethods) {
    if (m == method) return true;
  }
  return false;
}

std::string refusal(std::string_view method) {
  return "Nolt Desktop does not support " + std::string(method) + "; no permission was granted";
}

}  // namespace

void Core::requestIntakeLocked(const std::string& server_id, int64_t generation,
                               const std::shared_ptr<rpc::Client>& c, const rpc::Message& message,
                               const Json& params) {
  Mu.AssertWriteHeld();
  const std::string& method = message.Method;
  if (method.size() > kLocalPrefix.size() - 1 && method.starts_with(kLocalPrefix)) {
    localRequestLocked(server_id, c, message);
    return;
  }
  Request request;
  request.ServerID = server_id;
  request.Generation = generation;
  request.ID = message.ID;
  request.Method = method;
  request.Params = params;
  request.At = clock_->Now();
  const std::string thread_id = StrAt(params, "threadId");
  // A refusal goes for unserved methods and for requests of archived
  // dialogues alike, so the agent never waits for an answer that cannot come.
  const bool archived =
      Archived.contains(ThreadKey(server_id, thread_id)) || Archived.contains(dialogueKeyLocked(server_id, thread_id));
  if (!stored(method) || archived) {
    spawn([c, id = message.ID, text = refusal(method)] { (void)c->Reject(id, text); });
    return;
  }
  const std::string key = request.Key();
  const bool fresh = !Requests.contains(key);
  if (message.Params.bytes().size() > kMaxRequestBytes ||
      (fresh && static_cast<size_t>(std::count_if(Requests.begin(), Requests.end(), [&](const auto& entry) {
                 return entry.second.ServerID == server_id;
               })) >= kMaxPendingRequests)) {
    if (Host& host = *hosts.at(server_id); !host.requestsFull) {
      host.requestsFull = true;
      logf("%s: запросы агента отклоняются: ожидающих %zu или запрос больше %zu байт", server_id.c_str(),
           kMaxPendingRequests, kMaxRequestBytes);
    }
    spawn([c, id = message.ID] {
      (void)c->Reject(id, "Nolt Desktop holds too many pending requests; no permission was granted");
    });
    return;
  }
  hosts.at(server_id)->requestsFull = false;
  const bool repeat = !sameCallbackLocked(request).empty();
  const Request& kept = Requests[key] = std::move(request);
  const bool hidden = requestHiddenLocked(kept);
  if (!repeat && !hidden) {
    if (!state.Settings.MuteSounds) {
      if (auto* chimer = dynamic_cast<Chimer*>(notifier.get())) chimer->Chime("request");
    }
    if (state.Settings.NotifyRequests) {
      const Server* server = findServerLocked(server_id);
      const std::string title = "Нужен ответ · " + (server != nullptr ? server->Name : server_id);
      const std::string command = DisplayCommand(StrAt(kept.Params, "command"));
      std::string body;
      const bool approval = method == kMethodCommandApproval || method == kMethodFileChangeApproval;
      if (!command.empty() && approval) {
        const std::string label = method == kMethodFileChangeApproval ? "Изменения файлов" : "Команда";
        body = label + ": " + command.substr(0, command.find_first_of("\r\n"));
      } else {
        body = kept.Headline();
      }
      notifyAlertLocked(title, body);
    }
  }
  changed(false);
}

}  // namespace nolt::core
