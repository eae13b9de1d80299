// Background mode: the 300 s grace period after the window is hidden, the
// stop at its end, and the probe, refresh and restart when it is shown.
#include <gtest/gtest.h>

#include "core/link/link_background.h"
#include "core/core_conn_fixture.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::ConnTest;
using testing::Eventually;
using testing::PingMode;
using testing::TestServer;

class BackgroundTest : public ConnTest {
 protected:
  void Hide() { core_->SetWindowVisible(false); }
  size_t Requests() {
    std::shared_lock lock(core_->Mu);
    return core_->Requests.size();
  }
  void AddRequest(const std::string& server) {
    std::unique_lock lock(core_->Mu);
    Request r;
    r.ServerID = server;
    r.Generation = 1;
    r.ID = RawJson::Of(Json(1));
    r.Method = std::string(kMethodCommandApproval);
    core_->Requests[r.Key()] = r;
  }
};

// Shown again after 299 s: nothing was stopped, the timer is cancelled and
// every online server gets exactly one probe.
TEST_F(BackgroundTest, ShownWithinTheGraceKeepsAndProbesConnections) {
  Make({TestServer("a", "Альфа"), TestServer("b", "Бета")});
  Show();
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(WaitOnline("b"));
  StartKeepalives({"a", "b"});
  const int before = relay_->CountAll("nolt/system/load");
  Hide();
  Run(299s, 1s);
  EXPECT_EQ(HostOf("a").Status, HostOnline);
  EXPECT_EQ(HostOf("b").Status, HostOnline);
  EXPECT_EQ(HostOf("a").Generation, 1);
  // The keepalive went on all the while: a ping every 15 s, each answered
  // (19 each). A tick that falls due before the keepalive has taken the last
  // answer is skipped; in 1 s steps that takes a task held up for 15 steps,
  // which a loaded machine may still do now and then.
  const int pings = relay_->CountAll("nolt/system/load");
  EXPECT_GE(pings - before, 2 * 15);

  Show();
  ASSERT_TRUE(Eventually([&] { return relay_->CountAll("nolt/system/load") == pings + 2; }));
  ASSERT_TRUE(Eventually([&] { return !HostOf("a").visibilityProbe && !HostOf("b").visibilityProbe; }));
  EXPECT_EQ(Link("a")->Count("nolt/system/load") + Link("b")->Count("nolt/system/load"), pings + 2);
  EXPECT_EQ(HostOf("a").Status, HostOnline);
  EXPECT_EQ(HostOf("a").Generation, 1);
  EXPECT_EQ(relay_->DialCount(), 2u);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->backgroundDeadline, TimePoint{});
  EXPECT_FALSE(core_->backgroundTimer);
}

// Shown after 301 s: at 300 s every server was stopped with its requests; the
// show starts every enabled server again.
TEST_F(BackgroundTest, GraceEndStopsEverythingAndShowRestarts) {
  Server off = TestServer("c", "Выключен");
  off.Disabled = true;
  Make({TestServer("a", "Альфа"), TestServer("b", "Бета"), off});
  Show();
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(WaitOnline("b"));
  AddRequest("a");
  ASSERT_TRUE(Settle());
  Hide();
  Run(295s);
  ASSERT_EQ(HostOf("a").Status, HostOnline);
  clock_.Advance(5s);  // the grace period ends
  ASSERT_TRUE(WaitStatus("a", HostDisconnected));
  for (const char* id : {"a", "b"}) {
    const Host h = HostOf(id);
    EXPECT_EQ(h.Status, HostDisconnected) << id;
    EXPECT_EQ(h.Generation, 2) << id;
    EXPECT_FALSE(h.client) << id;
    EXPECT_TRUE(h.Error.empty()) << id;
    ASSERT_TRUE(Eventually([&] { return Link(id)->transport()->closes() > 0; })) << id;
  }
  EXPECT_EQ(Requests(), 0u);
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->connectionsAllowedLocked());
    EXPECT_TRUE(core_->backgroundExpired);
  }
  clock_.Advance(1s);
  EXPECT_EQ(relay_->DialCount(), 2u);

  Show();
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(WaitOnline("b"));
  EXPECT_EQ(HostOf("a").Generation, 3);
  EXPECT_EQ(relay_->DialCount(), 4u);
  EXPECT_EQ(HostOf("c").Status, HostDisconnected);
  for (const auto& d : relay_->Dials()) EXPECT_NE(d.server_id, "relay-c");
}

