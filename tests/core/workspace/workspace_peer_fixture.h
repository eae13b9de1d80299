// A desktop paired with the loopback test peer and online, holding one Codex
// dialogue with a loaded history. Time is fake unless a test asks for the
// real clock, so the 30 s and 90 s limits pass by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "remote/rpc/rpc_client.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"

namespace nolt::core::testing {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testpeer::AgentReply;

inline constexpr const char* kThread = "ws-thread";
inline constexpr const char* kFolder = "/srv/shop";

// The dialogue in the model, with its history loaded (no turn running).
inline void SeedDialogue(Core& core, const std::string& server_id) {
  std::unique_lock lock(core.Mu);
  const std::string key = ThreadKey(server_id, kThread);
  Thread& t = core.Threads[key];
  t.ServerID = server_id;
  t.Data = Json{{"id", kThread}, {"name", "Корзина"}, {"cwd", kFolder}, {"status", {{"type", "idle"}}}};
  History& h = core.Histories[key];
  h.Loaded = true;
  h.Turns = {Json{{"id", "turn-1"}, {"status", "completed"}, {"items", Json::array()}}};
  h.Model = "gpt-a";
  h.Revision += 1;
}

class WorkspacePeerTest : public DataDirTest {
 protected:
  // The real clock for tests that run a second desktop process.
  virtual bool RealTime() const { return false; }
  Clock& clock() { return RealTime() ? RealClock() : static_cast<Clock&>(fake_); }

  void SetUp() override {
    DataDirTest::SetUp();
    peer_ = std::make_unique<testpeer::TestPeer>(clock());
    ASSERT_TRUE(StartTrustedPeer(*peer_));
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_->Stop();
    DataDirTest::TearDown();
  }
  testpeer::TestAgent& agent() { return peer_->agent(); }

  // Opens the desktop of the data directory; pairs it first when pair; seeds
  // the workspace dialogue when seed.
  Core& Open(bool pair = true, bool seed = true) {
    core_ = OpenDesktop(dir_, &clock());
    // When each wait of the connection task (back-off, the pause after a
    // loss) ends on the fake clock.
    CoreTestPeer::SetWaitTap(*core_, [this](const Host&, Duration d) {
      std::lock_guard lock(wait_mu_);
      wait_ends_ = fake_.Now() + d;
    });
    server_ = pair ? PairWithPeer(*core_, *peer_, peer_->AddServer()) : StartPaired(*core_);
    EXPECT_TRUE(WaitOnline());
    if (seed) SeedDialogue(*core_, server_);
    return *core_;
  }
  bool WaitOnline() { return WaitServerOnline(*core_, server_); }
  bool Online() { return ServerOnline(*core_, server_); }
  int64_t Generation() { return ServerGeneration(*core_, server_); }
  // Whether the connection task is between dials: online, stopped, or in a
  // wait that the clock has yet to end.
  bool BetweenDials() {
    {
      std::shared_lock lock(core_->Mu);
      auto h = core_->hosts.find(server_);
      if (h == core_->hosts.end() || h->second->Status == HostOnline || h->second->Status == HostDisconnected) {
        return true;
      }
    }
    std::lock_guard lock(wait_mu_);
    return fake_.Now() < wait_ends_;
  }
  // Fake time moves on in 1 s steps. A dial in progress has the clock wait
  // for it, so its relay, TLS and handshake limits never pass before the
  // real work is done. Each keepalive ping that falls due is written and
  // answered before time goes on (the agent answers in order, so a call made
  // after the ping comes back after its answer), so a loaded machine never
  // misses one and drops the link.
  void Pass(Duration d) {
    for (; d > Duration{0}; d -= 1s) {
      ASSERT_TRUE(Eventually([&] { return BetweenDials(); })) << "a dial did not end";
      fake_.Advance(std::min<Duration>(d, 1s));
      std::shared_ptr<rpc::Client> c;
      {
        std::shared_lock lock(core_->Mu);
        if (auto h = core_->hosts.find(server_); h != core_->hosts.end()) c = h->second->client;
      }
      if (c && Eventually([&] { return c->KeepaliveIdle(); }, 2000ms)) {
        auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
        (void)c->Call(ctx, "test/after-ping");
        cancel();
      }
    }
  }
  // Drops the connection from the desktop's side and waits for a newer one.
  void Reconnect() {
    const int64_t before = Generation();
    core_->Disconnect(server_);
    {
      std::lock_guard lock(wait_mu_);
      wait_ends_ = TimePoint{};  // the new task starts with a dial
    }
    core_->Connect(server_);
    EXPECT_TRUE(Eventually([&] {
      if (!RealTime()) Pass(1s);
      return Generation() > before && Online();
    }, 60000ms));
  }
  std::string key() const { return ThreadKey(server_, kThread); }
  // A copy of the dialogue's state (created when missing).
  CodexWorkspaceState Workspace() {
    std::unique_lock lock(core_->Mu);
    return core_->workspaceLocked(key());
  }
  // The dialogue's snapshot as the state file holds it; null when absent.
  Json Saved() {
    auto doc = ParseJson(ReadFileText(path_));
    if (!doc) return Json();
    const Json* all = ObjAt(*doc, "codexWorkspace");
    if (all == nullptr) return Json();
    auto it = all->find(key());
    return it == all->end() ? Json() : *it;
  }
  bool SavedPending() { return BoolAt(Saved(), "agentMutationPending"); }
  // Every later write of the state file fails (the temporary name is taken).
  void BreakSaves() { std::filesystem::create_directories(path_ + ".tmp"); }
  void MendSaves() { std::filesystem::remove_all(path_ + ".tmp"); }
  size_t Count(std::string_view method) { return Requests(agent(), method); }
  Json LastParams(std::string_view method) { return testing::LastParams(agent(), method); }
  // Waits (real time) until the agent has n requests of method.
  bool Arrived(std::string_view method, size_t n = 1) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
    auto got = agent().WaitMessage(ctx, method, n);
    cancel();
    return got.has_value();
  }
  // A commit of the dialogue with a fresh operation identifier.
  Json Commit() { return Json{{"operationId", WorkspaceOperationID()}, {"message", "Правка корзины"}}; }

  FakeClock fake_;
  std::mutex wait_mu_;
  TimePoint wait_ends_{};  // guarded by wait_mu_
  std::unique_ptr<testpeer::TestPeer> peer_;
  std::unique_ptr<Core> core_;
  std::string server_;
};

// The error text of a gateway call; empty when it succeeded.
inline std::string ErrText(const WorkspaceCall& r) { return r.Err ? r.Err->Message() : std::string(); }

}  // namespace nolt::core::testing
