// A desktop core against the loopback test peer: the peer started with its
// relay trusted, the core opened on a data directory and paired with the peer
// (or started on the pairing it holds), waits for its server to come online,
// and the child desktop's start (support/self_child.h runs this test
// program again as one).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/core_vault.h"
#include "platform/data_protection.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"

namespace nolt::core::testing {

// Starts the peer with the proxy variables cleared and trusts its relay in
// this process.
inline bool StartTrustedPeer(testpeer::TestPeer& peer) {
  testpeer::ClearProxyVariables();
  if (!peer.Start()) return false;
  testpeer::TrustRelayInThisProcess(peer.relay());
  return true;
}

// How OpenDesktop opens the desktop.
struct DesktopOptions {
  Clock* clock = nullptr;              // null: the real clock
  Core::ChangeFn on_change;            // called on each change of the core
  std::shared_ptr<Notifier> notifier;  // null: no notifications
  bool shown = true;                   // false leaves visibility to a real window
  bool started = false;                // started once its window is shown
};

// Opens the desktop of the data directory; null when it did not open.
inline std::unique_ptr<Core> OpenDesktop(const std::string& dir, const DesktopOptions& options) {
  auto opened = Core::Open(options.on_change, options.notifier, OpenOptions{.clock = options.clock, .data_dir = dir});
  EXPECT_TRUE(opened) << opened.error().Message();
  if (!opened) return nullptr;
  if (options.shown) (*opened)->SetWindowVisible(true);
  if (options.started) (*opened)->Start();
  return std::move(*opened);
}

// Opens the desktop of the data directory on clock (null: the real clock)
// with its window shown; null when it did not open.
inline std::unique_ptr<Core> OpenDesktop(const std::string& dir, Clock* clock = nullptr) {
  return OpenDesktop(dir, DesktopOptions{.clock = clock});
}

// Pairs the desktop with the peer's server under name, allowing a minute;
// the id the desktop gave the server, empty when pairing failed.
inline std::string PairWithPeer(Core& core, testpeer::TestPeer& peer, const testpeer::PeerServer& server,
                                std::string_view name = "Стенд") {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  auto paired = core.Pair(ctx, peer.InvitationLink(server), name, nullptr);
  cancel();
  EXPECT_TRUE(paired) << paired.error().Message();
  return paired ? paired->ID : "";
}

// Pairs the desktop with the peer's server and waits, at most a minute, until
// it holds a client for it; the server's id, empty after a failure.
inline std::string PairAndConnect(Core& core, testpeer::TestPeer& peer, const testpeer::PeerServer& server) {
  const std::string id = PairWithPeer(core, peer, server);
  if (id.empty()) return "";
  const bool connected =
      nolt::testing::Eventually([&] { return core.client(id).has_value(); }, std::chrono::seconds(60));
  EXPECT_TRUE(connected) << "no client for server " << id;
  return connected ? id : "";
}

// The number of servers the desktop holds.
inline size_t ServerCount(Core& core) {
  std::shared_lock lock(core.Mu);
  return core.state.Servers.size();
}

// Starts the desktop on the first server of an earlier pairing; its id.
inline std::string StartPaired(Core& core) {
  std::string id;
  {
    std::shared_lock lock(core.Mu);
    id = core.state.Servers.empty() ? "" : core.state.Servers[0].ID;
  }
  core.Start();
  return id;
}

inline bool ServerOnline(Core& core, const std::string& server_id) {
  std::shared_lock lock(core.Mu);
  auto h = core.hosts.find(server_id);
  return h != core.hosts.end() && h->second->Status == HostOnline;
}

// Whether the server is online, waiting at most a minute.
inline bool WaitServerOnline(Core& core, const std::string& server_id) {
  return nolt::testing::Eventually([&] { return ServerOnline(core, server_id); }, std::chrono::seconds(60));
}

// The server's connection generation; 0 when the desktop has no such host.
inline int64_t ServerGeneration(Core& core, const std::string& server_id) {
  std::shared_lock lock(core.Mu);
  auto h = core.hosts.find(server_id);
  return h == core.hosts.end() ? 0 : h->second->Generation;
}

// How many requests of method the agent has received.
inline size_t Requests(testpeer::TestAgent& agent, std::string_view method) {
  size_t n = 0;
  for (const rpc::Message& m : agent.Received()) n += m.Method == method;
  return n;
}

// The params of the last request of method the agent received; null when none.
inline Json LastParams(testpeer::TestAgent& agent, std::string_view method) {
  Json out;
  for (const rpc::Message& m : agent.Received()) {
    if (m.Method != method) continue;
    if (auto p = m.Params.Parse()) out = *p;
  }
  return out;
}

// In a child desktop that a test runs on the data directory its parent
// paired: the vault keyed by the key file beside it, the desktop opened and
// started, and its one server online. Null after a failure.
inline std::unique_ptr<Core> StartPairedChild(const std::string& dir, std::string& server) {
  SetVaultProtection([](const std::string& d) {
    return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(d + "/secrets.key"));
  });
  std::unique_ptr<Core> core = OpenDesktop(dir);
  if (!core) return nullptr;
  EXPECT_EQ(ServerCount(*core), 1u);
  if (ServerCount(*core) != 1) return nullptr;
  server = StartPaired(*core);
  EXPECT_TRUE(WaitServerOnline(*core, server));
  return ServerOnline(*core, server) ? std::move(core) : nullptr;
}

}  // namespace nolt::core::testing
