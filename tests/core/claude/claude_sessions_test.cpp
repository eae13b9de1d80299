// The session controller against a scripted connection: which replies are
// applied, where a refused one leaves its error, and how actions settle.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "core/claude/claude_sessions.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;

// Answers each method with a scripted function of its params.
class ScriptedConnection : public ClaudeConnection {
 public:
  using Fn = std::function<Result<RawJson>(const Context&, const Json& params)>;
  // The function is copied under the lock and run outside it, so a script may block for long, as
  // the time-out test does, without stopping On or Calls. The call is counted before the lookup,
  // so unscripted methods count as well. Params that do not parse reach the script as an empty
  // object.
  Result<RawJson> Call(const Context& ctx, std::string_view method, const RawJson& params) override {
    Fn fn;
    {
      std::lock_guard lock(mu);
      calls[std::string(method)]++;
      auto it = script.find(std::string(method));
      if (it == script.end()) return Fail(Error::Rpc(-32601, "method not found"));
      fn = it->second;
    }
    auto p = params.Parse();
    return fn(ctx, p ? *p : Json::object());
  }
  // Only sets the flag; the scripts go on answering, so the same connection can serve another
  // controller.
  void Close() override { closed = true; }
  // Replaces an earlier script for the method, which is how a test changes the agent's answer
  // between two steps.
  void On(const std::string& method, Fn fn) {
    std::lock_guard lock(mu);
    script[method] = std::move(fn);
  }
  void Answer(const std::string& method, const Json& v) {
    On(method, [v](const Context&, const Json&) -> nolt::Result<RawJson> { return RawJson::Of(v); });
  }
  int Calls(const std::string& method) {
    std::lock_guard lock(mu);
    return calls[method];
  }

  // Guards script and calls. closed is atomic instead, since Close does not take the lock.
  std::mutex mu;
  std::map<std::string, Fn> script;
  std::map<std::string, int> calls;
  std::atomic<bool> closed{false};
};

Json Caps() {
  return Json{{"handoffInput", 1}, {"projectSelection", 1}, {"modelSelection", 1}, {"schema", 1},
              {"configured", true}, {"status", "configured"}, {"executor", "claude"}, {"sdkVersion", "1"}};
}

// The model is the same in every session made here, so a test causes a model conflict just by
// overwriting that one field.
Json SessionJson(const std::string& id, uint64_t sequence, int64_t epoch = 1, const std::string& status = "ready") {
  return Json{{"id", id}, {"cwd", "/srv/app"}, {"status", status}, {"epoch", epoch}, {"sequence", sequence},
              {"catalogRevision", 1}, {"model", "m1"}};
}

Json Event(uint64_t seq, const std::string& text) {
  return Json{{"sequence", seq}, {"at", ""}, {"runId", "r"}, {"type", "assistant"}, {"data", Json{{"text", text}}}};
}

// nextSequence is copied from the session, so the two always agree and a case sets both with one
// number. SessionJson("s", 3) with only event 1 is thus a reply that promises more than it holds.
Json ReadReply(const Json& session, Json events, bool gap = false) {
  return Json{{"session", session}, {"events", std::move(events)}, {"nextSequence", session["sequence"]},
              {"gap", gap}, {"pending", Json::array()}};
}

