/*
 * Serves a scripted Claude runtime on the test agent: sessions with numbered events, turns that
 * answer at once or wait for a tool approval, and handoffs of a dialogue between the Claude and
 * Codex runtimes. InstallClaudeDemo seeds one session and registers the handlers; they and the
 * ClaudeDemo methods work on one shared State under its mutex. Requests that change a session or a
 * chain carry an operationId, and repeating a finished one answers from the record without a
 * second effect. The setters steer later requests, for example which receipt status they get or
 * which tool the next turn asks for.
 */
#include "peer/peer_demo_claude.h"

#include <mutex>
#include <utility>

namespace nolt::testpeer {

// Shared by the ClaudeDemo object and every registered handler. Methods ending in Locked expect
// the caller to hold mu already; std::mutex is not recursive, so they must not take it themselves.
struct ClaudeDemo::State {
  struct Session {
    Json record;                    // the agent members
    std::vector<Json> events;       // of the current epoch
    std::vector<std::string> texts;  // every event's text, every epoch
    bool failReads = false;
    Json pending = Json::array();  // requests of the running turn
    std::string answer;            // the text that follows an answer
  };
  // One dialogue as it moves between runtimes. The anchor is the ref the first switch started
  // from, and segments run in switch order, so the last one is the active one. The first segment
  // has no operationId, because no switch created it.
  struct Chain {
    Json anchor;
    std::vector<Json> segments;  // {"ref", "operationId"}
  };

  std::mutex mu;
  std::map<std::string, Session> sessions;
  std::map<std::string, Json> operations;  // operation id -> the reply it got
  std::map<std::string, Chain> switches;   // operation id -> the chain it committed
  std::vector<Chain> chains;
  // Filled by SetCodexThread together with codexHistory; an entry here takes precedence over
  // codexSource for the same thread.
  std::map<std::string, std::string> codexCwd;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> codexHistory;
  // Id of each Codex thread made by a switch -> the working folder it took from its Claude
  // session.
  std::map<std::string, std::string> codexTargets;
  // This callback and codexSource run while mu is held, so neither may call back into a ClaudeDemo
  // method that locks.
  std::function<void(const std::string&, const std::string&, const std::string&)> onCodexTarget;
  ClaudeDemo::CodexSource codexSource;
  std::map<std::string, int> calls;
  std::string receiptStatus = "accepted";
  // One counter feeds session, run, request and Codex handoff ids, so numbers are not consecutive
  // within one kind. After the seeded cs-1, a turn without a runId that asks for a tool becomes
  // run-2 with req-3.
  int next = 0;
  // Affects only the create request; AddSession and a handoff into Claude still make sessions.
  bool failCreates = false;
  Json askTool;  // {"tool", "input"}: the next turn asks for it first; null: it answers at once

