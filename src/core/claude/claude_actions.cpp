// Session actions: prepared once with an operation id and a fixed payload,
// checked against the local picture of the session, sent by Execute and
// settled by the agent's receipt (or, for a create or resume, the session).
#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/claude/claude_sessions.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "platform/random.h"

namespace nolt::core {
namespace {

// Makes a failed Status whose message is the bare code, so that checks can return it in one step.
Status Code(std::string_view code) { return Fail(Error::New(std::string(code))); }

// A sentence in Russian, unlike the claude_ codes: it says that the input is a command and asks to
// open the action or choose sending it as text.
constexpr std::string_view kCommandText = "Это команда. Откройте действие или явно выберите «Отправить как текст»";

// Trims Unicode white space and U+FEFF from both ends.
std::string_view TrimHandoffText(std::string_view s) {
  // U+FEFF is tested separately because IsSpaceRune does not count it. A text of nothing but such
  // marks therefore comes out empty.
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (!IsSpaceRune(d.rune) && d.rune != 0xFEFF) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    const DecodedRune d = DecodeLastRune(s);
    if (!IsSpaceRune(d.rune) && d.rune != 0xFEFF) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace

// Turns 16 random bytes into 32 lower case hex digits; the byte A7 becomes "a7". An empty result
// means that no random bytes were to be had, and action() then refuses to prepare anything.
std::string claudeOperationID() {
  unsigned char buf[16];
  if (!platform::FillRandom(buf)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : buf) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Accepts 1 to 256 messages with the role "user" or "assistant" and a text that is not blank.
bool validClaudeHandoff(const std::vector<ClaudeHandoffMessage>& messages) {
  if (messages.empty() || messages.size() > 256) return false;
  Json list = Json::array();
  for (const ClaudeHandoffMessage& m : messages) {
    if (m.Role != "user" && m.Role != "assistant") return false;
    if (TrimHandoffText(m.Text).empty()) return false;
    list.push_back(Json{{"role", m.Role}, {"text", m.Text}});
  }
  // The limit applies to the written JSON, so keys, quotes and escapes count towards the 32768
  // bytes along with the texts.
  return WriteJson(list).size() <= 32768;
}

// The state of an action is guarded by its controller's mutex, not by one of its own. The
// controller must therefore outlive calls to these getters.
bool ClaudeAction::Dispatched() const {
  std::lock_guard lock(owner_->mu_);
  return dispatched_;
}

bool ClaudeAction::Confirmed() const {
  std::lock_guard lock(owner_->mu_);
  return confirmed_;
}

// Holds a session only after a create or resume has succeeded; other actions leave it empty. The
// caller gets a copy, which later changes to the controller's session do not reach.
std::optional<ClaudeSession> ClaudeAction::ResultSession() const {
  std::lock_guard lock(owner_->mu_);
  return resultSession_;
}

// Needs mu_ held. The scope must come from the present connection, and a named session must still
// have the folder, epoch and catalog revision that the scope was made with. A create names no
// session, so only the connection is checked for it.
Status ClaudeSessionsController::scopeLocked(const ClaudeScope& scope) const {
  if (!connection_ || scope.Generation != generation_) return Code("claude_connection_changed");
  if (!scope.SessionID.empty()) {
    auto it = sessions_.find(scope.SessionID);
    if (it == sessions_.end() || it->second.Cwd != scope.Cwd || it->second.Epoch != scope.Epoch ||
        it->second.CatalogRevision != scope.CatalogRevision) {
      return Code("claude_scope_changed");
    }
  }
  return Ok();
}

// Needs mu_ held. The connection must offer model selection, and the model must be one of those
// listed.
Status ClaudeSessionsController::modelSelectionLocked(const std::string& model) const {
  if (!capabilities_ || capabilities_->ModelSelection != 1) return Code("claude_model_selection_unsupported");
  for (const ClaudeModelOption& m : models_) {
    if (m.Model == model) return Ok();
  }
  return Code("claude_model_not_allowed");
}

// Gives back the action's place in actions_. The registered_ flag makes a second call do nothing,
// so the count drops once even when Execute settles an action and Release follows.
void ClaudeSessionsController::settleLocked(ClaudeAction& a) {
  if (a.registered_) {
    a.registered_ = false;
    --actions_;
  }
}

// Needs mu_ held. While a session is "unknown", validateActionLocked refuses new actions on it and
// lets through those already dispatched. An empty id, as a create has, changes nothing.
void ClaudeSessionsController::markUnknownLocked(const std::string& session_id) {
  if (session_id.empty()) return;
  if (auto it = sessions_.find(session_id); it != sessions_.end()) it->second.Status = "unknown";
}

// The common last step of the Prepare methods: checks the scope, takes a place and fixes the
// payload. Nothing is sent here. The guard is called before mu_ is taken, so it may itself use
// methods that lock it.
Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::action(const ClaudeScope& scope,
                                                                      std::string_view operation, Json params) {
  if (scope.Current && !scope.Current()) return Fail(Error::New("claude_selection_or_draft_changed"));
  std::lock_guard lock(mu_);
  if (auto st = scopeLocked(scope); !st) return Fail(st.error());
  // Places are given back by settleLocked, so an action that was prepared and dropped holds one
  // until Release is called for it.
  if (actions_ >= kClaudeMaxActions) return Fail(Error::New("claude_local_operation_limit"));
  std::string id = claudeOperationID();
  if (id.empty()) return Fail(Error::New("нет источника случайных чисел"));
  // The id becomes part of the payload before it is written out. A retry thus sends the same id
  // and the same parameters as the first attempt.
  params["operationId"] = id;
  if (!scope.SessionID.empty()) params["sessionId"] = scope.SessionID;
  auto a = std::make_shared<ClaudeAction>();
  a->owner_ = this;
  a->id_ = std::move(id);
  a->method_ = "nolt/claude/" + std::string(operation);
  a->payload_ = WriteJson(params);
  a->scope_ = scope;
  a->registered_ = true;
  ++actions_;
  return a;
}

Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::PrepareCreateWithModel(const std::string& folder,
                                                                                      const std::string& model,
                                                                                      std::function<bool()> guard) {
  if (folder.empty()) return Fail(Error::New("claude_cwd_required"));
  ClaudeScope scope;
  {
    // The lock is dropped before action() takes it again. If the connection changes in between,
    // the generation noted here no longer matches and scopeLocked refuses.
    std::lock_guard lock(mu_);
    scope.Generation = generation_;
    if (!model.empty()) {
      if (auto st = modelSelectionLocked(model); !st) return Fail(st.error());
    }
  }
  scope.Cwd = folder;
  scope.Current = std::move(guard);
  Json params = Json::object();
  params["cwd"] = folder;
  // An empty model is left out of the payload altogether and skips the model checks, here and in
  // Execute.
  if (!model.empty()) params["model"] = model;
  return action(scope, "sessions/create", std::move(params));
}

// Needs no parameters of its own, as action() adds the session id from the scope.
Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::PrepareResume(const ClaudeScope& scope) {
  return action(scope, "sessions/resume", Json::object());
}

// Sorts the input into plain text, a command or text sent as it stands, and refuses mixtures.
// Whether the session is free and the command exists is left to validateActionLocked at sending
// time.
Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::PrepareTurn(
    const ClaudeScope& scope, const std::optional<std::vector<ClaudeHandoffMessage>>& handoff, const std::string& text,
    const std::string& command, bool literal, bool compact_confirmed) {
  // The trimmed view serves the checks only; the payload carries the text as it was given.
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Fail(Error::New("claude_text_required"));
  const bool slash = SlashInput(text).is_command;
  // Text that reads as a command needs a decision: either command names it or literal says that it
  // is meant as text.
  if (command.empty() && slash && !literal) return Fail(Error::New(std::string(kCommandText)));
  if (!command.empty() && literal) return Fail(Error::New("conflicting_claude_input"));
  // Also set without literal for text that begins with '/' but that SlashInput does not take for a
  // command.
  const bool as_text = literal || (command.empty() && !slash && trimmed.starts_with('/'));
  Json params = Json::object();
  params["text"] = text;
  params["asText"] = as_text;
  params["compactConfirmed"] = compact_confirmed;
  if (handoff) {
    // A handoff goes with plain text only, not with a command.
    if (!command.empty() || !validClaudeHandoff(*handoff)) return Fail(Error::New("invalid_claude_handoff"));
    Json list = Json::array();
    for (const ClaudeHandoffMessage& m : *handoff) list.push_back(Json{{"role", m.Role}, {"text", m.Text}});
    params["handoff"] = std::move(list);
  }
  if (!command.empty()) {
    params["command"] = command;
    // The revision is the one in the scope, which scopeLocked compares with the session's both now
    // and in Execute.
    params["catalogRevision"] = scope.CatalogRevision;
  }
  return action(scope, "turns/start", std::move(params));
}

// Only a missing run id is refused here. Whether the run is still the active one is decided when
// the action is executed.
Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::PrepareCancel(const ClaudeScope& scope,
                                                                             const std::string& run_id) {
  if (run_id.empty()) return Fail(Error::New("stale_claude_run"));
  return action(scope, "turns/cancel", Json{{"runId", run_id}});
}

Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::PrepareToolAnswer(const ClaudeScope& scope,
                                                                                 const ClaudeRequest& request,
                                                                                 bool allow) {
  // The kind is checked at this point because the two kinds take different answers: "allow" for a
  // tool, "answers" for a question.
  if (request.Kind != "tool") return Fail(Error::New("claude_request_kind"));
  return prepareAnswer(scope, request, Json{{"allow", allow}});
}

Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::PrepareQuestionAnswer(
    const ClaudeScope& scope, const ClaudeRequest& request, const std::map<std::string, std::string>& answers) {
  // A question with no answers at all is refused with the same code as a wrong kind.
  if (request.Kind != "question" || answers.empty()) return Fail(Error::New("claude_request_kind"));
  Json map = Json::object();
  for (const auto& [q, a] : answers) map[q] = a;
  return prepareAnswer(scope, request, Json{{"answers", std::move(map)}});
}

// Ties the answer to one exact request by id, input digest and epoch. validateActionLocked looks
// for all three among the pending requests, so an answer to a request that has since changed is
// not sent.
Result<std::shared_ptr<ClaudeAction>> ClaudeSessionsController::prepareAnswer(const ClaudeScope& scope,
                                                                              const ClaudeRequest& request,
                                                                              Json params) {
  if (request.RequestID.empty() || request.InputDigest.empty() || request.Epoch != scope.Epoch) {
    return Fail(Error::New("stale_claude_request"));
  }
  params["requestId"] = request.RequestID;
  params["inputDigest"] = request.InputDigest;
  params["epoch"] = request.Epoch;
  return action(scope, "requests/answer", std::move(params));
}

// Needs mu_ held. Repeats the scope check and tests the session's present state, since both may
// have changed after the action was prepared. Execute calls it under the same lock in which it
// marks the action dispatched.
Status ClaudeSessionsController::validateActionLocked(const ClaudeAction& a, const Json& params) const {
  if (auto st = scopeLocked(a.scope_); !st) return st;
  if (!capabilities_ || !capabilities_->Configured) return Code("claude_needs_setup");
  const bool create = a.method_ == "nolt/claude/sessions/create";
  if (create) {
    if (const Json* m = Member(params, "model"); m != nullptr && m->is_string()) {
      if (auto st = modelSelectionLocked(m->get<std::string>()); !st) return st;
    }
    // While the outcome of a create in this folder is open, another create there is refused, as it
    // could make a second session. The same action passes because its id matches, so it can be
    // retried.
    if (auto it = uncertainCreates_.find(a.scope_.Cwd); it != uncertainCreates_.end() && it->second != a.id_) {
      return Code("claude_create_outcome_unknown");
    }
  }
  ClaudeSession session;
  if (auto it = sessions_.find(a.scope_.SessionID); it != sessions_.end()) session = it->second;
  // Both the connection and this session must support a handoff.
  if (Member(params, "handoff") != nullptr && !(capabilities_->HandoffInput == 1 && session.HandoffInput)) {
    return Code("claude_handoff_unsupported");
  }
  // A retry stops here: its own first attempt may have left the session "unknown" or running, and
  // the checks below would then block it. A create has no session to check.
  if (a.dispatched_ || create) return Ok();
  if (session.Status == "unknown") return Code("claude_unknown_outcome");
  if (a.method_ == "nolt/claude/turns/start") {
    if (session.Status != "ready" || !session.ActiveRunID.empty()) return Code("claude_session_busy");
    const std::string command = StrAt(params, "command");
    if (command.empty()) return Ok();
    // The text must begin with the very command named: "/compact now" splits into "/compact" and
    // "now", and the first has to equal command.
    const std::vector<std::string_view> fields = Fields(StrViewAt(params, "text"));
    if (fields.empty() || fields[0] != command) return Code("claude_command_text_mismatch");
    const ClaudeCommand* match = nullptr;
    for (const ClaudeCommand& c : session.Commands) {
      bool hit = c.Name == command;
      for (const std::string& alias : c.Aliases) hit = hit || alias == command;
      if (!hit) continue;
      // The loop goes on after a hit so that a name or alias shared by two commands is noticed
      // instead of the first one winning.
      if (match != nullptr) return Code("claude_command_collision");
      match = &c;
    }
    if (match == nullptr || !match->Available) return Code("claude_command_unavailable");
    // Anything after the name counts as an argument, and built-in commands take none.
    if (match->Builtin && fields.size() > 1) return Code("claude_command_arguments_unsupported");
    // Compacting needs at least one turn of history and the caller's confirmation in the payload.
    // The test uses the matched name, so an alias does not get around it.
    if (match->Name == "/compact" && (session.HistoryTurns == 0 || !BoolAt(params, "compactConfirmed"))) {
      return Code("claude_compact_confirmation_or_history_required");
    }
    return Ok();
  }
  if (a.method_ == "nolt/claude/turns/cancel") {
    // A run that is already "cancelling" may be cancelled again, but it must be the active one.
    if (StrAt(params, "runId") != session.ActiveRunID ||
        (session.Status != "running" && session.Status != "cancelling")) {
      return Code("stale_claude_run");
    }
    return Ok();
  }
  if (a.method_ == "nolt/claude/requests/answer") {
    for (const ClaudeRequest& r : session.Pending) {
      // The request must also belong to the session's current epoch and active run; one left from
      // an earlier run is passed over and ends as stale.
      if (r.RequestID != StrAt(params, "requestId") || r.InputDigest != StrAt(params, "inputDigest") ||
          r.Epoch != session.Epoch || r.RunID != session.ActiveRunID) {
        continue;
      }
      const bool has_allow = Member(params, "allow") != nullptr;
      const bool has_answers = Member(params, "answers") != nullptr;
      if ((r.Kind == "tool" && (!has_allow || has_answers)) || (r.Kind == "question" && (!has_answers || has_allow))) {
        return Code("claude_request_kind");
      }
      return Ok();
    }
    return Code("stale_claude_request");
  }
  return Ok();
}

// Works in three locked steps: claim the action and its key, validate and mark it dispatched, then
// apply the reply. Read, the guard and the call itself run between them without mu_, so other
// threads are not held up by the connection. The exits after the claim release it through finish
// or settle.
Result<std::optional<ClaudeReceipt>> ClaudeSessionsController::Execute(const Context& ctx,
                                                                       const std::shared_ptr<ClaudeAction>& a) {
  if (!a || a->owner_ != this) return Fail(Error::New("invalid_claude_action"));
  std::string key;
  bool was_dispatched = false;
  {
    std::lock_guard lock(mu_);
    if (a->inFlight_) return Fail(Error::New("invalid_claude_action"));
    // A settled action is not sent again; its stored result is returned. A create or resume has no
    // receipt, so an empty optional is its success.
    if (a->confirmed_) {
      if (a->receipt_ && a->receipt_->Status != "accepted") {
        return Fail(Error::New("claude_action_not_accepted"));
      }
      return a->receipt_;
    }
    // One action at a time per session. Creates have no session id yet and are kept apart by
    // folder, as in "create:/work".
    key = a->scope_.SessionID.empty() ? "create:" + a->scope_.Cwd : a->scope_.SessionID;
    if (busy_.contains(key)) return Fail(Error::New("claude_mutation_in_flight"));
    a->inFlight_ = true;
    busy_[key] = true;
    was_dispatched = a->dispatched_;
  }
  // For exits taken while mu_ is not held. It locks for itself and calls changed() after
  // unlocking; the exits under the last lock use settle instead.
  auto finish = [&](auto result) {
    {
      std::lock_guard lock(mu_);
      a->inFlight_ = false;
      busy_.erase(key);
    }
    changed();
    return result;
  };
  using Out = Result<std::optional<ClaudeReceipt>>;
  auto fail = [&](Error e) { return finish(Out(Fail(std::move(e)))); };

  // A first attempt reads the session before it is validated, while a retry goes straight on. If
  // the read fails, the action is still undispatched and can be executed again.
  if (!was_dispatched && !a->scope_.SessionID.empty()) {
    if (auto st = Read(ctx, a->scope_.SessionID); !st) return fail(st.error());
  }
  // Asked again because the selection may have changed since preparation or during the read.
  if (a->scope_.Current && !a->scope_.Current()) return fail(Error::New("claude_selection_or_draft_changed"));
  auto decoded = ParseJson(a->payload_);
  const Json params = decoded && decoded->is_object() ? *decoded : Json::object();
  std::shared_ptr<ClaudeConnection> conn;
  uint64_t g = 0;
  const bool create = a->method_ == "nolt/claude/sessions/create";
  const bool resume = a->method_ == "nolt/claude/sessions/resume";
  Status valid = Ok();
  {
    std::lock_guard lock(mu_);
    // Validation, the choice of connection and the dispatched mark share one lock, so no change
    // can slip in between them.
    valid = validateActionLocked(*a, params);
    if (valid) {
      conn = connection_;
      g = generation_;
      // Set before the call, so an attempt whose reply is lost still counts as sent and can go
      // through RebindRetry.
      a->dispatched_ = true;
      // The folder is marked uncertain before sending; the mark goes away when a create or resume
      // there succeeds or on ForgetUncertainCreate.
      if (create) uncertainCreates_[a->scope_.Cwd] = a->id_;
    }
  }
  if (!valid) return fail(valid.error());
  // conn is a shared pointer of this call's own, so the connection stays alive even if connection_
  // is replaced meanwhile.
  auto reply = conn->Call(ctx, a->method_, RawJson::Of(params));
  // The reply decoded before the lock.
  ClaudeSession session;
  std::optional<ClaudeReceipt> receipt;
  if (reply) {
    // An empty or malformed reply leaves session and receipt unfilled, and the checks below refuse
    // it.
    auto v = reply->empty() ? Result<Json>(Json()) : reply->Parse();
    if (v && v->is_object()) {
      if (const Json* s = ObjAt(*v, "session")) session = decodeClaudeSession(*s);
      if (const Json* op = ObjAt(*v, "operation")) {
        receipt = ClaudeReceipt{StrAt(*op, "operationId"), StrAt(*op, "sessionId"), StrAt(*op, "runId"),
                                StrAt(*op, "status")};
      }
    }
  }

  std::lock_guard lock(mu_);
  auto done = [&](Out result) {
    a->inFlight_ = false;
    busy_.erase(key);
    return result;
  };
  // changed() must run without mu_, so the lock is dropped around it. It is taken again afterwards
  // because the guard of this scope unlocks it on return.
  auto settle = [&](Out result) {
    Out r = done(std::move(result));
    mu_.unlock();
    changed();
    mu_.lock();
    return r;
  };
  // The reply came from an earlier connection, so it is not applied to the sessions. The action
  // stays dispatched and unconfirmed.
  if (generation_ != g) return settle(Fail(Error::New("claude_connection_changed")));
  const uint64_t s = ++serial_;
  if (!a->scope_.SessionID.empty()) observed_[a->scope_.SessionID] = s;
  // No reply does not mean that nothing happened. The session becomes "unknown" and the action
  // keeps its id and its place for a retry.
  if (!reply) {
    if (create) uncertainCreates_[a->scope_.Cwd] = a->id_;
    markUnknownLocked(a->scope_.SessionID);
    return settle(Fail(reply.error()));
  }
  if (create || resume) {
    // The session must have an id and the folder asked for, and a resume must return the same
    // session. A create that fails this stays uncertain.
    if (session.ID.empty() || session.Cwd != a->scope_.Cwd ||
        (!a->scope_.SessionID.empty() && session.ID != a->scope_.SessionID)) {
      if (create) uncertainCreates_[a->scope_.Cwd] = a->id_;
      return settle(Fail(Error::New("invalid_claude_session")));
    }
    if (const Json* m = Member(params, "model"); m != nullptr && m->is_string() && session.Model != m->get<std::string>()) {
      return settle(Fail(Error::New("invalid_claude_session_model")));
    }
    ClaudeSession known;
    const auto it = sessions_.find(session.ID);
    if (it != sessions_.end()) known = it->second;
    // A known session may not come back with another model. An empty model on either side is no
    // conflict, and the known one is then filled in.
    if (it != sessions_.end() && !known.Model.empty() && !session.Model.empty() && known.Model != session.Model) {
      markUnknownLocked(a->scope_.SessionID);
      return settle(Fail(Error::New("invalid_claude_session_model")));
    }
    if (session.Model.empty()) session.Model = known.Model;
    // Pending requests survive only while the same run of the same epoch is still running;
    // otherwise the reply's own list stands.
    const bool keep_pending = known.Epoch == session.Epoch && !known.ActiveRunID.empty() &&
                              known.ActiveRunID == session.ActiveRunID && session.Status == "running";
    // Events, their next number and the gap mark are taken from the local copy, not from the
    // reply. A session not known before gets the default values.
    session.Events = std::move(known.Events);
    session.NextSequence = known.NextSequence;
    session.Gap = known.Gap;
    if (keep_pending) session.Pending = std::move(known.Pending);
    sessions_[session.ID] = session;
    a->resultSession_ = session;
    observed_[session.ID] = s;
    a->confirmed_ = true;
    settleLocked(*a);
    // Holds for a resume as well: a session confirmed in this folder ends the uncertainty about a
    // create there.
    uncertainCreates_.erase(a->scope_.Cwd);
    return settle(std::optional<ClaudeReceipt>{});
  }

  // The receipt must repeat this action's id and session and name a run; for a cancel, the very
  // run that was to be cancelled. Otherwise it proves nothing about the outcome, and the session
  // becomes "unknown".
  if (!receipt || receipt->OperationID != a->id_ || receipt->SessionID != a->scope_.SessionID ||
      receipt->RunID.empty() ||
      (a->method_ == "nolt/claude/turns/cancel" && receipt->RunID != StrAt(params, "runId"))) {
    markUnknownLocked(a->scope_.SessionID);
    return settle(Fail(Error::New("invalid_claude_receipt")));
  }
  a->receipt_ = receipt;
  // With these two statuses the outcome is still open: the action stays unconfirmed and keeps its
  // place. Other statuses settle it, refusals included.
  const bool open = receipt->Status == "unknown" || receipt->Status == "dispatching";
  if (!open) {
    a->confirmed_ = true;
    settleLocked(*a);
  }
  if (auto it = sessions_.find(receipt->SessionID); it != sessions_.end()) {
    ClaudeSession& target = it->second;
    // The session is updated at once from the receipt, so a second turn is refused as busy right
    // after the first is accepted. A refusal leaves the session's status as it was.
    if (open) {
      target.Status = "unknown";
    } else if (receipt->Status == "accepted") {
      if (a->method_ == "nolt/claude/turns/start") {
        target.Status = "running";
        target.ActiveRunID = receipt->RunID;
      } else if (a->method_ == "nolt/claude/turns/cancel") {
        target.Status = "cancelling";
        // Requests of a run being cancelled no longer wait for an answer.
        target.Pending.clear();
      } else if (a->method_ == "nolt/claude/requests/answer") {
        const std::string request = StrAt(params, "requestId");
        std::erase_if(target.Pending, [&](const ClaudeRequest& r) { return r.RequestID == request; });
      }
    }
    observed_[receipt->SessionID] = s;
  }
  // Only an accepted operation succeeded; an open one is still unsettled and
  // a refused one did nothing, so both leave the caller's input in place.
  if (receipt->Status == "accepted") return settle(receipt);
  return settle(Fail(Error::New(open ? "claude_outcome_open" : "claude_action_not_accepted")));
}

// Prepares an action with an open outcome for another Execute, for instance after a reconnect.
// Only the scope is renewed; the id and payload stay, so the repeat carries the same operation id.
// Actions that were never sent, are settled or are in flight are refused.
Status ClaudeSessionsController::RebindRetry(const std::shared_ptr<ClaudeAction>& a, std::function<bool()> guard) {
  if (guard && !guard()) return Code("claude_selection_or_draft_changed");
  std::lock_guard lock(mu_);
  if (!a || a->owner_ != this || !a->dispatched_ || a->confirmed_ || a->inFlight_ || !connection_) {
    return Code("invalid_claude_retry");
  }
  if (!a->scope_.SessionID.empty()) {
    auto it = sessions_.find(a->scope_.SessionID);
    if (it == sessions_.end() || it->second.Cwd != a->scope_.Cwd || it->second.Epoch != a->scope_.Epoch) {
      // The session went on without this outcome (a new epoch, say): it can
      // never be checked again, so it no longer holds a place.
      settleLocked(*a);
      return Code("claude_scope_changed");
    }
    // Takes over the present revision and, below, the generation; with the old ones scopeLocked
    // would refuse the retry.
    a->scope_.CatalogRevision = it->second.CatalogRevision;
  }
  a->scope_.Generation = generation_;
  a->scope_.Current = std::move(guard);
  return Ok();
}

// Gives up an action's place when the caller will not go on with it. It does nothing during a
// call, since Execute settles the action itself if the outcome becomes clear. Calling it again is
// harmless.
void ClaudeSessionsController::Release(const std::shared_ptr<ClaudeAction>& a) {
  if (!a || a->owner_ != this) return;
  std::lock_guard lock(mu_);
  if (a->inFlight_) return;
  settleLocked(*a);
}

// Allows another create in the folder although the earlier outcome was not learned. changed() is
// called after unlocking, and only if there was a mark to remove.
void ClaudeSessionsController::ForgetUncertainCreate(const std::string& folder) {
  {
    std::lock_guard lock(mu_);
    if (uncertainCreates_.erase(folder) == 0) return;
  }
  changed();
}

// Counts the actions that hold a place: prepared or sent, and not yet settled or released.
size_t ClaudeSessionsController::OpenActions() {
  std::lock_guard lock(mu_);
  return actions_;
}

// Also true while a create is still on its way, as the mark is set before the call.
bool ClaudeSessionsController::CreateUncertain(const std::string& folder) {
  std::lock_guard lock(mu_);
  return uncertainCreates_.contains(folder);
}

}  // namespace nolt::core
