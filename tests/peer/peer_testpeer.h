// The whole loopback peer: the HTTPS relay, its tunnel endpoint and the
// scriptable agent behind it, started and stopped in the right order.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "peer/peer_agent.h"
#include "peer/peer_relay.h"
#include "peer/peer_tunnel.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::testpeer {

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
  std::string InvitationLink(const PeerServer& server) const { return relay_.InvitationLink(server); }
  // The address the desktop keeps for server.
  cloud::Server ServerOf(const PeerServer& server) const;

  TestRelay& relay() { return relay_; }
  TestTunnel& tunnel() { return tunnel_; }
  TestAgent& agent() { return agent_; }

 private:
  TestRelay relay_;
  TestTunnel tunnel_;
  TestAgent agent_;
  bool stopped_ = false;
};

}  // namespace nolt::testpeer
