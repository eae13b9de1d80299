// The executors screen's loop and the enrolment loop against the loopback
// test peer's demo agent, through the relay and the real link: an
// always-allow of a privileged approval settles on the rule the agent makes
// from it, and an enrolment offer, a refused code and a cancel come back as
// the agent's views and the gateway's Russian text.
#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/core_test_util.h"
#include "core/executor/executor_enroll.h"
#include "core/executor/executor_link_fixture.h"
#include "core/executor/executor_policy.h"
#include "core/executor/executors_screen.h"
#include "peer/peer_demo_executors.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;

// Runs the screen loop and the enrolment loop against a live demo agent instead of scripted
// replies. SetUp builds the chain from the peer to a paired desktop core and takes link_ from that
// core. The tests send one request through the link and then poll until the reply has been
// applied, by Round for the screen and by Settle for enrolment. Both loops are opened with the
// host's current generation. The threads gathered in threads_ have to be joined before the core is
// shut down, which TearDown does first.
class ExecutorsPeerTest : public testing::DataDirTest {
 protected:
  // The order matters: the demo data goes into the agent before the desktop connects, and the link
  // is made last because it takes the open core. A fatal failure here skips the test body but
  // still runs TearDown, which therefore checks core_ for null.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    testpeer::InstallExecutorsDemo(peer_.agent(), "t0");
    core_ = testing::OpenDesktop(dir_);
    ASSERT_TRUE(core_);
    id_ = testing::PairWithPeer(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    ASSERT_TRUE(testing::WaitServerOnline(*core_, id_));
    link_ = testing::CoreExecutorLink(core_, RealClock(), threads_);
  }
  void TearDown() override {
    // Joined before Shutdown and reset so that no thread is left using the core. Destroying a
    // std::thread that is still joinable would also end the process.
    for (std::thread& t : threads_) t.join();
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  ExecutorScreenLink::HostView link_host() { return testing::ExecutorHostView(*core_, id_); }
  // Does one full exchange. A request refused before sending leaves busy false with its text in
  // err, so the first assertion reports that text. A fatal failure returns from Round only, and
  // the calling test goes on.
  void Round(ExecutorScreen& ui, const std::string& action, Json params = Json::object()) {
    ui.Request(link_, action, std::move(params));
    ASSERT_TRUE(ui.busy) << ui.err;
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      // The reply takes effect in Poll, so waiting without calling it would never see busy clear.
      ui.Poll(link_);
      return !ui.busy;
    }));
  }
  // Unlike Round, this does not check that a request went out: with busy already false it succeeds
  // at once, and the expectations after it must notice.
  void Settle(EnrollState& st) {
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      st.Poll(link_);
      return !st.busy;
    }));
  }

  testpeer::TestPeer peer_;
  std::unique_ptr<Core> core_;
  std::string id_;
  ExecutorScreenLink link_;
  std::vector<std::thread> threads_;
};

TEST_F(ExecutorsPeerTest, AnAlwaysAllowSettlesOnTheRuleTheAgentMakesFromTheApproval) {
  ExecutorScreen ui{.server = id_, .generation = link_host().generation};
  Round(ui, "list");
  ASSERT_TRUE(ui.received.has_value()) << ui.err;
  ASSERT_EQ(ui.snapshot.PrivilegedApprovals.size(), 1u);
  // A copy, since the decision's reply can put a new snapshot in place of the one this approval
  // was read from.
  const executor::PrivilegedApproval a = ui.snapshot.PrivilegedApprovals[0];
  EXPECT_TRUE(privilegedValid(a));
  EXPECT_TRUE(privilegedReady(ui.snapshot, a));
  // The revision and the envelope hash tie the decision to the exact approval that was shown.
  Round(ui, "privileged/approvals/decide",
        Json{{"approvalId", a.ID}, {"revision", a.Revision}, {"decision", "approve_always"},
             {"envelopeHash", a.EnvelopeHash}});
  EXPECT_EQ(ui.err, "");
  // An empty policyPending together with the message shows that the permanent rule was settled,
  // not merely requested.
  EXPECT_FALSE(ui.policyPending.has_value());
  EXPECT_EQ(ui.policyMessage, "Постоянное разрешение сохранено. Результат текущего действия указан в задании.");
  // The rule is found by the approval id it records, so other rules in the demo data cannot
  // satisfy the check.
  bool made = false;
  for (const executor::PrivilegedRule& r : ui.snapshot.PrivilegedRules) made |= r.CreatedFromApprovalID == a.ID;
  EXPECT_TRUE(made);
}

