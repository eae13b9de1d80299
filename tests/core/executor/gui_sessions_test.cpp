// Desktop control sessions: the merge rules of a list, the marks that
// survive it, the decision and what confirms it, the failed and unsupported
// loads, and the queries the interface reads.
#include <gtest/gtest.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "core/core_live_fixture.h"
#include "core/executor/executor.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {
namespace {

using testing::AgentAnswer;
using testing::Eventually;
using testing::kServer;

// Checks how Core keeps desktop control sessions by feeding it scripted agent replies.
// LoadGUISessions merges a list into core_->GUISessions, whose entries are keyed by server and
// session id, and DecideGUISession sends a decision and accepts it only once the session has moved
// on. Entries are shared and const, so a change puts a new object in the slot. The map is guarded
// by core_->Mu: the fixture's helpers take and release it themselves, while the query methods are
// called with it already held.
constexpr int64_t kNow = 1'700'000'000;

// The defaults fit readyPC, with the same executor id and generation g1. Only a pending session
// gets a deadline, 60 s after kNow; in other states ExpiresAt is 0. The zero-width space in the
// name is there for the title check.
executor::GUISession wire(const std::string& id, const std::string& state, int64_t revision,
                          const std::string& thread = "t1") {
  return executor::GUISession{.ID = id, .ExecutorID = "pc1", .ExecutorName = "ПК\u200b", .Generation = "g1",
                              .ThreadID = thread, .Revision = revision, .State = state, .CreatedAt = kNow - 5,
                              .ExpiresAt = state == "pending" ? kNow + 60 : 0};
}

// An executor that allows approval. The refusal cases take away its GUI permission or change its
// generation to show that these are checked.
executor::Executor readyPC() {
  executor::Executor e;
  e.ID = "pc1";
  e.Generation = "g1";
  e.ConnectionState = "online";
  e.BindingState = "approved";
  e.AccessEnabled = true;
  e.Permissions.GUI = true;
  e.Info.OS = "Windows 11";
  return e;
}

// Version 1 is the one that Core accepts; a test passes 2 to get an unsupported server.
Json list(const std::vector<executor::GUISession>& sessions, int64_t version = 1,
          const executor::Executor& pc = readyPC()) {
  Json v = Json::object();
  v["guiSessionsVersion"] = version;
  Json arr = Json::array();
  for (const auto& s : sessions) arr.push_back(*ParseJson(executor::EncodeRecord(s)));
  v["guiSessions"] = arr;
  v["executors"] = Json::array({*ParseJson(executor::EncodeRecord(pc))});
  v["snapshotAt"] = kNow;
  return v;
}

class GUISessionsTest : public testing::LiveTest {
 protected:
  // Set in the constructor because gtest calls SetUp only after construction, so the flag is in
  // place before the base fixture starts.
  GUISessionsTest() { fake_client_clock_ = true; }

 public:

