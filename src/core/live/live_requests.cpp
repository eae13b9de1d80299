// Server requests: local PC requests go to the local access, the four kinds
// that wait for the user are kept and announced, the two whose protocol
// defines a decline are declined, every other method is refused at once.
#include <algorithm>
#include <array>
#include <optional>

#include "base/text/strings.h"
#include "base/text/utf8.h"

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

// The decline of a request that is not served but whose protocol defines
// one; the turn goes on where an error would end it. A permissions request
// is declined by granting nothing for the turn.
std::optional<Json> declineOf(std::string_view method) {
  if (method == "mcpServer/elicitation/request") return Json{{"action", "decline"}};
  if (method == "item/permissions/requestApproval") return Json{{"permissions", Json::object()}, {"scope", "turn"}};
  return std::nullopt;
}

// Why the program declined a request on its own, for the log.
const char* declineReason(std::string_view method) {
  if (method == "mcpServer/elicitation/request") return "формы MCP не поддерживаются";
  return "запрос разрешений не поддерживается";
}

// Paths shown in a toast; the rest are counted.
constexpr size_t kToastPaths = 3;
// The part of a command a toast reads its first line from.
constexpr size_t kToastCommandBytes = 4096;

std::string pathsLine(const std::vector<std::string>& paths) {
  std::string out;
  size_t shown = 0;
  for (const std::string& p : paths) {
    if (TrimSpace(p).empty()) continue;
    if (shown == kToastPaths) {
      out += " и ещё " + std::to_string(paths.size() - shown);
      break;
    }
    out += (shown++ ? ", " : "") + std::string(TrimSpace(p));
  }
  return out;
}

std::vector<std::string> changePaths(const Json* changes) {
  std::vector<std::string> out;
  if (changes == nullptr) return out;
  for (const Json& c : *changes) {
    if (c.is_object()) out.push_back(StrAt(c, "path"));
  }
  return out;
}

std::string refusal(std::string_view method) {
  return "Nolt Desktop does not support " + std::string(method) + "; no permission was granted";
}

}  // namespace

FileChangeTarget Core::FileChangeTargetLocked(const Request& request) const {
  Mu.AssertHeld();
  FileChangeTarget out;
  const Json& params = request.Params;
  const Json* changes = ArrAt(params, "changes");
  out.paths = changePaths(changes);
  out.cwd = std::string(TrimSpace(StrAt(params, "cwd")));
  const std::string thread_id = StrAt(params, "threadId");
  const std::string key = ThreadKey(request.ServerID, thread_id);
  const std::string item_id = StrAt(params, "itemId");
  auto h = Histories.find(key);
  if (changes == nullptr && !item_id.empty() && h != Histories.end()) {
    // Newest turns first: the item belongs to the running turn.
    auto found = [&]() -> const Json* {
      for (auto turn = h->second.Turns.rbegin(); turn != h->second.Turns.rend(); ++turn) {
        const Json* items = ArrAt(*turn, "items");
        if (items == nullptr) continue;
        for (const Json& item : *items) {
          if (item.is_object() && StrViewAt(item, "id") == item_id && StrViewAt(item, "type") == "fileChange") return &item;
        }
      }
      return nullptr;
    }();
    if (found != nullptr) out.paths = changePaths(ArrAt(*found, "changes"));
  }
  if (out.cwd.empty()) {
    auto t = Threads.find(key);
    if (t == Threads.end()) t = Threads.find(dialogueKeyLocked(request.ServerID, thread_id));
    if (t != Threads.end()) out.cwd = std::string(TrimSpace(t->second.Data.Text("cwd")));
  }
  return out;
}

Request Core::incomingRequest(const std::string& server_id, int64_t generation, const rpc::Message& message,
                              Json params) {
  Request request;
  request.ServerID = server_id;
  request.Generation = generation;
  request.ID = message.ID;
  request.Method = message.Method;
  request.Params = std::move(params);
  // The key writes the whole params; a request past the size kept is refused.
  if (stored(message.Method) && message.Params.bytes().size() <= kMaxRequestBytes) request.MakeCallbackKey();
  return request;
}

void Core::requestIntakeLocked(const std::string& server_id, const std::shared_ptr<rpc::Client>& c,
                               const rpc::Message& message, Request&& request) {
  Mu.AssertWriteHeld();
  const std::string& method = message.Method;
  if (method.size() > kLocalPrefix.size() - 1 && method.starts_with(kLocalPrefix)) {
    localRequestLocked(server_id, c, message);
    return;
  }
  request.At = clock_->Now();
  const Json& params = request.Params;
  const std::string thread_id = StrAt(params, "threadId");
  // A refusal goes for unserved methods and for requests of archived
  // dialogues alike, so the agent never waits for an answer that cannot come.
  const bool archived =
      Archived.contains(ThreadKey(server_id, thread_id)) || Archived.contains(dialogueKeyLocked(server_id, thread_id));
  if (std::optional<Json> decline = declineOf(method)) {
    const Server* server = findServerLocked(server_id);
    logf("%s: запрос %s отклонён программой (%s)", server != nullptr ? server->Name.c_str() : server_id.c_str(),
         method.c_str(), declineReason(method));
    spawn([c, id = message.ID, result = RawJson::Of(*decline)] { (void)c->Reply(id, result); });
    return;
  }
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
      // The toast reads the command's first line from a bounded part of it.
      const std::string_view whole = StrViewAt(kept.Params, "command");
      std::string command = DisplayCommand(CutBytes(whole, kToastCommandBytes));
      if (const size_t end = command.find_first_of("\r\n"); end != std::string::npos) {
        command.resize(end);
      } else if (whole.size() > kToastCommandBytes) {
        command += "…";
      }
      std::string body;
      const bool approval = method == kMethodCommandApproval || method == kMethodFileChangeApproval;
      const std::string files =
          method == kMethodFileChangeApproval ? pathsLine(FileChangeTargetLocked(kept).paths) : std::string();
      if (!command.empty() && approval) {
        const std::string label = method == kMethodFileChangeApproval ? "Изменения файлов" : "Команда";
        body = label + ": " + command;
      } else if (!files.empty()) {
        body = "Изменения файлов: " + files;
      } else {
        body = kept.Headline();
      }
      notifyAlertLocked(title, body);
    }
  }
  changed(false);
}

}  // namespace nolt::core