// A saved scenario's run comes back as a job of the scenario with the run's
// parameters applied; a run of an old version is refused in Russian.
TEST_F(ExecutorsPeerTest, AScenarioRunStartsAJobWithItsParameters) {
  ExecutorScreen ui{.server = id_, .generation = link_host().generation};
  Round(ui, "list");
  ASSERT_FALSE(ui.snapshot.Scenarios.empty()) << ui.err;
  const executor::Scenario sc = ui.snapshot.Scenarios[0];
  const std::string executor = ui.snapshot.Executors[0].ID;
  // Both runs use the same operation id and differ in the version alone, so the second one's
  // refusal comes from the version.
  auto run = [&](int64_t version) {
    return Json{{"scenarioId", sc.ID},        {"version", version},
                {"executorId", executor},     {"operationId", "op-run-1"},
                {"parameters", {{"timeoutSeconds", 7}, {"resource", "build.local:8443"}}}};
  };
  Round(ui, "scenarios/run", run(sc.Version));
  EXPECT_EQ(ui.err, "");
  // Points into ui.snapshot.Jobs, so it must not be used after the next Round, which may replace
  // the snapshot.
  const executor::Job* job = nullptr;
  for (const executor::Job& j : ui.snapshot.Jobs) {
    if (j.OperationID == "op-run-1") job = &j;
  }
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->ScenarioID, sc.ID);
  EXPECT_EQ(job->ExecutorID, executor);
  EXPECT_EQ(job->Operation.Kind, sc.Operation.Kind);
  // Resource and timeout come from the run's parameters, while the kind above is still the
  // scenario's own.
  EXPECT_EQ(job->Operation.Resource, "build.local:8443");
  EXPECT_EQ(job->Operation.TimeoutSeconds, 7);
  Round(ui, "scenarios/run", run(sc.Version - 1));
  EXPECT_EQ(ui.err, "Запрос изменился или истёк. Обновите данные и подтвердите актуальную версию");
}

TEST_F(ExecutorsPeerTest, AnEnrolmentOfferARefusedCodeAndACancelComeBackFromTheAgent) {
  EnrollState st;
  st.Reset(id_, link_host().generation, "laptop-02");
  st.Request(link_, "get", Json{{"executorId", "laptop-02"}});
  Settle(st);
  ASSERT_TRUE(st.loaded) << st.failure;
  // Taken once, in seconds, so all the phase checks below are made against the same moment.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(RealClock().Now().time_since_epoch()).count();
  EXPECT_EQ(st.Phase(now), EnrollPhase::kNone);
  EXPECT_FALSE(enrollInstallCommand(st.view.OwnerKeyDigest).empty());
  st.Request(link_, "offer", Json{{"executorId", "laptop-02"}});
  Settle(st);
  EXPECT_EQ(st.Phase(now), EnrollPhase::kWaiting);
  EXPECT_TRUE(st.active);
  // The service has not shown its code yet: the agent refuses a confirmation.
  st.Request(link_, "confirm", *enrollConfirmParams("laptop-02", "b8c1"));
  Settle(st);
  EXPECT_EQ(st.failure, "Запрос на подключение истёк или служба ещё не ответила. Начните заново");
  // The refused confirmation leaves the offer open: the phase is still waiting, so the cancel
  // below has something to end.
  EXPECT_EQ(st.Phase(now), EnrollPhase::kWaiting);
  st.Request(link_, "cancel", Json{{"executorId", "laptop-02"}});
  Settle(st);
  EXPECT_FALSE(st.active);
  // The text of the refused confirmation is gone once the cancel succeeds.
  EXPECT_EQ(st.failure, "");
  EXPECT_EQ(st.Phase(now), EnrollPhase::kNone);
}

}  // namespace
}  // namespace nolt::core