  // The helpers from here on are public because the RefusalCase setups call them from outside the
  // class. The answer set here stays until it is replaced.
  void List(Json v) { agent_.Result("nolt/executors/gui/list", std::move(v)); }
  void Load(std::vector<executor::GUISession> sessions) {
    List(list(sessions));
    core_->LoadGUISessions(kServer);
  }
  // Returns shared ownership, so the entry remains readable after the lock is released and even
  // after the slot gets a newer object. It takes Mu itself and must not be called while the test
  // holds it.
  std::shared_ptr<const GUISession> Stored(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    auto it = core_->GUISessions.find(ExecutorApprovalKey(kServer, id));
    return it == core_->GUISessions.end() ? nullptr : it->second;
  }
  // Raises the generation only; the connection itself stays up, so the next Load still gets an
  // answer.
  void Reconnect() {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Generation += 1;
  }
  void SetStatus(HostStatus st) {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Status = st;
  }
  // Stores a copy of the session with a change, as a decision in flight does.
  void Replace(const std::string& id, const std::function<void(GUISession&)>& change) {
    std::unique_lock lock(core_->Mu);
    auto& slot = core_->GUISessions.at(ExecutorApprovalKey(kServer, id));
    // Copies and swaps rather than editing, so a pointer taken earlier keeps its old contents and
    // no longer equals the slot, even when the change does nothing.
    auto next = std::make_shared<GUISession>(*slot);
    change(*next);
    slot = next;
  }
};

// The stored session is loaded by a first list and listed is the whole second list; the remaining
// fields describe the entry afterwards.
struct MergeCase {
  const char* name;
  executor::GUISession stored;
  std::vector<executor::GUISession> listed;
  std::string state;  // empty: the entry is gone
  int64_t revision;
  bool unknown;
};

TEST_F(GUISessionsTest, MergeKeepsTerminalStatesAndNewerRevisions) {
  auto with = [](executor::GUISession s, const std::function<void(executor::GUISession&)>& f) {
    f(s);
    return s;
  };
  // An update counts only with a higher revision, or an equal one in the same state, and with the
  // same thread and executor generation. Pending at 2 against a listed active at 2 stays pending
  // but becomes unknown, since the two sides disagree. Revoked at 3 against active at 4 stays
  // revoked and is not unknown, because a finished session cannot reopen.
  const MergeCase cases[] = {
      {"higher revision replaces", wire("s", "pending", 1), {wire("s", "active", 2)}, "active", 2, false},
      {"equal revision, same state replaces", wire("s", "active", 2), {wire("s", "active", 2)}, "active", 2, false},
      {"equal revision, other state stays", wire("s", "pending", 2), {wire("s", "active", 2)}, "pending", 2, true},
      {"lower revision stays", wire("s", "active", 3), {wire("s", "pending", 2)}, "active", 3, true},
      {"terminal never reopens", wire("s", "revoked", 3), {wire("s", "active", 4)}, "revoked", 3, false},
      {"terminal moves to another terminal", wire("s", "active", 3), {wire("s", "closed", 4)}, "closed", 4, false},
      {"other thread under the same id stays", wire("s", "active", 1), {wire("s", "active", 2, "t2")}, "active", 1,
       true},
      {"other executor generation stays", wire("s", "active", 1),
       {with(wire("s", "active", 2), [](auto& s) { s.Generation = "g2"; })}, "active", 1, true},
      {"revision 0 is ignored", wire("s", "active", 1), {wire("s", "closed", 0)}, "active", 1, true},
      {"unknown state is ignored", wire("s", "active", 1), {wire("s", "paused", 2)}, "active", 1, true},
      {"empty thread is ignored", wire("s", "active", 1),
       {with(wire("s", "active", 2), [](auto& s) { s.ThreadID.clear(); })}, "active", 1, true},
      {"unlisted open session becomes unknown", wire("s", "active", 1), {}, "active", 1, true},
      {"unlisted finished session is dropped", wire("s", "rejected", 2), {}, "", 0, false},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::unique_lock lock(core_->Mu);
      // Entries survive a load, so without this the previous case's session would take part in the
      // merge.
      core_->GUISessions.clear();
    }
    Load({c.stored});
    ASSERT_NE(Stored("s"), nullptr);
    Load(c.listed);
    auto s = Stored("s");
    // Only a finished session may vanish when the list omits it; an open one is kept and marked
    // unknown.
    if (c.state.empty()) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Session.State, c.state);
    EXPECT_EQ(s->Session.Revision, c.revision);
    EXPECT_EQ(s->Unknown, c.unknown);
  }
}

TEST_F(GUISessionsTest, BusySurvivesAListOfTheSameConnectionOnly) {
  Load({wire("s", "active", 1)});
  // Puts the marks on by hand, as if a revoke were in flight with an old error still showing.
  Replace("s", [](GUISession& g) {
    g.Busy = "revoke";
    g.Error = "старая ошибка";
  });
  Load({wire("s", "active", 1)});
  EXPECT_EQ(Stored("s")->Busy, "revoke");
  // A good list clears the error but keeps Busy, because the decision is still out on this
  // connection.
  EXPECT_EQ(Stored("s")->Error, "");

  Reconnect();
  Load({wire("s", "active", 1)});
  // After the reconnect the generation is 2, and the mark set under 1 is dropped; otherwise the
  // session could stay busy with nothing left to finish it.
  EXPECT_EQ(Stored("s")->Busy, "");
  EXPECT_EQ(Stored("s")->HostGeneration, 2);
}

// A finished session missing from the list would normally be dropped. Busy prevents that, so the
// decision in flight still finds its entry.
TEST_F(GUISessionsTest, AFinishedSessionWithADecisionInFlightIsKept) {
  Load({wire("s", "active", 1)});
  Replace("s", [](GUISession& g) { g.Session.State = "revoked"; g.Busy = "revoke"; });
  Load({});
  ASSERT_NE(Stored("s"), nullptr);
}

TEST_F(GUISessionsTest, FailedAndUnsupportedLoads) {
  Load({wire("s", "active", 1), wire("r", "rejected", 2)});
  agent_.Handle("nolt/executors/gui/list", [](const Json&) { return AgentAnswer::Err(1, "internal"); });
  core_->LoadGUISessions(kServer);
  // A failed load says nothing about the open session, so its last state is kept but no longer
  // vouched for.
  EXPECT_TRUE(Stored("s")->Unknown);
  EXPECT_EQ(Stored("s")->Error, kGUILoadFailed);
  EXPECT_FALSE(Stored("r")->Unknown);  // terminal entries are left as they were

  for (Json answer : {list({}, 2)}) {
    List(answer);
    core_->LoadGUISessions(kServer);
  }
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->hosts.at(kServer)->guiUnsupported);
  // The query hides the sessions of an unsupported server although the map still holds both.
  EXPECT_TRUE(core_->GUISessionsFor(Key("t1")).empty());
  EXPECT_EQ(core_->GUISessions.size(), 2u);  // kept for the next connection
}