// Each test gets a controller already connected to conn_, then scripts a method and calls the
// controller. changes_ counts how often the controller announced a change.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::make_shared<ScriptedConnection>();
    // Must be scripted before Connect, which asks for the capabilities; an unscripted method is
    // answered with -32601.
    conn_->Answer("nolt/claude/capabilities", Caps());
    ctl_ = std::make_unique<ClaudeSessionsController>(
        [this](const Context&) -> Result<std::shared_ptr<ClaudeConnection>> { return conn_; },
        [this] { ++changes_; });
    ASSERT_TRUE(ctl_->Connect(Context::Background()));
  }
  // Returns a copy, so a test holding it across a later Read still sees the old state and has to
  // call again for the new one.
  std::optional<ClaudeSession> Session(const std::string& id) {
    for (ClaudeSession& s : ctl_->Sessions()) {
      if (s.ID == id) return s;
    }
    return std::nullopt;
  }
  static std::vector<std::string> Texts(const ClaudeSession& s) {
    std::vector<std::string> out;
    for (const ClaudeEvent& e : s.Events) out.push_back(StrAt(e.Data.Parse().value(), "text"));
    return out;
  }
  // A failed assertion in here returns from this helper only; the calling test is marked failed
  // but runs on.
  void List(Json sessions) {
    conn_->Answer("nolt/claude/sessions/list", Json{{"sessions", std::move(sessions)}});
    ASSERT_TRUE(ctl_->List(Context::Background()));
  }

  std::shared_ptr<ScriptedConnection> conn_;
  std::unique_ptr<ClaudeSessionsController> ctl_;
  std::atomic<int> changes_{0};
};

// Read replies that break the sequence rules are refused with their code and
// leave the held events; the ones that fit are added once.
TEST_F(ControllerTest, ReadChecksSequences) {
  struct Case {
    const char* name;
    Json reply;
    std::string error;  // empty: applied
    size_t events;
  };
  // The hole (1, then 3) is refused unless the reply reports a gap. "past next" holds event 2
  // though the next sequence is 1, and "short" stops at 1 though it is 3. A refused reply is
  // dropped whole: "hole" leaves 0 events, although event 1 alone would have fitted.
  const Case cases[] = {
      {"in order", ReadReply(SessionJson("s", 2), Json::array({Event(1, "a"), Event(2, "b")})), "", 2},
      {"hole", ReadReply(SessionJson("s", 3), Json::array({Event(1, "a"), Event(3, "c")})), "unreported_claude_gap", 0},
      {"reported hole", ReadReply(SessionJson("s", 3), Json::array({Event(1, "a"), Event(3, "c")}), true), "", 2},
      {"past next", ReadReply(SessionJson("s", 1), Json::array({Event(1, "a"), Event(2, "b")})), "invalid_claude_sequence", 0},
      {"short", ReadReply(SessionJson("s", 3), Json::array({Event(1, "a")})), "incomplete_claude_history", 0},
      {"other session", ReadReply(SessionJson("x", 0), Json::array()), "invalid_claude_history", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each case, so events taken in one case cannot count in the next. It is
    // also made without a change callback, which has to be allowed.
    ctl_ = std::make_unique<ClaudeSessionsController>(
        [this](const Context&) -> Result<std::shared_ptr<ClaudeConnection>> { return conn_; }, nullptr);
    ASSERT_TRUE(ctl_->Connect(Context::Background()));
    // The session is listed first so that it is known, with nothing held, before it is read.
    List(Json::array({SessionJson("s", 0)}));
    conn_->Answer("nolt/claude/sessions/read", c.reply);
    Status st = ctl_->Read(Context::Background(), "s");
    EXPECT_EQ(st ? "" : st.error().text(), c.error);
    auto s = Session("s");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Events.size(), c.events);
    // The code is kept on the session as well as returned, and is empty after a reply that was
    // applied.
    EXPECT_EQ(s->ReadError, c.error);
  }
}

