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
#include "core/executor/executor_policy.h"
#include "core/executor/executors_screen.h"
#include "peer/peer_demo_executors.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;

class ExecutorsPeerTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    testpeer::ClearProxyVariables();
    ASSERT_TRUE(peer_.Start());
    const auto server = peer_.AddServer();
    testpeer::TrustRelayInThisProcess(peer_.relay());
    testpeer::InstallExecutorsDemo(peer_.agent(), "t0");
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    core_->SetWindowVisible(true);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
    auto paired = core_->Pair(ctx, peer_.InvitationLink(server), "Стенд", [](std::string_view) {});
    cancel();
    ASSERT_TRUE(paired) << paired.error().Message();
    id_ = paired->ID;
    ASSERT_TRUE(nolt::testing::Eventually([&] { return link_host().online; }));
    link_.clock = &RealClock();
    link_.host = [this](const std::string&) { return link_host(); };
    link_.call = [this](const std::string& server, int64_t generation, const std::string& action,
                        const Json& params) -> Result<RawJson> {
      RawJson raw;
      auto c = core_->callExecutorRaw(server, generation, action, params, raw);
      if (!c) return std::unexpected(c.error());
      return raw;
    };
    link_.invalidate = [] {};
    link_.go = [this](std::function<void()> fn) { threads_.emplace_back(std::move(fn)); };
  }
  void TearDown() override {
    for (std::thread& t : threads_) t.join();
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  ExecutorScreenLink::HostView link_host() {
    std::shared_lock lock(core_->Mu);
    ExecutorScreenLink::HostView v;
    auto it = core_->hosts.find(id_);
    if (it == core_->hosts.end()) return v;
    v.exists = true;
    v.online = it->second->Status == HostOnline;
    v.generation = it->second->Generation;
    return v;
  }
  void Round(ExecutorScreen& ui, const std::string& action, Json params = Json::object()) {
    ui.Request(link_, action, std::move(params));
    ASSERT_TRUE(ui.busy) << ui.err;
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      ui.Poll(link_);
      return !ui.busy;
    }));
  }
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
  const executor::PrivilegedApproval a = ui.snapshot.PrivilegedApprovals[0];
  EXPECT_TRUE(privilegedValid(a));
  EXPECT_TRUE(privilegedReady(ui.snapshot, a));
  Round(ui, "privileged/approvals/decide",
        Json{{"approvalId", a.ID}, {"revision", a.Revision}, {"decision", "approve_always"},
             {"envelopeHash", a.EnvelopeHash}});
  EXPECT_EQ(ui.err, "");
  EXPECT_FALSE(ui.policyPending.has_value());
  EXPECT_EQ(ui.policyMessage, "Постоянное разрешение сохранено. Результат текущего действия указан в задании.");
  bool made = false;
  for (const executor::PrivilegedRule& r : ui.snapshot.PrivilegedRules) made |= r.CreatedFromApprovalID == a.ID;
  EXPECT_TRUE(made);
}

TEST_F(ExecutorsPeerTest, AnEnrolmentOfferARefusedCodeAndACancelComeBackFromTheAgent) {
  EnrollState st;
  st.Reset(id_, link_host().generation, "laptop-02");
  st.Request(link_, "get", Json{{"executorId", "laptop-02"}});
  Settle(st);
  ASSERT_TRUE(st.loaded) << st.failure;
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
  EXPECT_EQ(st.Phase(now), EnrollPhase::kWaiting);
  st.Request(link_, "cancel", Json{{"executorId", "laptop-02"}});
  Settle(st);
  EXPECT_FALSE(st.active);
  EXPECT_EQ(st.failure, "");
  EXPECT_EQ(st.Phase(now), EnrollPhase::kNone);
}

}  // namespace
}  // namespace nolt::core