TEST_F(GUISessionsTest, MethodNotFoundMarksTheServerUnsupported) {
  // -32601 is the JSON-RPC code for an unknown method, which marks the server as unsupported
  // rather than the load as failed.
  agent_.Handle("nolt/executors/gui/list", [](const Json&) { return AgentAnswer::Err(-32601, "x"); });
  core_->LoadGUISessions(kServer);
  // Counted after the first load, so an equal count later shows that the second one returned
  // without asking.
  const size_t calls = agent_.Calls("nolt/executors/gui/list").size();
  core_->LoadGUISessions(kServer);
  EXPECT_EQ(agent_.Calls("nolt/executors/gui/list").size(), calls);  // no second call
}

TEST_F(GUISessionsTest, PendingQueryTakesOnlyLiveShownRequests) {
  // A deadline equal to the current time has already passed.
  auto expired = wire("e", "pending", 1);
  expired.ExpiresAt = kNow;
  // For a pending request a deadline of 0 does not mean unlimited: it is left out of the pending
  // query.
  auto endless = wire("n", "pending", 1);
  endless.ExpiresAt = 0;
  Load({wire("a", "pending", 1), wire("b", "pending", 1, "t-archived"), expired, endless, wire("c", "active", 1)});
  EXPECT_EQ(Stored("e")->Outcome(kNow), "Срок подтверждения истёк");
  // Taken only after the Stored call above, which locks the same mutex; locking it twice from one
  // thread is undefined.
  std::unique_lock lock(core_->Mu);
  core_->Archived[Key("t-archived")] = Thread{.ServerID = kServer, .Data = ThreadData(Json{{"id", "t-archived"}})};
  auto pending = core_->PendingGUISessions();
  // Of the five, b is in an archived thread, e has expired, n has no deadline and c is already
  // active, which leaves a.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]->Session.ID, "a");
  EXPECT_TRUE(core_->HasPendingGUISession(Key("t1")));
  EXPECT_EQ(pending[0]->Title(), "Управление компьютером «ПК\\u{200B}»");
  // The query by thread does not filter by state or deadline: a, e, n and c belong to t1, and only
  // b is elsewhere.
  EXPECT_EQ(core_->GUISessionsFor(Key("t1")).size(), 4u);
}

TEST_F(GUISessionsTest, ApproveIsConfirmedByTheFreshList) {
  Load({wire("s", "pending", 1)});
  agent_.Handle("nolt/executors/gui/decide", [](const Json&) { return AgentAnswer::Ok(list({wire("s", "active", 2)})); });
  // Set after Load, which had made the agent list the session as pending. The decision is checked
  // against this new list.
  List(list({wire("s", "active", 2)}));
  auto st = core_->DecideGUISession(Stored("s"), "approve");
  EXPECT_TRUE(st) << st.error().Message();
  auto s = Stored("s");
  EXPECT_EQ(s->Session.State, "active");
  EXPECT_EQ(s->Busy, "");
  EXPECT_EQ(s->Error, "");
  auto sent = agent_.Calls("nolt/executors/gui/decide");
  ASSERT_EQ(sent.size(), 1u);
  // The revision sent is the 1 that was shown, not the 2 that results, so the agent can tell which
  // state the decision was about.
  EXPECT_EQ(sent[0], (Json{{"sessionId", "s"}, {"revision", 1}, {"decision", "approve"}}));
}

TEST_F(GUISessionsTest, AnUnchangedRevisionIsNotConfirmed) {
  Load({wire("s", "pending", 1)});
  agent_.Handle("nolt/executors/gui/decide", [](const Json&) { return AgentAnswer::Ok(list({wire("s", "pending", 1)})); });
  // Both the reply and the list still show revision 1, so the call went through but nothing proves
  // that the decision took effect.
  List(list({wire("s", "pending", 1)}));
  auto st = core_->DecideGUISession(Stored("s"), "reject");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), kGUINotConfirmed);
  EXPECT_EQ(Stored("s")->Error, kGUINotConfirmed);
  EXPECT_FALSE(Stored("s")->Unknown);  // the fresh list was merged and listed it
  EXPECT_EQ(Stored("s")->Busy, "");

  // A failed call and a failed fresh list: the gateway's text, unknown.
  agent_.Handle("nolt/executors/gui/decide", [](const Json&) { return AgentAnswer::Err(1, "internal"); });
  agent_.Handle("nolt/executors/gui/list", [](const Json&) { return AgentAnswer::Err(1, "internal"); });
  st = core_->DecideGUISession(Stored("s"), "reject");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Stored("s")->Unknown);
  EXPECT_EQ(Stored("s")->Error, std::string(ExecutorErrorText("internal")));
}

