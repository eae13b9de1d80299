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

// [SECTION] Used by the live dialogue model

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

}  // namespace nolt::core
