// The workspace state of a dialogue, its snapshot under "codexWorkspace",
// the workspace journal, the acknowledgement of an open agent mutation, and
// the common request of the Codex app-server calls of the workspace.
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/live/live_events.h"
#include "core/workspace/workspace.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

// [SECTION] States of the core

void Core::createLiveWorkspacesLocked() {
  Mu.AssertWriteHeld();
  std::vector<std::string> keys;
  for (const auto& [key, saved] : state.WorkspaceSnapshots) keys.push_back(key);
  // A key that is already live keeps its state, because workspaceLocked restores a snapshot only
  // when it finds no live entry.
  for (const std::string& key : keys) workspaceLocked(key);
}

// Works on the caller's copy and leaves the core's own state alone. Saved entries first go through
// Restored and back to JSON, so dialogues without a live state are written in the same form as
// live ones.
void Core::rebuildWorkspaceSnapshotsLocked(State& out) const {
  Mu.AssertHeld();
  for (auto& [key, saved] : out.WorkspaceSnapshots) {
    saved = CodexWorkspaceState::Restored(WorkspaceSnapshot::FromJson(saved)).Snapshot().ToJson();
  }
  // The live states come second so that they win over the saved form of the same key; a live key
  // with no saved snapshot is added.
  for (const auto& [key, w] : Workspace) out.WorkspaceSnapshots[key] = w.Snapshot().ToJson();
}

// Finds the live state or creates it from the saved snapshot, and from a default one when nothing
// was saved. It may insert, hence the write lock even for callers that only want to look.
CodexWorkspaceState& Core::workspaceLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  auto it = Workspace.find(key);
  if (it == Workspace.end()) {
    WorkspaceSnapshot saved;
    if (auto s = state.WorkspaceSnapshots.find(key); s != state.WorkspaceSnapshots.end()) {
      saved = WorkspaceSnapshot::FromJson(s->second);
    }
    it = Workspace.emplace(key, CodexWorkspaceState::Restored(saved)).first;
  }
  // Runs on every lookup, not only after a restore, so the state learns of a new connection
  // generation before the caller acts on it. With no host for the key's server this step is
  // skipped.
  if (auto h = hosts.find(std::string(SplitKey(key).first)); h != hosts.end()) {
    it->second.ConnectionChanged(h->second->Generation);
  }
  return it->second;
}

// Never creates an entry, so null means that no live state exists yet. Use the pointer only while
// Mu is held: forgetServerWorkspacesLocked may erase the entry.
const CodexWorkspaceState* Core::WorkspaceState(const std::string& key) const {
  Mu.AssertHeld();
  auto it = Workspace.find(key);
  return it == Workspace.end() ? nullptr : &it->second;
}

void Core::EnsureWorkspaceState(const std::string& key) {
  std::unique_lock lock(Mu);
  workspaceLocked(key);
}

void Core::persistWorkspaceLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  auto it = Workspace.find(key);
  if (it == Workspace.end()) return;
  state.WorkspaceSnapshots[key] = it->second.Snapshot().ToJson();
}

// Drops the live states only. The saved snapshots stay, so a later workspaceLocked for the same
// key restores from them.
void Core::forgetServerWorkspacesLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  std::erase_if(Workspace, [&](const auto& entry) { return SplitKey(entry.first).first == server_id; });
}

bool Core::dialogueAnsweringLocked(const std::string& key) const {
  Mu.AssertHeld();
  if (auto h = Histories.find(key); h != Histories.end()) {
    for (auto it = h->second.Turns.rbegin(); it != h->second.Turns.rend(); ++it) {
      // The newest turn in progress decides alone: if its id is empty the answer is false, even
      // when the thread's status is "active".
      if (StrViewAt(*it, "status") == "inProgress") return !StrViewAt(*it, "id").empty();
    }
  }
  // Reached only when no known turn is in progress.
  auto t = Threads.find(key);
  return t != Threads.end() && threadStatusType(t->second.Data) == "active";
}

// [SECTION] The journal

Status Core::saveWorkspaceJournal(const std::string& key) {
  // The caller sees the bare journal text; the cause goes to no one.
  if (auto st = writeJournal([&] { persistWorkspaceLocked(key); }); !st) return Fail(Error::New(st.error().text()));
  return Ok();
}

Status Core::AcknowledgeWorkspaceAgentOutcome(const std::string& key) {
  {
    std::unique_lock lock(Mu);
    CodexWorkspaceState& w = workspaceLocked(key);
    // The second flag refuses a repeated call while the first one is still writing the journal
    // without the lock.
    if (w.AgentMutationInFlight || w.AgentMutationAcknowledging) return Fail(std::string(kWorkspaceBusyAck));
    if (!w.AgentMutationPending) return Ok();
    w.AgentMutationAcknowledging = true;
    persistWorkspaceLocked(key);
    changed(true);
  }
  const Status journal = saveWorkspaceJournal(key);
  std::unique_lock lock(Mu);
  // Looked up again because Mu was released during the journal write and the entry may have been
  // erased and restored since.
  CodexWorkspaceState& w = workspaceLocked(key);
  w.AgentMutationAcknowledging = false;
  // A failed write leaves the mutation pending, so the acknowledgement can be tried again.
  if (journal) w.AgentMutationPending = false;
  persistWorkspaceLocked(key);
  changed(true);
  return journal;
}

// [SECTION] The request of the Codex app-server calls

WorkspaceResult<Json> Core::workspaceRequest(const std::string& server_id, std::string_view method, const Json& params,
                                             bool mutating, const std::vector<std::function<Status()>>& checks) {
  auto link = client(server_id);
  if (!link) return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceOffline)});
  {
    std::shared_lock lock(Mu);
    // The checks run under the shared lock and must not take Mu themselves. The first failure
    // returns before anything is sent.
    for (const auto& check : checks) {
      if (auto st = check(); !st) return FailWorkspace(st.error());
    }
  }
  auto reply =
      link->client->CallTimeout(method, RawJson::Of(params.is_object() ? params : Json::object()), kWorkspaceRequestTimeout);
  // The reply is read before Mu is taken.
  std::optional<Result<Json>> body;
  if (reply && !reply->empty()) body = reply->Parse();
  {
    std::shared_lock lock(Mu);
    // Compared before the reply is judged: even a good answer is dropped when the server's client
    // was replaced during the call.
    if (!sameClientLocked(server_id, *link)) {
      return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceLinkChanged), false, mutating});
    }
  }
  if (!reply) {
    // An RPC error is an answer from the server, so these two failures leave out the mutating flag
    // that the others after the call carry.
    if (IsRPCError(reply.error())) {
      if (IsUnsupported(reply.error())) return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceUnsupported), true});
      return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceRefused)});
    }
    return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceUnknown), false, mutating});
  }
  if (!body || (*body && (*body)->is_null())) {
    return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceIncomplete), false, mutating});
  }
  if (!*body || !(*body)->is_object()) {
    return FailWorkspace(WorkspaceFailure{std::string(kWorkspaceUnknown), false, mutating});
  }
  return std::move(**body);
}

}  // namespace nolt::core