// The probe after a show: an error reply proves the link and keeps it; no
// answer within 10 s closes it and the task reconnects after its pause.
TEST_F(BackgroundTest, ProbeKeepsOrClosesTheConnection) {
  for (const PingMode mode : {PingMode::kError, PingMode::kSilent}) {
    SCOPED_TRACE(mode == PingMode::kError ? "error reply" : "no answer");
    Make({TestServer("a", "Альфа")});
    relay_->SetPing(PingMode::kAnswer);
    Show();
    ASSERT_TRUE(WaitOnline("a"));
    ASSERT_TRUE(Settle());
    Hide();
    relay_->SetPing(mode);
    Show();
    // The probe is on its way: its limit is armed.
    ASSERT_TRUE(Eventually([&] { return Link("a")->Count("nolt/system/load") == 1; }));
    if (mode == PingMode::kError) {
      ASSERT_TRUE(Eventually([&] { return !HostOf("a").visibilityProbe; }));
      EXPECT_EQ(HostOf("a").Status, HostOnline);
      EXPECT_EQ(HostOf("a").Generation, 1);
    } else {
      clock_.Advance(kProbeTimeout);
      ASSERT_TRUE(WaitStatus("a", HostReconnecting));
      relay_->SetPing(PingMode::kAnswer);
      ASSERT_TRUE(WaitArmed("a", 1));
      clock_.Advance(1s);
      ASSERT_TRUE(WaitOnline("a"));
      EXPECT_EQ(HostOf("a").Generation, 2);
    }
    core_->Shutdown();
    core_.reset();
    relay_->Close();
  }
}

// Repeated hides keep the first deadline; a start without a show gives the
// servers 300 s, and a later show starts them again.
TEST_F(BackgroundTest, StartedMinimisedGetsTheGraceFromStart) {
  Make({TestServer("a", "Альфа")});
  const TimePoint start = clock_.Now();
  core_->Start();
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(Settle());
  Run(100s);
  Hide();
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->backgroundDeadline, start + kBackgroundGrace);
  }
  Run(195s);
  clock_.Advance(5s);
  ASSERT_TRUE(WaitStatus("a", HostDisconnected));
  ASSERT_TRUE(Eventually([&] { return Link("a")->transport()->closes() > 0; }));
  clock_.Advance(1h);
  EXPECT_EQ(relay_->DialCount(), 1u);
  Show();
  ASSERT_TRUE(WaitOnline("a"));
  EXPECT_EQ(relay_->DialCount(), 2u);
}

// A show while a server waits 60 s between attempts makes it retry at once.
TEST_F(BackgroundTest, ShowWakesAServerBetweenAttempts) {
  Make({TestServer("a", "Альфа")});
  relay_->SetFailing("relay-a", "нет связи");
  Show();
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(Eventually([&] { return HostOf("a").Attempt == n; }));
    ASSERT_TRUE(WaitTimers(1));
    if (n < 6) clock_.Advance(RetryDelay(n));
  }
  EXPECT_EQ(HostOf("a").NextRetry - clock_.Now(), 60s);
  Hide();
  ASSERT_TRUE(WaitTimers(2));
  Show();
  ASSERT_TRUE(relay_->WaitDials(7));
  const auto dials = relay_->Dials();
  EXPECT_EQ(dials[6].at, dials[5].at);
}


// The start: the connection's own list and the window's first show come
// together, and the list is read once; a show after a later hide reads it
// again.
TEST_F(BackgroundTest, TheStartListsOnceAndALaterShowListsAgain) {
  relay_->SetReply("thread/list", R"("result":{"data":[{"id":"t1","updatedAt":100}],"nextCursor":null})");
  Make({TestServer("a", "Альфа")});
  core_->Start();
  ASSERT_TRUE(WaitOnline("a"));
  // The live list, then the archive's, which follows it after a pause the
  // relay is quiet in.
  ASSERT_TRUE(Eventually([&] { return Link("a")->Count("thread/list") == 2; }));
  ASSERT_TRUE(Eventually([&] { return HostOf("a").SyncedAt != TimePoint{}; }));
  ASSERT_TRUE(Settle());
  const int pings = Link("a")->Count("nolt/system/load");
  const int lists = Link("a")->Count("thread/list");
  Show();
  ASSERT_TRUE(Eventually([&] { return Link("a")->Count("nolt/system/load") == pings + 1; }));
  ASSERT_TRUE(Eventually([&] { return !HostOf("a").visibilityProbe; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Link("a")->Count("thread/list"), lists);

  Run(30s);
  Hide();
  Run(10s);
  Show();
  EXPECT_TRUE(Eventually([&] { return Link("a")->Count("thread/list") > lists; }));
}

}  // namespace
}  // namespace nolt::core
