// The whole loopback peer: the HTTPS relay, its tunnel endpoint and the
// scriptable agent behind it, started and stopped in the right order.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "peer/peer_agent.h"
#include "peer/peer_session.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::testpeer {

class TestRelay;
class TestTunnel;

// The relay and its tunnel endpoint are held apart, so that only the tests
// that reach into them (peer_relay.h, peer_tunnel.h) compile the network
// headers behind them.
class TestPeer {
 public:
  // The agent's delayed replies wait on agent_clock.
  explicit TestPeer(Clock& agent_clock = RealClock());
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  Status Start();
  // Ends the tunnels (stalled ones too), then the relay.
  void Stop();

  // A server known to the relay and to the tunnel endpoint.
  PeerServer AddServer();
  std::string InvitationLink(const PeerServer& server) const;
  // The address the desktop keeps for server.
  cloud::Server ServerOf(const PeerServer& server) const;

  TestRelay& relay() { return *relay_; }
  TestTunnel& tunnel() { return *tunnel_; }
  TestAgent& agent() { return agent_; }

 private:
  std::unique_ptr<TestRelay> relay_;
  std::unique_ptr<TestTunnel> tunnel_;
  TestAgent agent_;
  bool stopped_ = false;
};

}  // namespace nolt::testpeer
