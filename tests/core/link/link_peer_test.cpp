// The connection life end to end: the relay channel to loopback test peers
// (HTTPS relay, tunnel, agent). Pairing from the printed link, keepalive,
// twenty servers at once with one killed and restarted, and nothing of it
// left behind after Shutdown.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "base/task.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "peer/peer_tunnel.h"
#include "platform/process_info.h"
#include "remote/cloud/cloud_tunnel_stream.h"
#include "remote/cloud/cloud_ws_dial.h"
#include "support/env.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;


size_t Count(const Result<size_t>& n) {
  EXPECT_TRUE(n) << n.error().Message();
  return n ? *n : 0;
}
// Sockets apart from other handles, where the system tells them apart (they
// are among the handles counted in any case).
std::optional<size_t> Sockets() {
  auto n = platform::CountOpenSockets();
  return n ? std::optional<size_t>(*n) : std::nullopt;
}
size_t Descriptors() { return Count(platform::CountOpenHandles()); }
// Threads other than the idle workers of the shared pool, which stay for reuse.
size_t BusyThreads() {
  const PoolStats pool = GoPoolStats();
  return Count(platform::CountThreads()) - pool.idle;
}

class PeerCoreTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    testpeer::ClearProxyVariables();
    nolt::testing::UnsetEnv("SSL_CERT_DIR");
    // The real clock's timer thread, started once per process.
    RealClock().AfterFunc(Duration{0}, [] {});
    ASSERT_TRUE(Eventually([&] { return GoPoolStats().threads == GoPoolStats().idle; }));
    threads_before_ = BusyThreads();
    sockets_before_ = Sockets();
    if (!sockets_before_) {
      std::printf("Open sockets not counted apart here: %s\n", platform::CountOpenSockets().error().Message().c_str());
    }
    fds_before_ = Descriptors();
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    for (auto& p : peers_) p->Stop();
    peers_.clear();
    EXPECT_TRUE(Eventually([] { return cloud::IoThread::Live() == 0; })) << cloud::IoThread::Live();
    // A stream's last reference may still be on its way out of a finishing task.
    EXPECT_TRUE(Eventually([] { return cloud::LiveTunnelStreams() == 0; })) << cloud::LiveTunnelStreams();
    // At most as many as before: a thread busy when counted may have rested since.
    EXPECT_TRUE(Eventually([&] { return BusyThreads() <= threads_before_; }))
        << BusyThreads() << " threads, " << threads_before_ << " before";
    if (sockets_before_) {
      EXPECT_EQ(Sockets(), sockets_before_);
    }
    EXPECT_EQ(Descriptors(), fds_before_);
    DataDirTest::TearDown();
  }

  // Starts n peers with one server each; their CAs go into one bundle that
  // the desktop trusts. Their relays keep the test's time, so a proof stays
  // valid whether or not the desktop's clock exchange with them succeeded
  // (it gives up quietly on a loaded machine).
  void StartPeers(size_t n) {
    std::string bundle;
    for (size_t i = 0; i < n; ++i) {
      auto p = std::make_unique<testpeer::TestPeer>(clock_);
      p->relay().SetNow([this] { return clock_.Now(); });
      p->tunnel().SetNow([this] { return clock_.Now(); });
      ASSERT_TRUE(p->Start());
      servers_.push_back(p->AddServer());
      bundle += testing::ReadFileText(p->relay().CAFile());
      peers_.push_back(std::move(p));
    }
    const std::string path = base_ + "/ca-bundle.pem";
    testing::WriteFileText(path, bundle);
    nolt::testing::SetEnv("SSL_CERT_FILE", path.c_str());
  }
  Host HostOf(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    return *core_->hosts.at(id);
  }
  bool Online(const std::string& id) {
    return Eventually([&] { return HostOf(id).Status == HostOnline; }, 60000ms);
  }
  // What the desktop last knew of a host, for a failure's message.
  std::string Describe(const std::string& id) {
    const Host h = HostOf(id);
    return "status " + std::string(String(h.Status)) + ", step " + h.Step + ", attempt " + std::to_string(h.Attempt) +
           ", error " + h.Error;
  }
  // A bounded real-time wait for the peers' side.
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  // Moves fake time on in 1 s steps; after each, time stands still until a
  // ping that fell due is written and answered: the agent answers in order,
  // so a call made after the ping comes back after its answer.
  void Pass(Duration d, const std::string& id) {
    for (; d > Duration{0}; d -= 1s) {
      clock_.Advance(std::min<Duration>(d, 1s));
      auto link = core_->client(id);
      if (!link) continue;
      ASSERT_TRUE(Eventually([&] { return link->client->KeepaliveIdle(); }));
      (void)link->client->Call(Patience(), "test/after-ping");
    }
  }

  FakeClock clock_;
  std::vector<std::unique_ptr<testpeer::TestPeer>> peers_;
  std::vector<testpeer::PeerServer> servers_;
  std::unique_ptr<Core> core_;
  std::mutex mu_;
  const Host* watched_ = nullptr;  // guarded by mu_
  int waits_ = 0;                  // guarded by mu_
  size_t threads_before_ = 0;
  std::optional<size_t> sockets_before_;
  size_t fds_before_ = 0;
};

