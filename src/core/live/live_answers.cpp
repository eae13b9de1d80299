// Answers to server requests: replies to approvals, answers to the agent's
// questions, allowing a whole dialogue, and the dialogue's approvals mode.
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/live/live_history.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr std::string_view kStaleConnection = "запрос устарел. Обновите подключение";
constexpr std::string_view kStaleDialogue = "запрос устарел. Обновите диалог";
constexpr std::string_view kAlreadySending = "Ответ уже отправляется из панели";
// Returned while the answer's digest is in panelUncertain: an earlier send failed without a clear
// rejection, so the agent may already have it.
constexpr std::string_view kUncertain = "Исход предыдущей отправки неизвестен; повтор заблокирован";
constexpr std::string_view kNoDialogueMode = "для этого запроса режим недоступен";
constexpr std::string_view kUnknownMode = "неизвестный режим подтверждений";
constexpr std::string_view kNoFullAccess = "полный доступ недоступен: обновите агент Nolt";
constexpr std::string_view kAccessConnectionChanged = "соединение изменилось: перечитайте режим подтверждений";
constexpr std::string_view kModeNotConfirmed = "сервер не подтвердил выбранный режим";

constexpr Duration kQuestionAnswerTimeout = std::chrono::seconds(45);
constexpr Duration kApprovalsTimeout = std::chrono::seconds(15);

bool isApproval(std::string_view method) {
  return method == kMethodCommandApproval || method == kMethodFileChangeApproval;
}

// The same stored record (not only the same key).
bool sameRequest(const Request& a, const Request& b) {
  // Generation and At tell apart a record that was replaced under the same key while a caller held
  // its copy or Mu was released.
  return a.ServerID == b.ServerID && a.ID == b.ID && a.Generation == b.Generation && a.Method == b.Method &&
         a.At == b.At;
}

bool validMode(std::string_view mode) { return mode == "ask" || mode == "auto" || mode == "full"; }

// Whether the request's "availableDecisions" lists the decision (a name, or
// an object keyed by it).
bool offersDecision(const Request& r, std::string_view decision) {
  // Both forms count: "accept" as a plain string, or an object such as {"accept": {...}}. A
  // missing list offers nothing.
  const Json* list = ArrAt(r.Params, "availableDecisions");
  if (list == nullptr) return false;
  for (const Json& d : *list) {
    if (d.is_string() && d.get<std::string>() == decision) return true;
    if (d.is_object() && Member(d, decision) != nullptr) return true;
  }
  return false;
}

}  // namespace

// Accepts two reply forms: one with "mode" and "fullAccessSupported", and an older one with
// "enabled" alone. "enabled" is required in both, so an empty or non-object reply ends in an
// error. Generation is left for the caller to fill in, as the reply does not carry it.
Result<DialogueAccessSnapshot> parseDialogueAccess(const RawJson& raw) {
  auto parsed = raw.empty() ? Result<Json>(Json()) : raw.Parse();
  if (!parsed) return Fail(parsed.error());
  const Json reply = parsed->is_object() ? *parsed : Json::object();
  const Json* enabled = Member(reply, "enabled");
  if (enabled == nullptr || enabled->is_null()) return Fail(Error::New("агент вернул некорректный режим подтверждений"));
  const Json* mode = Member(reply, "mode");
  const Json* full = Member(reply, "fullAccessSupported");
  DialogueAccessSnapshot snap;
  snap.ExpiresAt = NumAt(reply, "expiresAt");
  snap.TTLSeconds = NumAt(reply, "ttlSeconds");
  if (mode != nullptr) {
    if (mode->is_null() || full == nullptr || full->is_null()) {
      return Fail(Error::New("агент вернул неполный режим подтверждений"));
    }
    snap.Mode = Str(*mode);
    if (!validMode(snap.Mode)) return Fail(Error::New(std::string(kUnknownMode)));
    snap.FullAccessSupported = Bool(*full);
    // "enabled" must be false for "ask" and true for the other modes. For example, enabled=false
    // with mode "auto" compares false with true and is refused, as is "full" from an agent that
    // says it does not support it.
    if (Bool(*enabled) != (snap.Mode != "ask") || (snap.Mode == "full" && !snap.FullAccessSupported)) {
      return Fail(Error::New("противоречивый режим подтверждений"));
    }
    return snap;
  }
  if (full != nullptr) return Fail(Error::New("агент не вернул режим подтверждений"));
  // With the flag alone, true reads as "auto" and false as "ask". Legacy makes setDialogueAccess
  // send its change in the same form.
  snap.Mode = Bool(*enabled) ? "auto" : "ask";
  snap.Legacy = true;
  return snap;
}