// A session whose epoch starts its numbering again keeps what was held and
// gains the new epoch's events, in order.
TEST_F(ControllerTest, NewEpochRestartingItsNumbersKeepsEveryEvent) {
  List(Json::array({SessionJson("s", 0)}));
  conn_->Answer("nolt/claude/sessions/read", ReadReply(SessionJson("s", 2), Json::array({Event(1, "a"), Event(2, "b")})));
  ASSERT_TRUE(ctl_->Read(Context::Background(), "s"));
  // Epoch 2 holds one event, numbered 1; the agent sends what follows the asked sequence.
  conn_->On("nolt/claude/sessions/read", [](const Context&, const Json& p) -> Result<RawJson> {
    const Json all = Json::array({Event(1, "c")});
    Json events = Json::array();
    // Asked for what follows 2, the last number of epoch 1, this gives nothing, since 1 > 2 is
    // false. So "c" arrives only when the controller asks from below 1 for the new epoch.
    for (const Json& e : all) {
      if (NumAt(e, "sequence") > NumAt(p, "afterSequence")) events.push_back(e);
    }
    return RawJson::Of(ReadReply(SessionJson("s", 1, 2), events));
  });
  ASSERT_TRUE(ctl_->Read(Context::Background(), "s"));
  auto s = Session("s");
  ASSERT_TRUE(s);
  EXPECT_EQ(Texts(*s), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s->Epoch, 2);
  // The number belongs to epoch 2 alone, so it is 1 while three events are held; the count of held
  // events says nothing about the next sequence.
  EXPECT_EQ(s->NextSequence, 1u);
  // Nothing is added twice by the next read.
  ASSERT_TRUE(ctl_->Read(Context::Background(), "s"));
  EXPECT_EQ(Texts(*Session("s")).size(), 3u);
}

// A listed session whose model conflicts with the known one is refused
// alone: the others are merged and the change is announced.
TEST_F(ControllerTest, ModelConflictInListRefusesOnlyThatSession) {
  // This first list makes model "m1" the known one for both sessions.
  List(Json::array({SessionJson("a", 0), SessionJson("b", 0)}));
  Json a = SessionJson("a", 0);
  a["model"] = "other";
  Json b = SessionJson("b", 0);
  b["title"] = "новое имя";
  // Taken after the first list, so that only changes announced by the second one count.
  const int before = changes_;
  conn_->Answer("nolt/claude/sessions/list", Json{{"sessions", Json::array({a, b})}});
  // The list as a whole succeeds; the refusal shows only in the ReadError of session "a", which
  // keeps its old model.
  EXPECT_TRUE(ctl_->List(Context::Background()));
  EXPECT_GT(changes_, before);
  EXPECT_EQ(Session("a")->Model, "m1");
  EXPECT_EQ(Session("a")->ReadError, "invalid_claude_session_model");
  EXPECT_EQ(Session("b")->Title, "новое имя");
}

// The capabilities call of a connect ends on its own time-out.
TEST(ControllerConnect, CapabilitiesHaveATimeOut) {
  FakeClock clock;
  auto conn = std::make_shared<ScriptedConnection>();
  // Never answers: the call ends with its context, or gives up after a while.
  conn->On("nolt/claude/capabilities", [](const Context& ctx, const Json&) -> Result<RawJson> {
    // A limit in real time, so that a missing time-out ends in the "no time-out" error and not in
    // a hang. It is shorter than the 20 s of the loop below, so this side gives up first.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!ctx.Done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    if (!ctx.Done()) return Fail(Error::New("no time-out"));
    return Fail(ctx.Err());
  });
  ClaudeSessionsController ctl([conn](const Context&) -> Result<std::shared_ptr<ClaudeConnection>> { return conn; },
                               nullptr);
  std::atomic<bool> done{false};
  Status result = Ok();
  // Connect blocks until its call ends, so it needs a thread of its own while this one moves the
  // fake clock.
  std::thread t([&] {
    result = ctl.Connect(Context::Background(clock));
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < end) {
    // Each millisecond or so of real time passes as a second for the context, so the time-out
    // comes quickly whatever its exact length.
    clock.Advance(1s);
    std::this_thread::sleep_for(1ms);
  }
  // result is a plain variable written by the thread, so it may be read only after the join.
  t.join();
  ASSERT_TRUE(done);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kDeadline)) << result.error().Message();
  // A failed connect closes the connection it had opened and leaves the controller without a
  // channel.
  EXPECT_TRUE(conn->closed);
  EXPECT_FALSE(ctl.channel());
}

