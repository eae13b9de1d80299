// Enrolment and rule changes through the executor gateway and a real message
// client against the scripted agent: the params that reach the agent, the
// gateway's Russian text for a refused code, and a SYSTEM rule checked
// against a fresh list before it is changed.
#include <gtest/gtest.h>

#include <shared_mutex>
#include <string>
#include <thread>

#include "core/core_live_fixture.h"
#include "core/executor/executor_enroll.h"
#include "core/executor/executor_link_fixture.h"
#include "core/executor/executors_screen.h"
#include "remote/executor/executor_checks.h"

namespace nolt::core {
namespace {

using testing::kServer;

class EnrollLiveTest : public testing::LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    link_ = testing::CoreExecutorLink(core_, clock_, threads_);
  }
  void TearDown() override {
    for (std::thread& t : threads_) t.join();
    LiveTest::TearDown();
  }
  // Waits for the request in flight and takes its reply.
  void Settle(EnrollState& st) {
    ASSERT_TRUE(testing::Eventually([&] {
      st.Poll(link_);
      return !st.busy;
    }));
  }
  ExecutorScreenLink link_;
  std::vector<std::thread> threads_;
};

TEST_F(EnrollLiveTest, AnOfferAndACodeReachTheAgentAndARefusedCodeReadsInRussian) {
  const Json view = {{"executorId", "pc1"}, {"ownerKeyDigest", std::string(64, 'a')}, {"state", "waiting"},
                     {"expiresAt", 1'700'000'900}};
  agent_.Result("nolt/executors/privileged/enrollment/offer", view);
  agent_.Handle("nolt/executors/privileged/enrollment/confirm",
                [](const Json&) { return testing::AgentAnswer::Err(1, "broker_enrollment_code_mismatch"); });
  EnrollState st;
  st.Reset(kServer, 1, "pc1");
  st.Request(link_, "offer", Json{{"executorId", "pc1"}});
  Settle(st);
  EXPECT_TRUE(st.active);
  EXPECT_EQ(st.Phase(1'700'000'000), EnrollPhase::kWaiting);
  ASSERT_EQ(agent_.Calls("nolt/executors/privileged/enrollment/offer").size(), 1u);
  EXPECT_EQ(agent_.Calls("nolt/executors/privileged/enrollment/offer")[0], (Json{{"executorId", "pc1"}}));

  st.Request(link_, "confirm", *enrollConfirmParams("pc1", " b8c1 "));
  Settle(st);
  const auto sent = agent_.Calls("nolt/executors/privileged/enrollment/confirm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"executorId", "pc1"}, {"codeSuffix", "B8C1"}}));
  EXPECT_EQ(st.failure, "Код не совпадает с кодом на экране ПК. Проверьте последние 4 символа");
  EXPECT_EQ(st.Phase(1'700'000'000), EnrollPhase::kWaiting);  // the offer is still live
}

TEST_F(EnrollLiveTest, ASystemRuleChangeAsksForTheListFirstAndSendsOnlyTheRuleItsRevisionAndTheDecision) {
  executor::SystemPowerShellRule rule{.ID = "sr1", .Revision = 2, .State = "active", .Mode = "system-background",
                                      .ExecutorID = "pc1"};
  rule.Request = {.Script = "Get-Date", .TimeoutSeconds = 30};
  rule.PayloadHash = executor::SystemPowerShellHash(rule.Request);
  executor::Snapshot snap;
  snap.Revision = 1;
  snap.SnapshotAt = 1'700'000'000;
  snap.SystemPowerShellVersion = 1;
  snap.SystemPowerShellRules = {rule};
  agent_.Result("nolt/executors/list", *ParseJson(executor::EncodeRecord(snap)));
  snap.Revision = 2;
  snap.SystemPowerShellRules[0].Revision = 3;
  snap.SystemPowerShellRules[0].State = "paused";
  agent_.Result("nolt/executors/system-powershell/rules/update", *ParseJson(executor::EncodeRecord(snap)));
  ExecutorScreen ui{.server = kServer, .generation = 1};
  ui.Request(link_, "list");
  ASSERT_TRUE(testing::Eventually([&] {
    ui.Poll(link_);
    return !ui.busy;
  }));
  ASSERT_TRUE(ui.received.has_value()) << ui.err;
  ui.Request(link_, "system-powershell/rules/update",
             Json{{"ruleId", "sr1"}, {"revision", 2}, {"decision", "pause"}, {"executorId", "pc1"}});
  ASSERT_TRUE(testing::Eventually([&] {
    ui.Poll(link_);
    return !ui.busy;
  }));
  EXPECT_EQ(agent_.Calls("nolt/executors/list").size(), 2u);
  const auto sent = agent_.Calls("nolt/executors/system-powershell/rules/update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"ruleId", "sr1"}, {"revision", 2}, {"decision", "pause"}}));
  EXPECT_FALSE(ui.policyPending.has_value());
  EXPECT_EQ(ui.policyMessage,
            "Разрешение SYSTEM обновлено. Уже переданная команда может завершиться; выполненное не отменяется.");
}

}  // namespace
}  // namespace nolt::core