// The caller must hold Mu. Scans the pending requests for a question form of this dialogue.
bool Core::hasAsyncFormLocked(const std::string& key) const {
  Mu.AssertHeld();
  const auto [server_id, thread_id] = SplitKey(key);
  for (const auto& [k, r] : Requests) {
    if (r.ServerID == server_id && r.Method == kMethodQuestionsAnswer && StrViewAt(r.Params, "threadId") == thread_id) {
      return true;
    }
  }
  return false;
}

// Checks and claims the request under Mu, writes the reply without the lock, then locks again to
// drop what was answered. The returned status is that of the first reply only; a repeat whose
// write fails just stays pending.
Status Core::Answer(const Request& request, const Json& result) {
  std::string digest;
  std::vector<Request> repeats;
  std::shared_ptr<rpc::Client> c;
  {
    std::unique_lock lock(Mu);
    auto host = hosts.find(request.ServerID);
    auto held = Requests.find(request.Key());
    // A request can be answered only on the connection it arrived on, so its generation must match
    // the host's current one.
    if (host == hosts.end() || !host->second->client || host->second->Generation != request.Generation ||
        held == Requests.end() || !sameRequest(held->second, request)) {
      return Fail(Error::New(std::string(kStaleConnection)));
    }
    digest = panelAnswerIdentity(request);
    if (panelSending.contains(digest)) return Fail(Error::New(std::string(kAlreadySending)));
    if (panelUncertain.contains(digest)) return Fail(Error::New(std::string(kUncertain)));
    // Copied by value because the pointers lead into Requests, which may change once Mu is
    // released.
    for (const Request* r : sameCallbackLocked(held->second)) repeats.push_back(*r);
    c = host->second->client;
    // The request stays pending until its reply is written: a failed write
    // leaves it to answer again while the agent still waits. The guard keeps
    // a second answer out meanwhile.
    panelSending.insert(digest);
  }
  const RawJson body = RawJson::Of(result);
  Status first = c->Reply(request.ID, body);
  std::vector<const Request*> answered;
  // Repeats of the same callback get the answer only after the first write succeeds, so a failed
  // write leaves them all pending.
  if (first) {
    answered.push_back(&request);
    for (const Request& r : repeats) {
      if (c->Reply(r.ID, body)) answered.push_back(&r);
    }
  }
  std::unique_lock lock(Mu);
  panelSending.erase(digest);
  for (const Request* r : answered) {
    // Checked again since the entry may have been removed or replaced during the write; a newer
    // request under the same key must survive.
    if (auto it = Requests.find(r->Key()); it != Requests.end() && sameRequest(it->second, *r)) Requests.erase(it);
  }
  changed(false);
  return first;
}