  std::string newSessionLocked(const std::string& cwd, const std::string& title, const std::string& model) {
    const std::string id = "cs-" + std::to_string(++next);
    Json r = Json::object();
    r["model"] = model.empty() ? kDefaultModel : model;
    r["id"] = id;
    r["cwd"] = cwd;
    r["title"] = title;
    r["status"] = "ready";
    r["epoch"] = 1;
    r["sdkSessionId"] = "sdk-" + id;
    r["sdkVersion"] = "0.2.0-demo";
    r["cliVersion"] = "2.0.0-demo";
    r["sequence"] = 0;
    r["catalogRevision"] = 1;
    r["handoffInput"] = true;
    r["commands"] = Json::array({Json{{"name", "/compact"},
                                      {"description", "Сжать историю"},
                                      {"argumentHint", ""},
                                      {"aliases", Json::array()},
                                      {"builtin", true},
                                      {"available", true},
                                      {"reason", ""}}});
    r["activeRunId"] = "";
    r["historyTurns"] = 0;
    r["error"] = "";
    sessions[id].record = std::move(r);
    return id;
  }
  // Sequences start at 1 and grow by one within an epoch, and the record keeps the last one used.
  // The time is a constant, so the same script gives the same events. The text also goes into
  // texts, which outlives the epoch.
  void addEventLocked(Session& s, const std::string& run, const std::string& type, const std::string& text) {
    const int64_t seq = NumAt(s.record, "sequence") + 1;
    s.record["sequence"] = seq;
    s.events.push_back(Json{{"sequence", seq},
                            {"at", "2026-01-01T00:00:00Z"},
                            {"runId", run},
                            {"type", type},
                            {"data", Json{{"text", text}}}});
    s.texts.push_back(text);
  }
  // Finds the chain that holds the ref in any segment, not just the last. Refs are compared as
  // whole objects, so they must be built from exactly runtime and id. The pointer goes into the
  // chains vector and is invalid once another chain is added.
  Chain* chainOfLocked(const Json& ref) {
    for (Chain& c : chains) {
      for (const Json& seg : c.segments) {
        if (seg["ref"] == ref) return &c;
      }
    }
    return nullptr;
  }
  static Json chainJson(const Chain& c) { return Json{{"anchor", c.anchor}, {"segments", c.segments}}; }
};

namespace {

// Refusals share the code -32000 and differ only in the reason string.
AgentReply Refuse(std::string code) { return AgentReply::Error(-32000, std::move(code)); }

}  // namespace

// Numbering restarts, so the next event is 1 again and reads no longer return the old ones.
// EventTexts still reports them, since texts is left alone. The id should name an existing
// session, because the lookup would otherwise insert a blank one.
void ClaudeDemo::NewEpoch(const std::string& session_id) {
  std::lock_guard lock(state_->mu);
  auto& s = state_->sessions[session_id];
  s.record["epoch"] = NumAt(s.record, "epoch") + 1;
  s.record["sequence"] = 0;
  s.record["status"] = "ready";
  s.record["activeRunId"] = "";
  s.events.clear();
}

// Only sessions/read refuses while this is set; listing, resuming and turns go on working for the
// session.
void ClaudeDemo::FailReads(const std::string& session_id, bool fail) {
  std::lock_guard lock(state_->mu);
  state_->sessions[session_id].failReads = fail;
}

// Applies to turn starts, cancels and answers that arrive from now on. Operations already recorded
// keep the reply they got.
void ClaudeDemo::SetReceiptStatus(std::string status) {
  std::lock_guard lock(state_->mu);
  state_->receiptStatus = std::move(status);
}

std::string ClaudeDemo::AddSession(const std::string& cwd, const std::string& title) {
  std::lock_guard lock(state_->mu);
  return state_->newSessionLocked(cwd, title, "");
}

void ClaudeDemo::SetCodexThread(const std::string& thread_id, const std::string& cwd,
                                std::vector<std::pair<std::string, std::string>> messages) {
  std::lock_guard lock(state_->mu);
  state_->codexCwd[thread_id] = cwd;
  state_->codexHistory[thread_id] = std::move(messages);
}

// Returns a copy taken under the lock, so the caller can walk it while handlers add targets.
std::map<std::string, std::string> ClaudeDemo::CodexTargets() {
  std::lock_guard lock(state_->mu);
  return state_->codexTargets;
}

void ClaudeDemo::OnCodexTarget(
    std::function<void(const std::string&, const std::string&, const std::string&)> fn) {
  std::lock_guard lock(state_->mu);
  state_->onCodexTarget = std::move(fn);
}

void ClaudeDemo::OnCodexSource(CodexSource fn) {
  std::lock_guard lock(state_->mu);
  state_->codexSource = std::move(fn);
}

// Covers every epoch, oldest first; an unknown session gives an empty list.
std::vector<std::string> ClaudeDemo::EventTexts(const std::string& session_id) {
  std::lock_guard lock(state_->mu);
  auto it = state_->sessions.find(session_id);
  return it == state_->sessions.end() ? std::vector<std::string>{} : it->second.texts;
}

void ClaudeDemo::FailCreates(bool fail) {
  std::lock_guard lock(state_->mu);
  state_->failCreates = fail;
}

// Holds for one turn of whichever session starts next. It stays armed until a turn is actually
// accepted, and a second call before that replaces the first.
void ClaudeDemo::AskBeforeNextTurn(const std::string& tool, Json input) {
  std::lock_guard lock(state_->mu);
  state_->askTool = Json{{"tool", tool}, {"input", std::move(input)}};
}

// Counts requests as they arrive, so refused and repeated ones are included; a method that was
// never requested gives 0.
int ClaudeDemo::Calls(const std::string& method) {
  std::lock_guard lock(state_->mu);
  return state_->calls[method];
}

std::shared_ptr<ClaudeDemo> InstallClaudeDemo(TestAgent& agent) {
  auto demo = std::make_shared<ClaudeDemo>();
  demo->state_ = std::make_shared<ClaudeDemo::State>();
  // Handlers capture this pointer rather than demo, so the state lives as long as the agent keeps
  // them, even after the returned object is dropped.
  auto st = demo->state_;
  {
    std::lock_guard lock(st->mu);
    const std::string id = st->newSessionLocked("/srv/shop-backend", "Разбор логов оплаты", "");
    auto& s = st->sessions[id];
    st->addEventLocked(s, "run-0", "user", "Найди ошибки оплаты в логах за вчера");
    st->addEventLocked(s, "run-0", "assistant", "Нашёл 3 ошибки таймаута банка; подробности в отчёте.");
    s.record["historyTurns"] = 1;
  }
  using Fn = std::function<AgentReply(ClaudeDemo::State&, const Json&)>;
  auto on = [&agent, st](const std::string& method, Fn fn) {
    agent.Handle(method, [st, method, fn](const rpc::Message& m) {
      {
        // The lock covers only the count and is released before fn runs, because the handlers that
        // use the state lock the same mutex themselves.
        std::lock_guard lock(st->mu);
        ++st->calls[method];
      }
      return fn(*st, ParamsOf(m));
    });
  };

  on("nolt/claude/capabilities", [](ClaudeDemo::State&, const Json&) {
    return AgentReply::Result(Json{{"handoffInput", 1},
                                   {"projectSelection", 1},
                                   {"modelSelection", 1},
                                   {"schema", 1},
                                   {"configured", true},
                                   {"status", "configured"},
                                   {"executor", "claude"},
                                   {"sdkVersion", "0.2.0-demo"}});
  });
  on("nolt/claude/models/list", [](ClaudeDemo::State&, const Json&) {
    return AgentReply::Result(
        Json{{"schema", 1},
             {"runtime", "claude-sdk-v1"},
             {"data", Json::array({Json{{"model", ClaudeDemo::kDefaultModel}, {"displayName", "Claude Sonnet"},
                                        {"isDefault", true}},
                                   Json{{"model", ClaudeDemo::kOtherModel}, {"displayName", "Claude Opus"},
                                        {"isDefault", false}}})}});
  });
  on("nolt/claude/projects/list", [](ClaudeDemo::State&, const Json&) {
    return AgentReply::Result(Json{{"schema", 1},
                                   {"runtime", "claude-sdk-v1"},
                                   {"data", Json::array({Json{{"cwd", "/srv/shop-backend"}}, Json{{"cwd", "/srv/app"}},
                                                         Json{{"cwd", "/srv/infra"}}})}});
  });
  on("nolt/claude/sessions/list", [](ClaudeDemo::State& s, const Json&) {
    std::lock_guard lock(s.mu);
    Json list = Json::array();
    // The map orders ids as strings, so cs-10 comes before cs-2.
    for (const auto& [id, session] : s.sessions) list.push_back(session.record);
    return AgentReply::Result(Json{{"sessions", list}});
  });
  on("nolt/claude/sessions/read", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    auto it = s.sessions.find(StrAt(p, "sessionId"));
    if (it == s.sessions.end()) return Refuse("claude_session_not_found");
    if (it->second.failReads) return Refuse("claude_session_broken");
    const int64_t after = NumAt(p, "afterSequence");
    Json events = Json::array();
    for (const Json& e : it->second.events) {
      // The bound is exclusive: with events 1 to 4 and afterSequence 2, the reply holds 3 and 4. A
      // client passes the nextSequence it was given to get only newer events.
      if (NumAt(e, "sequence") > after) events.push_back(e);
    }
    return AgentReply::Result(Json{{"session", it->second.record},
                                   {"events", events},
                                   {"nextSequence", it->second.record["sequence"]},
                                   {"gap", false},
                                   {"pending", it->second.pending}});
  });
  on("nolt/claude/sessions/create", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const std::string op = StrAt(p, "operationId");
    // Only the id was stored, so a repeat returns the session as it is now, not as it was created.
    // This comes before the failCreates check, so a create that succeeded can still be repeated
    // while new ones fail.
    if (auto done = s.operations.find(op); done != s.operations.end()) {
      const std::string id = StrAt(done->second, "id");
      return AgentReply::Result(Json{{"session", s.sessions[id].record}});
    }
    if (s.failCreates) return Refuse("claude_create_failed");
    const std::string id = s.newSessionLocked(StrAt(p, "cwd"), "Новая сессия", StrAt(p, "model"));
    s.operations[op] = Json{{"id", id}};
    return AgentReply::Result(Json{{"session", s.sessions[id].record}});
  });
  on("nolt/claude/sessions/resume", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    auto it = s.sessions.find(StrAt(p, "sessionId"));
    if (it == s.sessions.end()) return Refuse("claude_session_not_found");
    return AgentReply::Result(Json{{"session", it->second.record}});
  });
  // Shared path of the requests that act on a session. The change is applied only under the status
  // "accepted", and the reply is built afterwards so that it shows the result. For example, under
  // "unknown" a turn start changes nothing and is not stored; after SetReceiptStatus("accepted")
  // the same operationId applies the turn, and a third try gets the stored reply. The callback
  // runs under the lock and must not take it.
  auto receipt = [](ClaudeDemo::State& s, const Json& p, const std::function<void(ClaudeDemo::State::Session&,
                                                                                  const std::string& run)>& apply) {
    std::lock_guard lock(s.mu);
    const std::string op = StrAt(p, "operationId");
    if (auto done = s.operations.find(op); done != s.operations.end()) return AgentReply::Result(done->second);
    auto it = s.sessions.find(StrAt(p, "sessionId"));
    if (it == s.sessions.end()) return Refuse("claude_session_not_found");
    const std::string run = StrAt(p, "runId").empty() ? "run-" + std::to_string(++s.next) : StrAt(p, "runId");
    Json op_json{{"operationId", op}, {"sessionId", it->first}, {"runId", run}, {"status", s.receiptStatus}};
    if (s.receiptStatus == "accepted") apply(it->second, run);
    Json reply{{"session", it->second.record}, {"operation", op_json}};
    // An open outcome is reported again until it settles; a final one stays.
    if (s.receiptStatus != "unknown" && s.receiptStatus != "dispatching") s.operations[op] = reply;
    return AgentReply::Result(reply);
  };
  on("nolt/claude/turns/start", [receipt](ClaudeDemo::State& s, const Json& p) {
    return receipt(s, p, [&s, &p](ClaudeDemo::State::Session& session, const std::string& run) {
      // The event records only how many entries were handed over, not their text.
      if (const Json* h = ArrAt(p, "handoff")) {
        s.addEventLocked(session, run, "handoff", "история: " + std::to_string(h->size()));
      }
      const std::string text = StrAt(p, "text");
      s.addEventLocked(session, run, "user", text);
      // A turn that must ask first runs until its tool use is answered.
      const bool ask = !s.askTool.is_null() || text.find("запусти") != std::string::npos;
      if (ask) {
        // A tool set by AskBeforeNextTurn wins over the built-in command and is cleared here, so
        // the turn after it answers at once unless its text asks for a run.
        const Json tool = s.askTool.is_null() ? Json{{"tool", "Bash"}, {"input", {{"command", "ctest --output-on-failure"}}}}
                                              : std::exchange(s.askTool, Json());
        session.record["status"] = "running";
        session.record["activeRunId"] = run;
        // Braced lists are evaluated left to right, so the digest below uses the number just taken
        // here: req-3 goes with digest-3.
        session.pending = Json::array({Json{{"requestId", "req-" + std::to_string(++s.next)},
                                            {"runId", run},
                                            {"epoch", NumAt(session.record, "epoch")},
                                            {"kind", "tool"},
                                            {"tool", StrAt(tool, "tool")},
                                            {"input", tool["input"]},
                                            {"inputDigest", "digest-" + std::to_string(s.next)}}});
        // Kept for requests/answer, which adds it as the assistant event. The turn is not counted
        // in historyTurns until then.
        session.answer = "Ответ Claude: " + text;
        return;
      }
      s.addEventLocked(session, run, "assistant", "Ответ Claude: " + text);
      session.record["historyTurns"] = NumAt(session.record, "historyTurns") + 1;
    });
  });
  on("nolt/claude/turns/cancel", [receipt](ClaudeDemo::State& s, const Json& p) {
    // The empty callback leaves the session's events, status and pending request as they were;
    // only the operation is recorded.
    return receipt(s, p, [](ClaudeDemo::State::Session&, const std::string&) {});
  });
  on("nolt/claude/requests/answer", [receipt](ClaudeDemo::State& s, const Json& p) {
    return receipt(s, p, [&s, &p](ClaudeDemo::State::Session& session, const std::string&) {
      // Read before the record is cleared below, so the closing events carry the id of the run
      // that asked.
      const std::string run = StrAt(session.record, "activeRunId");
      const bool allowed = BoolAt(p, "allow");
      session.pending = Json::array();
      // A denial changes only this result text; the saved answer follows and the turn finishes
      // either way.
      s.addEventLocked(session, run, "tool_result", allowed ? "100% tests passed" : "Действие отклонено");
      s.addEventLocked(session, run, "assistant", session.answer);
      session.record["status"] = "ready";
      session.record["activeRunId"] = "";
      session.record["historyTurns"] = NumAt(session.record, "historyTurns") + 1;
    });
  });

  on("nolt/dialogues/handoff/switch", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const std::string op = StrAt(p, "operationId");
    // The stored chain is a copy from the moment of that switch, so a repeat does not show
    // segments added later.
    if (auto done = s.switches.find(op); done != s.switches.end()) {
      return AgentReply::Result(ClaudeDemo::State::chainJson(done->second));
    }
    const Json* source = ObjAt(p, "source");
    if (source == nullptr) return Refuse("invalid_runtime_handoff_request");
    const Json ref{{"runtime", StrAt(*source, "runtime")}, {"id", StrAt(*source, "id")}};
    ClaudeDemo::State::Chain* chain = s.chainOfLocked(ref);
    if (chain == nullptr) {
      // A dialogue switched for the first time becomes its own anchor and first segment. The
      // pointer is taken after the push, since growing the vector may move the chains.
      s.chains.push_back(ClaudeDemo::State::Chain{ref, {Json{{"ref", ref}}}});
      chain = &s.chains.back();
    }
    // Only the active end can be continued. After codex t1 moved to claude-sdk cs-2, a switch from
    // t1 is refused, while one from cs-2 adds a third segment.
    if (chain->segments.back()["ref"] != ref) return Refuse("runtime_handoff_source_inactive");
    Json target;
    if (StrAt(ref, "runtime") == "codex") {
      const std::string thread = StrAt(ref, "id");
      std::string cwd = "/srv/shop-backend";
      std::vector<std::pair<std::string, std::string>> messages;
      if (auto it = s.codexCwd.find(thread); it != s.codexCwd.end()) {
        cwd = it->second;
      } else if (s.codexSource && !s.codexSource(thread, cwd, messages)) {
        // The source may have written to cwd before returning false, so the default is put back.
        cwd = "/srv/shop-backend";
      }
      const std::string id = s.newSessionLocked(cwd, "Продолжение в Claude", StrAt(p, "model"));
      target = Json{{"runtime", "claude-sdk"}, {"id", id}};
    } else {
      const std::string id = "codex-handoff-" + std::to_string(++s.next);
      auto it = s.sessions.find(StrAt(ref, "id"));
      // A session that is not known still gets a target, with the default folder and, in the
      // callback, an empty title.
      s.codexTargets[id] = it == s.sessions.end() ? "/srv/shop-backend" : StrAt(it->second.record, "cwd");
      if (s.onCodexTarget) {
        s.onCodexTarget(id, s.codexTargets[id], it == s.sessions.end() ? "" : StrAt(it->second.record, "title"));
      }
      target = Json{{"runtime", "codex"}, {"id", id}};
    }
    chain->segments.push_back(Json{{"ref", target}, {"operationId", op}});
    s.switches[op] = *chain;
    return AgentReply::Result(ClaudeDemo::State::chainJson(*chain));
  });
  on("nolt/dialogues/handoff/resolve", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const Json* source = ObjAt(p, "source");
    if (source == nullptr) return Refuse("invalid_runtime_handoff_request");
    const Json ref{{"runtime", StrAt(*source, "runtime")}, {"id", StrAt(*source, "id")}};
    if (ClaudeDemo::State::Chain* chain = s.chainOfLocked(ref)) {
      // Any ref of the chain gives the whole chain, so an old segment leads to the current one.
      return AgentReply::Result(ClaudeDemo::State::chainJson(*chain));
    }
    // A dialogue that was never switched is described as a chain of one without storing it, so
    // resolving leaves the state unchanged.
    return AgentReply::Result(Json{{"anchor", ref}, {"segments", Json::array({Json{{"ref", ref}}})}});
  });
  on("nolt/dialogues/handoff/codexSnapshot", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const std::string thread = StrAt(p, "threadId");
    std::vector<std::pair<std::string, std::string>> history;
    if (auto it = s.codexHistory.find(thread); it != s.codexHistory.end()) {
      history = it->second;
    } else if (std::string cwd; s.codexSource) {
      // The result is not checked: whatever the source put into history is returned, and a thread
      // with none gets an empty list instead of a refusal.
      s.codexSource(thread, cwd, history);
    }
    Json messages = Json::array();
    for (const auto& [role, text] : history) messages.push_back(Json{{"role", role}, {"text", text}});
    return AgentReply::Result(Json{{"threadId", thread}, {"messages", messages}});
  });
  on("nolt/claude/sessions/handoffSnapshot", [](ClaudeDemo::State& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const std::string id = StrAt(p, "sessionId");
    auto it = s.sessions.find(id);
    if (it == s.sessions.end()) return Refuse("claude_session_not_found");
    Json messages = Json::array();
    for (const Json& e : it->second.events) {
      const std::string type = StrAt(e, "type");
      // Handoff and tool_result events are left out, so the other runtime sees plain conversation.
      // Since this reads events, only the current epoch is included.
      if (type != "user" && type != "assistant") continue;
      messages.push_back(Json{{"role", type}, {"text", StrAt(*ObjAt(e, "data"), "text")}});
    }
    return AgentReply::Result(Json{{"sessionId", id}, {"messages", messages}});
  });
  return demo;
}

}  // namespace nolt::testpeer
