// Privileged approvals and permanent rules on the executors screen: the
// structural and readiness checks with their time windows, the screen's
// present moment, the wrapping of long runs, and the rule-change bookkeeping
// that waits for a snapshot showing the change's effect.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/executor/executor.h"
#include "core/executor/executor_policy.h"
#include "core/executor/executors_screen.h"
#include "remote/executor/executor_checks.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {
namespace {

constexpr int64_t kNow = 1'700'000'000;

executor::PrivilegedApproval approval(int64_t issued = kNow, int64_t expires = kNow + 60) {
  executor::PrivilegedApproval a;
  a.ID = "pa1";
  a.Revision = 3;
  a.State = "pending";
  a.ExecutorName = "ПК";
  a.Action = {.Kind = "screen", .FrameID = "f1", .GeometryID = "g1", .WindowID = "w1"};
  executor::PrivilegedCapability& c = a.Capability;
  c.Version = 2;
  c.BrokerID = "b1";
  c.ExecutorID = "pc1";
  c.OwnerGeneration = "og1";
  c.Target = {.Domain = "secure-desktop", .SessionID = "1", .DesktopID = "winlogon"};
  c.BootID = "boot1";
  c.ChallengeNonce = "n1";
  c.JobID = "pj1";
  c.IssuedAt = issued;
  c.ExpiresAt = expires;
  c.ActionHash = executor::PrivilegedActionHash(a.Action);
  a.EnvelopeHash = executor::PrivilegedApprovalHash(c, a.Action);
  return a;
}

// Recomputes the hashes after a change.
executor::PrivilegedApproval rehash(executor::PrivilegedApproval a) {
  a.Capability.ActionHash = executor::PrivilegedActionHash(a.Action);
  a.EnvelopeHash = executor::PrivilegedApprovalHash(a.Capability, a.Action);
  return a;
}

executor::PrivilegedStatus readyStatus(int64_t checked, int64_t until) {
  return {.ExecutorID = "pc1", .BrokerID = "b1", .State = "ready", .NativeReady = true, .OwnerGeneration = "og1",
          .BootID = "boot1", .CheckedAt = checked, .ValidUntil = until};
}

TEST(PrivilegedChecksTest, ValidityFollowsWindowIdentifiersAndHashes) {
  struct Case {
    const char* name;
    std::function<void(executor::PrivilegedApproval&)> change;
    bool rehashed;
    bool valid;
  } cases[] = {
      {"as issued", [](auto&) {}, false, true},
      {"60 s window", [](auto& a) { a.Capability.ExpiresAt = a.Capability.IssuedAt + 60; }, true, true},
      {"61 s window", [](auto& a) { a.Capability.ExpiresAt = a.Capability.IssuedAt + 61; }, true, false},
      {"issued at 0", [](auto& a) { a.Capability.IssuedAt = 0; a.Capability.ExpiresAt = 30; }, true, false},
      {"expires when issued", [](auto& a) { a.Capability.ExpiresAt = a.Capability.IssuedAt; }, true, false},
      {"id of 256 bytes", [](auto& a) { a.ID = std::string(256, 'x'); }, true, true},
      {"id of 257 bytes", [](auto& a) { a.ID = std::string(257, 'x'); }, true, false},
      {"nonce with a space", [](auto& a) { a.Capability.ChallengeNonce = "n 1"; }, true, false},
      {"job id with a tab", [](auto& a) { a.Capability.JobID = "j\t1"; }, true, false},
      {"broker of 257 bytes", [](auto& a) { a.Capability.BrokerID = std::string(257, 'b'); }, true, false},
      {"action changed after issue", [](auto& a) { a.Action.FrameID = "f2"; }, false, false},
      {"envelope of another target", [](auto& a) { a.Capability.Target.SessionID = "2"; }, false, false},
      {"capability version 1", [](auto& a) { a.Capability.Version = 1; }, true, false},
      {"not pending", [](auto& a) { a.State = "approved"; }, true, false},
      {"revision 0", [](auto& a) { a.Revision = 0; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    executor::PrivilegedApproval a = approval();
    c.change(a);
    if (c.rehashed) a = rehash(a);
    EXPECT_EQ(privilegedValid(a), c.valid);
  }
}

TEST(PrivilegedChecksTest, ReadinessNeedsAShortWindowOfTheSameBrokerCoveringTheSnapshot) {
  const executor::PrivilegedApproval a = approval();
  struct Case {
    const char* name;
    executor::PrivilegedStatus status;
    int64_t at;
    bool ready;
  } cases[] = {
      {"inside", readyStatus(kNow, kNow + 3), kNow + 1, true},
      {"checked at the moment", readyStatus(kNow, kNow + 3), kNow, true},
      {"valid until the moment", readyStatus(kNow - 3, kNow), kNow, false},
      {"window of 4 s", readyStatus(kNow, kNow + 4), kNow + 1, false},
      {"checked later", readyStatus(kNow + 1, kNow + 3), kNow, false},
      {"other boot", [] { auto s = readyStatus(kNow, kNow + 3); s.BootID = "boot2"; return s; }(), kNow, false},
      {"worker down", [] { auto s = readyStatus(kNow, kNow + 3); s.NativeReady = false; return s; }(), kNow, false},
      {"not ready", [] { auto s = readyStatus(kNow, kNow + 3); s.State = "blocked"; return s; }(), kNow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    executor::Snapshot s;
    s.PrivilegedVersion = 2;
    s.SnapshotAt = c.at;
    s.PrivilegedStatuses = {c.status};
    EXPECT_EQ(privilegedReady(s, a), c.ready);
    s.PrivilegedVersion = 1;
    EXPECT_FALSE(privilegedReady(s, a));
  }
}

TEST(PrivilegedChecksTest, WrapBreaksLongRunsAfterEvery24Runes) {
  const std::string hash(64, 'a');
  EXPECT_EQ(privilegedWrap(hash), std::string(24, 'a') + "\u200b" + std::string(24, 'a') + "\u200b" +
                                      std::string(16, 'a'));
  EXPECT_EQ(privilegedWrap("Хеш: " + std::string(23, 'b') + "\n" + std::string(24, 'c')),
            "Хеш: " + std::string(23, 'b') + "\n" + std::string(24, 'c') + "\u200b");
  // Runes, not bytes: 24 Cyrillic letters make one run.
  std::string cyr;
  for (int i = 0; i < 25; ++i) cyr += "ж";
  EXPECT_EQ(privilegedWrap(cyr), cyr.substr(0, 48) + "\u200b" + "ж");
  const std::string detail = privilegedDetail(approval());
  EXPECT_NE(detail.find("Хеш конверта: " + approval().EnvelopeHash), std::string::npos);
  EXPECT_NE(privilegedSummary(approval()).find("Действие: Снимок системного экрана\nОбласть: Системный рабочий стол"),
            std::string::npos);
}

TEST(RuleChecksTest, RulesAreValidatedByKind) {
  executor::ExecRule ok{.ID = "r1", .Revision = 1, .State = "active", .ExecutorID = "pc1", .Argv = {"cmd"}};
  EXPECT_TRUE(execRuleValid(ok));
  auto noArgv = ok;
  noArgv.Argv.clear();
  EXPECT_FALSE(execRuleValid(noArgv));
  auto spaced = ok;
  spaced.ID = "r 1";
  EXPECT_FALSE(execRuleValid(spaced));
  executor::SystemPowerShellRule sys{.ID = "s 1", .Revision = 1, .State = "active", .Mode = "system-background",
                                     .ExecutorID = "pc1"};
  sys.Request = {.Script = "Get-Date", .TimeoutSeconds = 30};
  sys.PayloadHash = executor::SystemPowerShellHash(sys.Request);
  EXPECT_TRUE(systemPowerShellRuleValid(sys));  // any non-empty id
  sys.Request.Script = "Get-Process";            // changed without a new hash
  EXPECT_FALSE(systemPowerShellRuleValid(sys));
  executor::PrivilegedRule pr{.ID = "p1", .Revision = 1, .State = "paused", .ExecutorID = "pc1", .BrokerID = "b1",
                              .OwnerGeneration = "og1", .ActionKind = "click", .TargetDomain = "elevated-ui"};
  EXPECT_TRUE(privilegedRuleValid(pr));
  pr.TargetDomain = "desktop";
  EXPECT_FALSE(privilegedRuleValid(pr));
}

// The screen's loop over a scripted link whose tasks run when the test says.
class PolicyLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.Set(TimePoint(std::chrono::seconds(kNow)));
    hosts_["s1"] = {true, true, 1};
    hosts_["s2"] = {true, true, 4};
    link_.clock = &clock_;
    link_.host = [this](const std::string& id) {
      auto it = hosts_.find(id);
      return it == hosts_.end() ? ExecutorScreenLink::HostView{} : it->second;
    };
    link_.call = [this](const std::string&, int64_t, const std::string& action, const Json& params) -> Result<RawJson> {
      sent_.push_back({action, params});
      auto it = answers_.find(action);
      if (it == answers_.end()) return Fail(std::string("нет ответа"));
      return RawJson::Of(it->second);
    };
    link_.invalidate = [] {};
    link_.go = [this](std::function<void()> fn) { tasks_.push_back(std::move(fn)); };
    base_.Revision = 1;
    base_.ExecRulesVersion = 1;
    base_.SystemPowerShellVersion = 1;
    base_.PrivilegedPolicyVersion = 1;
    base_.PrivilegedVersion = 2;
    base_.Executors.push_back(executor::Executor{.ID = "pc1", .Name = "ПК"});
    base_.ExecRules.push_back(
        executor::ExecRule{.ID = "r1", .Revision = 2, .State = "active", .ExecutorID = "pc1", .Argv = {"cmd"}});
    executor::SystemPowerShellRule sys{.ID = "s1", .Revision = 5, .State = "active", .Mode = "system-background",
                                       .ExecutorID = "pc1"};
    sys.Request = {.Script = "Get-Date", .TimeoutSeconds = 30};
    sys.PayloadHash = executor::SystemPowerShellHash(sys.Request);
    base_.SystemPowerShellRules.push_back(sys);
    base_.PrivilegedRules.push_back(executor::PrivilegedRule{.ID = "p1", .Revision = 1, .State = "active",
                                                             .ExecutorID = "pc1", .BrokerID = "b1",
                                                             .OwnerGeneration = "og1", .ActionKind = "screen",
                                                             .TargetDomain = "secure-desktop"});
  }
  void RunTasks() {
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& t : tasks) t();
  }
  void Answer(const std::string& action, executor::Snapshot s) {
    s.SnapshotAt = Now();
    answers_[action] = *ParseJson(executor::EncodeRecord(s));
  }
  int64_t Now() { return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count(); }
  // Sends, runs the task and takes the reply.
  void Round(const std::string& action, Json params = Json::object()) {
    ui_.Request(link_, action, std::move(params));
    RunTasks();
    ui_.Poll(link_);
  }
  void Accept() {
    Answer("list", base_);
    Round("list");
    ASSERT_TRUE(ui_.received.has_value()) << ui_.err;
  }
  void ManualRefresh() {
    ui_.manualRefresh = true;
    Round("list");
  }

  FakeClock clock_;
  std::map<std::string, ExecutorScreenLink::HostView> hosts_;
  std::map<std::string, Json> answers_;
  std::vector<std::pair<std::string, Json>> sent_;
  std::vector<std::function<void()>> tasks_;
  ExecutorScreenLink link_;
  executor::Snapshot base_;
  ExecutorScreen ui_{.server = "s1", .generation = 1};
};

TEST_F(PolicyLoopTest, APauseSettlesOnlyOnAHigherRevisionInTheAskedState) {
  Accept();
  executor::Snapshot same = base_;
  same.ExecRules[0].State = "paused";  // same revision as sent
  Answer("rules/update", same);
  Round("rules/update", Json{{"ruleId", "r1"}, {"revision", 2}, {"decision", "pause"}});
  ASSERT_TRUE(ui_.policyPending.has_value());
  EXPECT_TRUE((*ui_.policyPending)["execRule"].get<bool>());
  EXPECT_EQ(ui_.policyMessage, kPolicyUnconfirmed);

  // A second change while one is pending sends nothing.
  const size_t before = sent_.size();
  ui_.Request(link_, "privileged/rules/update", Json{{"ruleId", "p1"}, {"revision", 1}, {"decision", "pause"}});
  EXPECT_EQ(sent_.size(), before);
  EXPECT_FALSE(ui_.busy);

  // Automatic polls change nothing; the manual refresh settles it.
  Accept();
  EXPECT_TRUE(ui_.policyPending.has_value());
  base_.Revision = 2;
  base_.ExecRules[0].State = "paused";
  base_.ExecRules[0].Revision = 3;
  Answer("list", base_);
  ManualRefresh();
  EXPECT_FALSE(ui_.policyPending.has_value());
  EXPECT_EQ(ui_.policyMessage, "Разрешение приостановлено. Та же команда снова приходит карточкой.");
}

TEST_F(PolicyLoopTest, AManualRefreshGivesUpAnUnconfirmedChangeAndAnAutomaticListDoesNot) {
  Accept();
  Answer("privileged/rules/update", base_);  // still active
  Round("privileged/rules/update", Json{{"ruleId", "p1"}, {"revision", 1}, {"decision", "revoke"}});
  EXPECT_EQ(ui_.policyMessage, kPolicyUnconfirmed);
  Accept();
  ASSERT_TRUE(ui_.policyPending.has_value());
  ManualRefresh();
  EXPECT_FALSE(ui_.policyPending.has_value());
  EXPECT_EQ(ui_.policyMessage, kPolicyGivenUp);
}

TEST_F(PolicyLoopTest, AnAlwaysAllowCarriesTheApprovalsIdentityAndSettlesOnARuleMadeFromIt) {
  executor::PrivilegedApproval a = approval(kNow, kNow + 60);
  base_.PrivilegedApprovals.push_back(a);
  Accept();
  executor::Snapshot after = base_;
  after.Revision = 2;
  after.PrivilegedRules.push_back(executor::PrivilegedRule{
      .ID = "p2", .Revision = 1, .State = "paused", .ExecutorID = "pc1", .BrokerID = "b1", .OwnerGeneration = "og1",
      .ActionKind = "screen", .TargetDomain = "secure-desktop", .CreatedFromApprovalID = a.ID,
      .CreatedFromEnvelopeHash = a.EnvelopeHash});
  Answer("privileged/approvals/decide", after);
  ui_.Request(link_, "privileged/approvals/decide",
              Json{{"approvalId", a.ID}, {"revision", a.Revision}, {"decision", "approve_always"},
                   {"envelopeHash", a.EnvelopeHash}});
  ASSERT_TRUE(ui_.policyPending.has_value());
  const Json& p = *ui_.policyPending;
  EXPECT_EQ(p["executorId"], "pc1");
  EXPECT_EQ(p["brokerId"], "b1");
  EXPECT_EQ(p["ownerGeneration"], "og1");
  EXPECT_EQ(p["actionKind"], "screen");
  EXPECT_EQ(p["targetDomain"], "secure-desktop");
  EXPECT_EQ(ui_.policyMessage, kPolicySaving);
  RunTasks();
  ui_.Poll(link_);
  EXPECT_FALSE(ui_.policyPending.has_value());
  EXPECT_EQ(ui_.policyMessage, "Постоянное разрешение сохранено. Результат текущего действия указан в задании.");
  // A plain approve is no policy change.
  ui_.Request(link_, "privileged/approvals/decide", Json{{"approvalId", a.ID}, {"decision", "approve"}});
  EXPECT_FALSE(ui_.policyPending.has_value());
}

TEST_F(PolicyLoopTest, ASystemRuleChangeIsSentOnlyForTheRuleAsShownAndWithoutTheExecutorId) {
  Accept();
  executor::Snapshot after = base_;
  after.Revision = 2;
  after.SystemPowerShellRules[0].State = "revoked";
  after.SystemPowerShellRules[0].Revision = 6;
  Answer("system-powershell/rules/update", after);
  Round("system-powershell/rules/update",
        Json{{"ruleId", "s1"}, {"revision", 5}, {"decision", "revoke"}, {"executorId", "pc1"}});
  ASSERT_GE(sent_.size(), 2u);
  EXPECT_EQ(sent_[sent_.size() - 2].first, "list");
  EXPECT_EQ(sent_.back().second, (Json{{"ruleId", "s1"}, {"revision", 5}, {"decision", "revoke"}}));
  EXPECT_FALSE(ui_.policyPending.has_value());
  EXPECT_EQ(ui_.policyMessage,
            "Разрешение SYSTEM обновлено. Уже переданная команда может завершиться; выполненное не отменяется.");

  // The rule moved on the agent meanwhile: nothing is changed.
  Answer("list", after);
  Round("list");
  const size_t before = sent_.size();
  Round("system-powershell/rules/update",
        Json{{"ruleId", "s1"}, {"revision", 5}, {"decision", "pause"}, {"executorId", "pc1"}});
  EXPECT_EQ(sent_.size(), before + 1);  // the list only
  EXPECT_EQ(ui_.err, kSystemRuleChanged);
  EXPECT_EQ(ui_.policyMessage, kPolicyUnconfirmed);
  EXPECT_TRUE(ui_.stale);
}

TEST_F(PolicyLoopTest, ThePendingChangeStaysWithItsServerAcrossASwitch) {
  Accept();
  Answer("rules/update", base_);
  Round("rules/update", Json{{"ruleId", "r1"}, {"revision", 2}, {"decision", "revoke"}});
  ASSERT_TRUE(ui_.policyPending.has_value());
  ui_.SwitchServer(link_, "s2");
  EXPECT_FALSE(ui_.policyPending.has_value());
  EXPECT_EQ(ui_.policyMessage, "");
  EXPECT_EQ(ui_.policyOwner, "s2");
  ui_.SwitchServer(link_, "s1");
  ASSERT_TRUE(ui_.policyPending.has_value());
  EXPECT_EQ((*ui_.policyPending)["ruleId"], "r1");
  EXPECT_EQ(ui_.policyMessage, kPolicyUnconfirmed);
}

TEST_F(PolicyLoopTest, AnApprovalIsDecidableFromFiveSecondsBeforeIssueUntilExpiry) {
  base_.PrivilegedApprovals.push_back(approval(kNow + 5, kNow + 40));
  base_.PrivilegedStatuses.push_back(readyStatus(kNow, kNow + 3));
  Accept();
  const executor::PrivilegedApproval a = base_.PrivilegedApprovals[0];
  EXPECT_TRUE(privilegedActive(ui_, link_, a));  // 5 s before issue
  // The agent's newer status keeps it ready as time goes on.
  auto at = [&](int64_t t) {
    ui_.snapshot.PrivilegedStatuses = {readyStatus(t, t + 3)};
    return privilegedActive(ui_, link_, a);
  };
  clock_.Advance(std::chrono::seconds(34));
  EXPECT_TRUE(at(kNow + 34));
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(at(kNow + 35));
  // Not ready any more: the status's window has passed the present moment.
  ui_.snapshot.PrivilegedStatuses = {readyStatus(kNow, kNow + 3)};
  EXPECT_FALSE(privilegedActive(ui_, link_, a));
  clock_.Advance(std::chrono::seconds(5));
  EXPECT_FALSE(at(kNow + 40));  // at expiry
  // Busy or a pending change blocks it.
  ui_.snapshot.PrivilegedStatuses = {readyStatus(kNow + 40, kNow + 43)};
  ui_.policyPending = Json::object();
  EXPECT_FALSE(privilegedActive(ui_, link_, a));
}

TEST_F(PolicyLoopTest, ThePresentMomentFollowsTheAgentsClockWhenItRunsAhead) {
  executor::Snapshot ahead = base_;
  ahead.SnapshotAt = kNow + 4;
  answers_["list"] = *ParseJson(executor::EncodeRecord(ahead));
  Round("list");
  ASSERT_TRUE(ui_.received);
  EXPECT_EQ(privilegedNow(ui_, link_), kNow + 4);
  clock_.Advance(std::chrono::milliseconds(2500));
  EXPECT_EQ(privilegedNow(ui_, link_), kNow + 6);  // whole seconds since it arrived
  clock_.Advance(std::chrono::seconds(10));        // the PC's clock passed it
  ui_.snapshot.SnapshotAt = kNow - 50;
  EXPECT_EQ(privilegedNow(ui_, link_), kNow + 12);
}

TEST_F(PolicyLoopTest, ASystemConfirmationKeepsThePollRunningOnceASecond) {
  Accept();
  ui_.lastPoll = clock_.Now();
  ExecutorConfirmation c;
  c.privileged = approval();
  ui_.confirmation = c;
  ui_.screenJob = "job1";  // never asked for while a SYSTEM confirmation is open
  clock_.Advance(std::chrono::milliseconds(1100));
  Answer("list", base_);
  const size_t before = sent_.size();
  ui_.BeginFrame(link_, "s1");
  RunTasks();
  ASSERT_EQ(sent_.size(), before + 1);
  EXPECT_EQ(sent_.back().first, "list");
  ui_.Poll(link_);
  EXPECT_TRUE(ui_.confirmation.has_value());  // a list leaves it open
  // An ordinary confirmation holds the poll.
  ui_.confirmation = ExecutorConfirmation{};
  clock_.Advance(std::chrono::seconds(10));
  ui_.BeginFrame(link_, "s1");
  EXPECT_TRUE(tasks_.empty());
}

}  // namespace
}  // namespace nolt::core