// Two routes. Ordinary requests get a reply through Answer, where {"q1": "yes"} becomes
// {"answers": {"q1": {"answers": ["yes"]}}}. The kMethodQuestionsAnswer form is instead sent as a
// call of its own, with a flat "answers" map and the thread and call ids.
Status Core::AnswerQuestion(const Request& request, const std::map<std::string, std::string>& answers) {
  if (request.Method != kMethodQuestionsAnswer) {
    Json map = Json::object();
    for (const auto& [id, text] : answers) map[id] = Json{{"answers", Json::array({text})}};
    return Answer(request, Json{{"answers", std::move(map)}});
  }
  auto current = client(request.ServerID);
  if (!current) return Fail(current.error());
  std::string digest;
  std::string key;
  Json params = Json::object();
  {
    std::unique_lock lock(Mu);
    digest = panelAnswerIdentity(request);
    const std::string thread_id = StrAt(request.Params, "threadId");
    key = ThreadKey(request.ServerID, thread_id);
    // The block stays in place, but the questions are reloaded in the background so the dialogue
    // can catch up with the agent's real state.
    if (panelUncertain.contains(digest)) {
      spawn([this, key] { (void)LoadQuestions(key); });
      return Fail(Error::New(std::string(kUncertain)));
    }
    auto held = Requests.find(request.Key());
    if (current->generation != request.Generation || held == Requests.end() || !sameRequest(held->second, request) ||
        panelSending.contains(digest)) {
      return Fail(Error::New(std::string(kStaleDialogue)));
    }
    panelSending.insert(digest);
    params["threadId"] = thread_id;
    const Json* call = Member(request.Params, "callId");
    // A missing callId is sent as an explicit null.
    params["callId"] = call != nullptr ? *call : Json();
    Json map = Json::object();
    for (const auto& [id, text] : answers) map[id] = text;
    params["answers"] = std::move(map);
  }
  auto r = current->client->CallTimeout(kMethodQuestionsAnswer, RawJson::Of(params), kQuestionAnswerTimeout);
  std::unique_lock lock(Mu);
  panelSending.erase(digest);
  if (!r) {
    // Only a recognised rejection allows another try. After any other error the answer may have
    // been accepted, so its digest is blocked against a second send.
    if (!questionAnswerRejected(r.error())) panelUncertain.insert(digest);
    spawn([this, key] { (void)LoadQuestions(key); });
    return Fail(r.error());
  }
  // The digest is compared as well, so a form whose content changed during the call is not removed
  // by an answer to the old one.
  if (auto held = Requests.find(request.Key());
      held != Requests.end() && sameRequest(held->second, request) && panelAnswerIdentity(held->second) == digest) {
    Requests.erase(held);
  }
  questionRevision += 1;
  changed(false);
  spawn([this, key] { LoadHistory(key, true); });
  return Ok();
}

// Switches the dialogue's mode first, then accepts the approvals already waiting in it, including
// the given one. Only command and file change approvals with a thread id qualify.
Status Core::AllowDialogue(const Request& request) {
  const std::string thread_id = StrAt(request.Params, "threadId");
  if (!isApproval(request.Method) || thread_id.empty()) return Fail(Error::New(std::string(kNoDialogueMode)));
  {
    std::shared_lock lock(Mu);
    auto host = hosts.find(request.ServerID);
    auto held = Requests.find(request.Key());
    if (host == hosts.end() || host->second->Status != HostOnline || host->second->Generation != request.Generation ||
        held == Requests.end() || !sameRequest(held->second, request)) {
      return Fail(Error::New(std::string(kStaleDialogue)));
    }
  }
  // An agent without approvals modes (Codex alone) still allows for the
  // session where the request offers that decision.
  bool session_only = false;
  if (auto st = SetDialogueApprovals(request.ServerID, thread_id, true); !st) {
    // Recognised by its text, so DialogueAccess must return kAccessUnsupported unwrapped. Any
    // other failure stops here, before anything is accepted.
    if (st.error().Message() != kAccessUnsupported) return st;
    session_only = true;
  }
  // Collected as copies under a shared lock, because Answer takes Mu exclusively and erases from
  // Requests.
  std::vector<Request> approvals;
  {
    std::shared_lock lock(Mu);
    for (const auto& [k, r] : Requests) {
      if (r.ServerID == request.ServerID && StrViewAt(r.Params, "threadId") == thread_id && isApproval(r.Method)) {
        approvals.push_back(r);
      }
    }
  }
  // Failures are ignored: an approval that could not be answered stays pending and the result is
  // still Ok. In the session-only case an offered "acceptForSession" is chosen; if the request
  // does not list it, plain "accept" is sent.
  for (const Request& r : approvals) {
    (void)Answer(r, Json{{"decision", session_only && offersDecision(r, "acceptForSession") ? "acceptForSession" : "accept"}});
  }
  return Ok();
}