// The link the test peer prints pairs the desktop; the server comes online
// over the pairing channel and answers the keepalive.
TEST_F(PeerCoreTest, PairsFromThePrintedLinkAndKeepsTheLinkAlive) {
  StartPeers(1);
  testpeer::TestPeer& peer = *peers_[0];
  auto opened = Core::Open(nullptr, nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
  ASSERT_TRUE(opened);
  core_ = std::move(*opened);
  core_->SetClaudeDialer(testing::IdleClaudeDialer());
  core_->SetWindowVisible(true);

  std::vector<std::string> steps;
  auto paired = core_->Pair(Context::Background(clock_), peer.InvitationLink(servers_[0]), "Стенд",
                            [&](std::string_view s) { steps.emplace_back(s); });
  ASSERT_TRUE(paired) << paired.error().Message();
  EXPECT_EQ(steps, (std::vector<std::string>{"relay", "invite", "server", "secure", "confirm"}));
  EXPECT_EQ(peer.relay().ClaimedDevice(servers_[0].server_id), cloud::NewIdentity(paired->Seed)->PublicKey());
  ASSERT_TRUE(Online(paired->ID));
  ASSERT_TRUE(peer.agent().WaitMessage(Patience(), "initialized"));
  EXPECT_EQ(peer.agent().Sessions(), 1u);  // the pairing channel carried the first connection
  EXPECT_EQ(HostOf(paired->ID).Step, "codex");
  EXPECT_TRUE(paired->PendingInvitation.empty());

  auto init = peer.agent().WaitMessage(Patience(), "initialize");
  ASSERT_TRUE(init);
  auto params = init->Params.Parse();
  ASSERT_TRUE(params);
  EXPECT_EQ((*params)["clientInfo"]["name"], "nolt_desktop");
  EXPECT_EQ((*params)["capabilities"]["experimentalApi"], true);

  // The keepalive ticker starts on a task of its own: time goes on until
  // the first ping arrives, then for one more period.
  auto pings = [&] {
    size_t n = 0;
    for (const auto& m : peer.agent().Received()) n += m.Method == "nolt/system/load";
    return n;
  };
  for (const auto end = std::chrono::steady_clock::now() + 60s; pings() == 0 && std::chrono::steady_clock::now() < end;) {
    Pass(1s, paired->ID);
  }
  ASSERT_EQ(pings(), 1u);
  Pass(15s, paired->ID);
  ASSERT_TRUE(peer.agent().WaitMessage(Patience(), "nolt/system/load", 2));
  Pass(10s, paired->ID);
  EXPECT_EQ(HostOf(paired->ID).Status, HostOnline);
  EXPECT_EQ(HostOf(paired->ID).Generation, 1);
  EXPECT_EQ(peer.agent().Sessions(), 1u);
}

// Twenty servers at once; one goes away and comes back: it reconnects with
// back-off while the others stay online, and Shutdown leaves nothing behind.
TEST_F(PeerCoreTest, TwentyServersOneKilledAndRestarted) {
  constexpr size_t kServers = 20;
  constexpr size_t kKilled = 7;
  StartPeers(kServers);
  State st;
  for (size_t i = 0; i < kServers; ++i) {
    const cloud::Identity device = cloud::GenerateIdentity();
    const cloud::Server address = peers_[i]->ServerOf(servers_[i]);
    Server s;
    s.ID = "s" + std::to_string(i);
    s.Name = "Сервер " + std::to_string(i);
    s.Relay = address.Relay;
    s.ServerID = address.ServerID;
    s.PublicKey = address.PublicKey;
    s.Seed = device.Seed();
    peers_[i]->tunnel().AllowDevice(servers_[i].server_id, device.PublicKey());
    st.Servers.push_back(s);
  }
  core_ = Core::NewDetached(std::move(st), nullptr, &clock_);
  core_->SetClaudeDialer(testing::IdleClaudeDialer());
  const std::string killed = "s" + std::to_string(kKilled);
  // Counts the back-off waits of the killed server once each is armed.
  watched_ = core_->hosts.at(killed).get();
  CoreTestPeer::SetWaitTap(*core_, [this](const Host& h, Duration) {
    std::lock_guard lock(mu_);
    if (&h == watched_) ++waits_;
  });
  auto armed = [&](int n) {
    return Eventually([&] {
      std::lock_guard lock(mu_);
      return waits_ == n;
    }, 60000ms);
  };
  core_->SetWindowVisible(true);
  for (size_t i = 0; i < kServers; ++i) {
    const std::string id = "s" + std::to_string(i);
    ASSERT_TRUE(Online(id)) << i << ": " << Describe(id) << "; tunnel: " << peers_[i]->tunnel().LastFailure();
  }

  testpeer::TunnelFaults down;
  down.refuse_upgrade = 503;
  peers_[kKilled]->tunnel().SetFaults(down);
  auto session = peers_[kKilled]->agent().WaitSession(Patience(), 1);
  ASSERT_TRUE(session);
  session->Drop();
  ASSERT_TRUE(armed(1));  // the pause after the loss
  EXPECT_EQ(HostOf(killed).Status, HostReconnecting);
  EXPECT_NE(HostOf(killed).LostAt, TimePoint{});

  // Then 2, 4 and 8 s between refused dials.
  Duration wait = 1s;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    clock_.Advance(wait);
    ASSERT_TRUE(armed(attempt + 1)) << attempt;
    const Host h = HostOf(killed);
    EXPECT_EQ(h.Status, HostReconnecting);
    EXPECT_EQ(h.Attempt, attempt);
    EXPECT_EQ(h.Error, "Relay отклонил подключение (503)");
    wait = RetryDelay(attempt);
    EXPECT_EQ(h.NextRetry - clock_.Now(), wait);
  }
  for (size_t i = 0; i < kServers; ++i) {
    if (i == kKilled) continue;
    const Host h = HostOf("s" + std::to_string(i));
    EXPECT_EQ(h.Status, HostOnline) << i;
    EXPECT_EQ(h.Generation, 1) << i;
  }

  peers_[kKilled]->tunnel().SetFaults({});
  clock_.Advance(wait);
  ASSERT_TRUE(Online(killed));
  EXPECT_EQ(HostOf(killed).Generation, 2);
  EXPECT_EQ(peers_[kKilled]->agent().Sessions(), 2u);
  for (size_t i = 0; i < kServers; ++i) EXPECT_EQ(HostOf("s" + std::to_string(i)).Status, HostOnline) << i;

  core_->Shutdown();
  EXPECT_TRUE(Eventually([&] {
    for (auto& p : peers_) {
      if (p->agent().LiveSessions() != 0) return false;
    }
    return true;
  }));
  core_.reset();
}

}  // namespace
}  // namespace nolt::core