// Only a receipt "accepted" succeeds; an open outcome marks the session and
// stays sendable with the same id; a final refusal settles without success.
TEST_F(ControllerTest, ReceiptStatuses) {
  // Confirmed means that the outcome is final, not that it is good: "rejected" is confirmed and
  // still an error.
  struct Case {
    std::string status;
    std::string error;
    std::string session_status;
    bool confirmed;
  };
  const Case cases[] = {
      {"accepted", "", "running", true},
      {"unknown", "claude_outcome_open", "unknown", false},
      {"dispatching", "claude_outcome_open", "unknown", false},
      {"rejected", "claude_action_not_accepted", "ready", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each status gets its own session, so the "unknown" left by one case cannot affect the next.
    const std::string id = "s-" + c.status;
    List(Json::array({SessionJson(id, 0)}));
    conn_->Answer("nolt/claude/sessions/read", ReadReply(SessionJson(id, 0), Json::array()));
    std::string sent_op;
    // The script refers to this round's locals, so it must be called only within the round; the
    // next one replaces it. It sends the operation id back, so that the receipt belongs to the
    // action.
    conn_->On("nolt/claude/turns/start", [&](const Context&, const Json& p) -> Result<RawJson> {
      sent_op = StrAt(p, "operationId");
      return RawJson::Of(Json{{"operation", Json{{"operationId", sent_op}, {"sessionId", id}, {"runId", "run-1"},
                                                 {"status", c.status}}}});
    });
    // The order is fixed: the scope is captured, an action is prepared from it, and only Execute
    // sends anything.
    auto scope = ctl_->Capture(id, nullptr);
    ASSERT_TRUE(scope);
    auto action = ctl_->PrepareTurn(*scope, std::nullopt, "привет", "", false, false);
    ASSERT_TRUE(action);
    auto r = ctl_->Execute(Context::Background(), *action);
    EXPECT_EQ(r ? "" : r.error().text(), c.error);
    EXPECT_EQ(Session(id)->Status, c.session_status);
    EXPECT_EQ((*action)->Confirmed(), c.confirmed);
    // The id on the wire is the action's own, which is what lets the same action be sent again
    // under the same id.
    EXPECT_EQ(sent_op, (*action)->ID());
  }
}

// Settled actions give their place back: a long life of sends never reaches
// the limit, while open ones still count.
TEST_F(ControllerTest, SettledActionsAreFreed) {
  List(Json::array({SessionJson("s", 0)}));
  conn_->Answer("nolt/claude/sessions/read", ReadReply(SessionJson("s", 0), Json::array()));
  conn_->On("nolt/claude/turns/start", [](const Context&, const Json& p) -> Result<RawJson> {
    return RawJson::Of(Json{{"operation", Json{{"operationId", StrAt(p, "operationId")}, {"sessionId", "s"},
                                               {"runId", "r"}, {"status", "accepted"}}}});
  });
  // Every action is settled before the next is prepared. If settled ones kept their places,
  // PrepareTurn would be refused at i == kClaudeMaxActions, ten rounds before the end.
  for (size_t i = 0; i < kClaudeMaxActions + 10; ++i) {
    auto scope = ctl_->Capture("s", nullptr);
    ASSERT_TRUE(scope);
    auto action = ctl_->PrepareTurn(*scope, std::nullopt, "x", "", false, false);
    ASSERT_TRUE(action) << i << ": " << action.error().text();
    ASSERT_TRUE(ctl_->Execute(Context::Background(), *action)) << i;
  }
  EXPECT_EQ(ctl_->OpenActions(), 0u);
  auto scope = ctl_->Capture("s", nullptr);
  std::vector<std::shared_ptr<ClaudeAction>> open;
  // Prepared but never executed, these count as open. One scope can serve many actions.
  for (size_t i = 0; i < kClaudeMaxActions; ++i) open.push_back(*ctl_->PrepareTurn(*scope, std::nullopt, "x", "", false, false));
  auto over = ctl_->PrepareTurn(*scope, std::nullopt, "x", "", false, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "claude_local_operation_limit");
  // The place is freed by Release itself, although the vector still holds the action, and exactly
  // one more can then be prepared.
  ctl_->Release(open.back());
  EXPECT_TRUE(ctl_->PrepareTurn(*scope, std::nullopt, "x", "", false, false));
}

// An uncertain create blocks other creates in its folder until it is settled
// by its own retry, or the user gives it up.
TEST_F(ControllerTest, UncertainCreateHasAnEnd) {
  int replies = 0;
  conn_->On("nolt/claude/sessions/create", [&](const Context&, const Json& p) -> Result<RawJson> {
    // A broken connection does not tell whether the agent made the session, so this create stays
    // uncertain. Any later call succeeds.
    if (++replies == 1) return Fail(Error::Transport("соединение закрыто"));
    return RawJson::Of(Json{{"session", Json{{"id", "new"}, {"cwd", StrAt(p, "cwd")}, {"status", "ready"}}}});
  });
  auto first = ctl_->PrepareCreateWithModel("/srv/app", "", nullptr);
  ASSERT_TRUE(first);
  EXPECT_FALSE(ctl_->Execute(Context::Background(), *first));
  // Preparing is still allowed; the block applies at Execute.
  auto second = ctl_->PrepareCreateWithModel("/srv/app", "", nullptr);
  auto refused = ctl_->Execute(Context::Background(), *second);
  ASSERT_FALSE(refused);
  // Refused before it reaches the agent: had it been sent, it would have been the second call and
  // succeeded.
  EXPECT_EQ(refused.error().text(), "claude_create_outcome_unknown");
  // Settled by its own retry.
  ASSERT_TRUE(ctl_->RebindRetry(*first, nullptr));
  // The same action is sent again after RebindRetry, and its answer settles the folder.
  EXPECT_TRUE(ctl_->Execute(Context::Background(), *first));
  EXPECT_FALSE(ctl_->CreateUncertain("/srv/app"));
  // Given up by the user.
  conn_->On("nolt/claude/sessions/create", [](const Context&, const Json&) -> Result<RawJson> {
    return Fail(Error::Transport("соединение закрыто"));
  });
  // A different folder, so nothing left from the first half can explain the result.
  auto third = ctl_->PrepareCreateWithModel("/srv/infra", "", nullptr);
  EXPECT_FALSE(ctl_->Execute(Context::Background(), *third));
  EXPECT_TRUE(ctl_->CreateUncertain("/srv/infra"));
  // Gives up on the local side only; the script still fails every create, so no answer could have
  // settled it.
  ctl_->ForgetUncertainCreate("/srv/infra");
  EXPECT_FALSE(ctl_->CreateUncertain("/srv/infra"));
}

// Numbers in a request's input keep their digits.
TEST_F(ControllerTest, PendingInputKeepsNumberText) {
  List(Json::array({SessionJson("s", 0, 1, "running")}));
  Json session = SessionJson("s", 0, 1, "running");
  // The pending request below names the same run "r" and epoch 1 as the session.
  session["activeRunId"] = "r";
  // Written as text because a pass through parsed numbers could change it: 1.10 would come back as
  // 1.1, and the pid is odd and above 2^53, so a double cannot hold it exactly.
  const std::string raw = R"({"session":)" + session.dump() +
                          R"(,"events":[],"nextSequence":0,"gap":false,"pending":[{"requestId":"q","runId":"r","epoch":1,)"
                          R"("kind":"tool","tool":"Bash","input":{"pid":9007199254740993123,"f":1.10},"inputDigest":"d"}]})";
  // Uses RawJson::From on the text, not Answer, which would first need the reply as a Json value.
  conn_->On("nolt/claude/sessions/read",
            [raw](const Context&, const Json&) -> Result<RawJson> { return RawJson::From(raw); });
  ASSERT_TRUE(ctl_->Read(Context::Background(), "s"));
  auto s = Session("s");
  ASSERT_EQ(s->Pending.size(), 1u);
  // Compares the text, not the value; 1.1 in place of 1.10 would fail here.
  EXPECT_EQ(s->Pending[0].Input.str(), R"({"pid":9007199254740993123,"f":1.10})");
}

// Model catalogs are taken whole or not at all.
TEST_F(ControllerTest, ModelCatalogChecks) {
  auto entry = [](std::string model, bool def) { return Json{{"model", model}, {"isDefault", def}}; };
  struct Case {
    const char* name;
    Json data;
    bool ok;
  };
  // A catalog needs exactly one default and no model twice, and a name must not end in a space or
  // hold a control character. One bad entry refuses the whole list.
  const Case cases[] = {
      {"one default", Json::array({entry("a", true), entry("b", false)}), true},
      {"two defaults", Json::array({entry("a", true), entry("b", true)}), false},
      {"no default", Json::array({entry("a", false)}), false},
      {"duplicate", Json::array({entry("a", true), entry("a", false)}), false},
      {"trailing space", Json::array({entry("a ", true)}), false},
      {"control", Json::array({entry("a\x01", true)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conn_->Answer("nolt/claude/models/list", Json{{"schema", 1}, {"runtime", "claude-sdk-v1"}, {"data", c.data}});
    Status st = ctl_->LoadModels(Context::Background());
    EXPECT_EQ(static_cast<bool>(st), c.ok);
    // The controller is shared by all cases, so this also shows that a refused catalog clears the
    // one held before: "one default" leaves two models, and "two defaults" must then leave none.
    EXPECT_EQ(ctl_->Models().empty(), !c.ok);
  }
  conn_->Answer("nolt/claude/models/list",
                Json{{"schema", 1}, {"runtime", "claude-sdk-v1"}, {"data", Json::array({entry("a", true)})}});
  ASSERT_TRUE(ctl_->LoadModels(Context::Background()));
  // The entry has no display name, so the model's own name is used.
  EXPECT_EQ(ctl_->Models()[0].DisplayName, "a");
}

}  // namespace
}  // namespace nolt::core

namespace nolt::core {
namespace {

// An open outcome whose session moved to a new epoch ends: the next read
// replaces the local "unknown", and the action, which can never be checked
// again, gives its place back.
TEST_F(ControllerTest, OpenOutcomeEndsWithANewEpoch) {
  List(Json::array({SessionJson("s", 0)}));
  conn_->Answer("nolt/claude/sessions/read", ReadReply(SessionJson("s", 0), Json::array()));
  // A time-out leaves open whether the turn began, so the session turns "unknown" and the action
  // keeps its place.
  conn_->On("nolt/claude/turns/start", [](const Context&, const Json&) -> Result<RawJson> {
    return Fail(Error::Deadline());
  });
  auto scope = ctl_->Capture("s", nullptr);
  auto action = ctl_->PrepareTurn(*scope, std::nullopt, "x", "", false, false);
  ASSERT_FALSE(ctl_->Execute(Context::Background(), *action));
  EXPECT_EQ(Session("s")->Status, "unknown");
  EXPECT_EQ(ctl_->OpenActions(), 1u);
  // Only the epoch differs from the earlier reply, 2 instead of 1, so the new epoch alone is what
  // ends the "unknown".
  conn_->Answer("nolt/claude/sessions/read", ReadReply(SessionJson("s", 0, 2), Json::array()));
  ASSERT_TRUE(ctl_->Read(Context::Background(), "s"));
  EXPECT_EQ(Session("s")->Status, "ready");
  // The action was prepared in epoch 1, so it cannot be bound to the session as it is now. The
  // refusal is final, and after it no open action is left.
  auto st = ctl_->RebindRetry(*action, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "claude_scope_changed");
  EXPECT_EQ(ctl_->OpenActions(), 0u);
}

}  // namespace
}  // namespace nolt::core