// An empty setup means that the state and the decision alone do not fit, or that the test body
// makes the change itself.
struct RefusalCase {
  const char* name;
  std::string state;
  std::string decision;
  std::function<void(GUISessionsTest&)> setup;
};

TEST_F(GUISessionsTest, DecisionsThatDoNotFitAreRefusedWithoutSending) {
  const RefusalCase cases[] = {
      {"server offline", "pending", "approve", [](GUISessionsTest& t) { t.SetStatus(HostReconnecting); }},
      {"busy", "pending", "reject", [](GUISessionsTest& t) { t.Replace("s", [](GUISession& g) { g.Busy = "reject"; }); }},
      {"unknown, approve", "pending", "approve",
       [](GUISessionsTest& t) { t.Replace("s", [](GUISession& g) { g.Unknown = true; }); }},
      {"executor lacks the GUI permission", "pending", "approve",
       [](GUISessionsTest& t) { t.Replace("s", [](GUISession& g) { g.Executor.Permissions.GUI = false; }); }},
      {"executor at another generation", "pending", "approve",
       [](GUISessionsTest& t) { t.Replace("s", [](GUISession& g) { g.Executor.Generation = "g0"; }); }},
      {"expired", "pending", "reject",
       [](GUISessionsTest& t) { t.Replace("s", [](GUISession& g) { g.Session.ExpiresAt = kNow; }); }},
      {"revoke of a pending session", "pending", "revoke", nullptr},
      {"approve of an active session", "active", "approve", nullptr},
      {"a replaced record", "pending", "approve", nullptr},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the offline case, which would otherwise make the later ones fail for the wrong
    // reason.
    SetStatus(HostOnline);
    {
      std::unique_lock lock(core_->Mu);
      // Busy survives a list on the same connection, so the busy case would leak into the next
      // without this.
      core_->GUISessions.clear();
    }
    Load({wire("s", c.state, 1)});
    auto shown = Stored("s");
    if (c.setup) {
      c.setup(*this);
      // Read again because a setup that uses Replace changes the object in the slot. With the old
      // pointer these cases would be refused as replaced records and would not test their own
      // condition.
      shown = Stored("s");
    }
    // The new object has the same contents, so this refusal rests on identity alone: a decision is
    // valid only for the very record that was shown.
    if (std::string(c.name) == "a replaced record") Replace("s", [](GUISession&) {});
    auto st = core_->DecideGUISession(shown, c.decision);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), kGUIStateChanged);
  }
  // Checked once at the end, so it covers every case above.
  EXPECT_TRUE(agent_.Calls("nolt/executors/gui/decide").empty());
}

// An unknown state blocks an approval but not a revoke, so control of the computer can be ended
// even when the last list was lost.
TEST_F(GUISessionsTest, AnUnknownActiveSessionCanStillBeStopped) {
  Load({wire("s", "active", 1)});
  Replace("s", [](GUISession& g) { g.Unknown = true; });
  agent_.Handle("nolt/executors/gui/decide", [](const Json&) { return AgentAnswer::Ok(list({wire("s", "revoked", 2)})); });
  List(list({wire("s", "revoked", 2)}));
  EXPECT_TRUE(core_->DecideGUISession(Stored("s"), "revoke"));
  EXPECT_EQ(Stored("s")->Session.State, "revoked");
}

TEST_F(GUISessionsTest, AnOpenSessionIsReloadedEveryTenSeconds) {
  Load({wire("s", "active", 1)});
  // Load has already made one call, so the reload must raise this count.
  const size_t before = agent_.Calls("nolt/executors/gui/list").size();
  clock_.Advance(std::chrono::seconds(10));
  // The fake clock has already jumped 10 s; the limit here only gives the background reload real
  // time to arrive.
  EXPECT_TRUE(Eventually([&] { return agent_.Calls("nolt/executors/gui/list").size() > before; },
                         std::chrono::seconds(10)));
}

TEST_F(GUISessionsTest, AnAppliedApprovalLoadAtVersionOneLoadsSessions) {
  Json v = Json::object();
  v["revision"] = 1;
  // The approvals reply carries the sessions version, and at 1 it makes Core load the sessions
  // too, even though items is empty.
  v["guiSessionsVersion"] = 1;
  v["items"] = Json::array();
  agent_.Result("nolt/executors/approvals/pending", v);
  // Set before the approvals are loaded, because the session load it sets off may ask for the list
  // at any moment after that.
  List(list({wire("s", "pending", 1)}));
  core_->LoadExecutorApprovals(kServer);
  EXPECT_TRUE(Eventually([&] { return Stored("s") != nullptr; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace nolt::core