// Allowing leaves "auto" and "full" untouched, so a dialogue with full access is not lowered to
// "auto". Disallowing sends "ask" whatever the current mode is.
Status Core::SetDialogueApprovals(const std::string& server_id, const std::string& thread_id, bool allow) {
  auto current = DialogueAccess(server_id, thread_id);
  if (!current) return Fail(current.error());
  if (allow && current->Mode != "ask") return Ok();
  auto set = setDialogueAccess(server_id, thread_id, allow ? "auto" : "ask", *current);
  if (!set) return Fail(set.error());
  return Ok();
}

Result<DialogueAccessSnapshot> Core::DialogueAccess(const std::string& server_id, const std::string& thread_id) {
  auto current = client(server_id);
  if (!current) return Fail(current.error());
  auto r = current->client->CallTimeout("nolt/approvals/get", RawJson::Of(Json{{"threadId", thread_id}}),
                                        kApprovalsTimeout);
  if (!r) {
    if (IsUnsupported(r.error())) return Fail(Error::New(std::string(kAccessUnsupported)));
    return Fail(Error::Wrap("не удалось узнать режим подтверждений", r.error()));
  }
  auto snap = parseDialogueAccess(*r);
  if (!snap) return Fail(snap.error());
  // Stamped with the connection the call was made on, so setDialogueAccess can detect a snapshot
  // that outlived it.
  snap->Generation = current->generation;
  return snap;
}

// The earlier snapshot decides whether "full" is available and which request form the agent
// understands. Success means that the agent reported the wanted mode on the same connection.
Result<DialogueAccessSnapshot> Core::setDialogueAccess(const std::string& server_id, const std::string& thread_id,
                                                       const std::string& mode,
                                                       const DialogueAccessSnapshot& before) {
  if (!validMode(mode)) return Fail(Error::New(std::string(kUnknownMode)));
  if (mode == "full" && !before.FullAccessSupported) return Fail(Error::New(std::string(kNoFullAccess)));
  auto current = client(server_id);
  if (!current) return Fail(current.error());
  const int64_t call_generation = current->generation;
  // After a reconnect the old snapshot may no longer describe the agent, so the caller has to read
  // the mode again.
  if (before.Generation != call_generation) return Fail(Error::New(std::string(kAccessConnectionChanged)));
  Json params = Json::object();
  params["threadId"] = thread_id;
  if (before.Legacy) {
    // The older form has only a flag: "ask" sends false, "auto" sends true.
    params["enabled"] = mode != "ask";
  } else {
    params["mode"] = mode;
  }
  auto r = current->client->CallTimeout("nolt/approvals/set", RawJson::Of(params), kApprovalsTimeout);
  if (!r) return Fail(Error::Wrap("не удалось изменить подтверждения", r.error()));
  auto snap = parseDialogueAccess(*r);
  if (snap) {
    snap->Generation = call_generation;
  } else {
    // The change may have been applied even though its reply could not be parsed, so the mode is
    // read back instead of failing at once.
    snap = DialogueAccess(server_id, thread_id);
    if (!snap) return Fail(snap.error());
  }
  auto now = client(server_id);
  if (!now) return Fail(now.error());
  // Both are compared because the read-back above may have run on a newer connection, or the
  // connection may have changed since.
  if (now->generation != call_generation || snap->Generation != call_generation) {
    return Fail(Error::New(std::string(kAccessConnectionChanged)));
  }
  // A successful call is not enough: if "auto" was requested and the agent still reports "ask",
  // this is an error.
  if (snap->Mode != mode) return Fail(Error::New(std::string(kModeNotConfirmed)));
  return snap;
}

}  // namespace nolt::core
