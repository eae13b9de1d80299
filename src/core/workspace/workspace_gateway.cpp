// The gateway to the agent's own workspace methods (git, worktrees, task
// queue). A read goes straight out. An agent mutation first sets the
// dialogue's flags and writes them to the journal (Mu released before the
// write: the journal takes saveMu, then Mu); its reply settles the outcome
// only when it proves success or refusal, otherwise the outcome stays open,
// on disk too, until the user acknowledges it. Nothing is ever repeated here.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/workspace/workspace.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

constexpr std::string_view kGitPrefix = "nolt/git/";
constexpr std::string_view kWorktreesPrefix = "nolt/worktrees/";
constexpr std::string_view kTasksPrefix = "nolt/tasks/";

bool family(std::string_view method) {
  return method.starts_with(kGitPrefix) || method.starts_with(kWorktreesPrefix) || method.starts_with(kTasksPrefix);
}

// A refusal that proves the agent changed nothing.
bool definite(const Error& err) {
  const RpcErrorInfo* info = err.rpc();
  if (info == nullptr || info->code == -1) return false;
  if (info->code == -32602) return true;
  return std::find(std::begin(kWorkspaceRefusalCodes), std::end(kWorkspaceRefusalCodes), info->message) !=
         std::end(kWorkspaceRefusalCodes);
}

}  // namespace

std::string WorkspaceOperationID() { return newID(); }

WorkspaceCall Core::CallWorkspace(const std::string& key, std::string_view method, const Json& params) {
  auto failed = [](WorkspaceError e) { return WorkspaceCall{Json(), std::move(e)}; };
  auto failure = [](std::string_view text, bool unsupported = false, bool uncertain = false) {
    return WorkspaceFailure{std::string(text), unsupported, uncertain};
  };
  if (!family(method)) return failed(Error::New(std::string(kGatewayUnsupportedAction)));
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string thread_id(thread_part);

  // The caller's object stays as it is: the call goes out with a copy.
  Json copy;
  {
    std::string encoded;
    try {
      encoded = WriteJson(params);
    } catch (const std::exception&) {
      return failed(Error::New(std::string(kGatewayPrepareFailed)));
    }
    if (encoded == "null") {
      copy = Json::object();
    } else {
      auto decoded = ParseJson(encoded);
      if (!decoded || !decoded->is_object()) return failed(Error::New(std::string(kGatewayBadParams)));
      copy = std::move(*decoded);
    }
  }
  if (method.starts_with(kGitPrefix) || method.starts_with(kWorktreesPrefix)) {
    copy["threadId"] = thread_id;
  } else if (method == "nolt/tasks/put") {
    copy["sourceThreadId"] = thread_id;
  }
  if (const std::string_view bad = WorkspaceNamesProblem(method, copy); !bad.empty()) {
    return failed(Error::New(std::string(bad)));
  }
  const bool mutation = !workspaceRead(method);
  if (mutation) {
    const Json* op = Member(copy, "operationId");
    if (op == nullptr || !op->is_string() || op->get_ref<const std::string&>().empty()) {
      return failed(Error::New(std::string(kGatewayConfirmFirst)));
    }
  }
  auto link = client(server_id);
  if (!link) return failed(failure(kWorkspaceOffline));

  if (mutation) {
    {
      std::unique_lock lock(Mu);
      CodexWorkspaceState& w = workspaceLocked(key);
      if (w.AgentMutationPending || w.AgentMutationAcknowledging || w.AgentMutationInFlight) {
        return failed(failure(kGatewayCheckPrevious, false, true));
      }
      w.AgentMutationPending = true;
      w.AgentMutationInFlight = true;
    }
    auto prepared = prepareJournalledCall([&] { return saveWorkspaceJournal(key); },
                                          [&](const Error&) {
                                            CodexWorkspaceState& w = workspaceLocked(key);
                                            w.AgentMutationPending = false;
                                            w.AgentMutationInFlight = false;
                                            persistWorkspaceLocked(key);
                                          },
                                          {});
    if (!prepared) return failed(prepared.error());
  }
  // From here every way out ends the flight; an uncertain or abnormal end
  // leaves the outcome pending.
  struct Landing {
    Core& core;
    const std::string& key;
    bool armed;
    ~Landing() {
      if (!armed) return;
      std::unique_lock lock(core.Mu);
      if (auto it = core.Workspace.find(key); it != core.Workspace.end()) it->second.AgentMutationInFlight = false;
    }
  } landing{*this, key, mutation};

  WorkspaceCall out = [&]() -> WorkspaceCall {
    auto reply = callUnlessRefused(server_id, link->client, method, RawJson::Of(copy), kWorkspaceAgentTimeout);
    // The reply is read before Mu is taken.
    std::optional<Result<Json>> body;
    if (reply && !reply->empty()) body = reply->Parse();
    {
      std::shared_lock lock(Mu);
      if (!sameClientLocked(server_id, *link)) return failed(failure(kGatewayLinkChanged, false, mutation));
    }
    if (!reply) {
      if (IsRPCError(reply.error()) && IsUnsupported(reply.error())) return failed(failure(kGatewayUpdateAgent, true));
      return failed(failure(kGatewayNotConfirmed, false, mutation && !definite(reply.error())));
    }
    if (body && !*body) return failed(failure(kGatewayNotConfirmed, false, mutation));
    const Json* result = body ? &**body : nullptr;
    if (!workspaceAgentResultValid(method, result)) return failed(failure(kGatewayBadResult, false, mutation));
    return WorkspaceCall{*result, std::nullopt};
  }();

  // A state the removal of its server took away is not made again.
  auto settle = [&](bool pending) {
    std::unique_lock lock(Mu);
    auto it = Workspace.find(key);
    if (it == Workspace.end()) return false;
    it->second.AgentMutationPending = pending;
    persistWorkspaceLocked(key);
    return true;
  };
  if (mutation && !(out.Err && out.Err->Uncertain()) && settle(false) && !saveWorkspaceJournal(key)) {
    settle(true);
    out.Err = failure(kGatewayResultNotSaved, false, true);
  }
  return out;
}

}  // namespace nolt::core
