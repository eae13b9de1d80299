// Neutral forms of what the core calls in subsystems built later: each does
// nothing (or the least that keeps the model consistent) until its subsystem
// replaces it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/live/live_threads.h"
#include "remote/executor/executor_checks.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

// Codex workspace: live workspace states made from "codexWorkspace".
void Core::createLiveWorkspacesLocked() {}

// Codex tasks: live task states made from "codexTasks".
void Core::createLiveTasksLocked() {}

// Codex workspace: saved snapshots rebuilt through live workspace states.
// Until then the saved entries are written as read.
void Core::rebuildWorkspaceSnapshotsLocked(State&) const {}

// Claude runtimes.
void Core::StopAllClaude() {}
void Core::StartClaude(const std::string&) {}

// Library sync: asks for an exchange of read records with online servers.
void Core::queueLibraryLocked(const std::string&) {}

// Library sync: a dialogue's read record changed; it gets a new version stamp
// (20 digits of Unix milliseconds, "-", a client identifier; later than every
// stamp held) and the unread flag, a save, and a sync with its server.
void Core::markReceiptChangedLocked(const std::string& key, bool unread) {
  Mu.AssertWriteHeld();
  long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().time_since_epoch()).count();
  for (const auto& [other, stamp] : state.ReadVersions) {
    if (stamp.size() < 20) continue;
    const long long held = std::strtoll(stamp.substr(0, 20).c_str(), nullptr, 10);
    if (held >= ms) ms = held + 1;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%020lld", ms);
  state.ReadVersions[key] = std::string(digits) + "-" + newID(*clock_);
  state.ReadUnread[key] = unread;
  changed(true);
  // A key without a NUL byte (a Claude dialogue) names no server.
  if (key.find('\0') != std::string::npos) queueLibraryLocked(std::string(SplitKey(key).first));
}

// [SECTION] Used by the connection life and the dialogue lists

// Library sync: the exchange of read records and text macros with a server.
void Core::syncLibrary(const std::string&) {}

// Sidebar: the exchanges of pins and of project names with a server.
void Core::syncPins(const std::string&) {}
void Core::syncProjectNames(const std::string&) {}

// Subagents: a subagent's thread resolved to its parent dialogue.
std::string Core::dialogueKeyLocked(const std::string& server_id, const std::string& thread_id) const {
  return ThreadKey(server_id, thread_id);
}

// Slash commands: the check that a form's dialogue is still the same.
Status Core::ValidateSlashScopeLocked(const SlashScope&) const { return Ok(); }

// Claude runtimes: stop of one, the background expiry of all, the list
// entries and sessions.
void Core::StopClaude(const std::string&) {}
void Core::expireClaudeRuntimesLocked() {}
std::vector<const Thread*> Core::ClaudeNavigationLocked(const std::string&) const { return {}; }
std::optional<ClaudeSession> Core::ClaudeSessionLocked(const std::string&) const { return std::nullopt; }

// Removal of a server: the records other subsystems keep for it (Claude
// runtime, sessions and drafts, runtime handoffs, reminder errors, subagent
// parents, live workspace and task states, account limits).
void Core::forgetServerExtrasLocked(const std::string&) {}

// [SECTION] Used by the live dialogue model

// Codex workspace: the workspace model watches every event.
void Core::workspaceEventLocked(const std::string&, std::string_view, const Json&) {}

// Codex tasks: plan and goal events; false leaves the event to the dispatch.
bool Core::taskEventLocked(const std::string&, std::string_view, const Json&) { return false; }

// Subagents: the parent of a subagent dialogue.
void Core::noteSubagentParentLocked(const Thread&) {}

// Agent questions: the digest of one answer (server, thread, method, callId
// and questions for a question; server, generation, id, method and params
// otherwise).
std::string panelAnswerIdentity(const Request& r) {
  Json parts = Json::array();
  parts.push_back(r.ServerID);
  if (r.Method == kMethodQuestionsAnswer) {
    parts.push_back(StrAt(r.Params, "threadId"));
    parts.push_back(r.Method);
    const Json* call = Member(r.Params, "callId");
    parts.push_back(call != nullptr ? *call : Json());
    const Json* questions = Member(r.Params, "questions");
    parts.push_back(questions != nullptr ? *questions : Json());
  } else {
    parts.push_back(r.Generation);
    parts.push_back(std::string(r.ID.bytes()));
    parts.push_back(r.Method);
    parts.push_back(r.Params);
  }
  return executor::Sha256Hex(WriteJson(parts));
}

bool questionAnswerRejected(const Error& err) {
  const RpcErrorInfo* info = err.rpc();
  if (info == nullptr || info->code != -32046) return false;
  auto data = ParseJson(info->data);
  return data && data->is_object() && StrAt(*data, "delivery") == "rejected";
}

// Dialogue actions: a dialogue restored from the archive is read again.
void Core::restoredLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  const std::string server_id(SplitKey(key).first);
  if (auto it = hosts.find(server_id); it != hosts.end()) it->second->subscribed.erase(key);
  if (auto h = Histories.find(key); h != Histories.end()) h->second.loadedGeneration = 0;
  if (Viewing == key) spawn([this, key] { LoadHistory(key, true); });
}

// Dialogue actions: an alert toast; the quiet one when the notifier has it
// and sounds are on (the caller plays the chime).
void Core::notifyAlertLocked(const std::string& title, const std::string& body) {
  auto* quiet = dynamic_cast<QuietNotifier*>(notifier.get());
  if (quiet != nullptr && !state.Settings.MuteSounds) {
    Go([n = notifier, quiet, title, body] { quiet->NotifyQuiet(title, body); });
    return;
  }
  notify(title, body);
}

// [SECTION] Used by the send and the dialogue actions

// Codex tasks: the skills chosen for the dialogue's next message (none yet).
Result<SkillInput> Core::taskSkillInput(const std::string&) { return SkillInput{}; }
void Core::acknowledgeSkillsLocked(const std::string&, const std::vector<Json>&) {}

// Codex workspace: the service tier chosen for a dialogue (none yet).
bool Core::workspaceTierLocked(const std::string&, std::string&, std::string&) const { return false; }

}  // namespace nolt::core
