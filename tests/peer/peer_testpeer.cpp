/*
 * Builds the relay, then the tunnel endpoint on top of it, and stops them in reverse, because the
 * tunnel's Stop still calls the relay to clear its upgrade handler.
 */
#include "peer/peer_testpeer.h"

#include "peer/peer_relay.h"
#include "peer/peer_tunnel.h"

namespace nolt::testpeer {

TestPeer::TestPeer(Clock& agent_clock)
    : relay_(std::make_unique<TestRelay>()), tunnel_(std::make_unique<TestTunnel>(*relay_)), agent_(agent_clock) {
  agent_.Attach(*tunnel_);
}

TestPeer::~TestPeer() { Stop(); }

Status TestPeer::Start() { return relay_->Start(); }

void TestPeer::Stop() {
  // The destructor calls Stop again after an explicit one, so the second call does nothing.
  if (stopped_) return;
  stopped_ = true;
  tunnel_->Stop();
  relay_->Stop();
}

PeerServer TestPeer::AddServer() {
  PeerServer s = relay_->AddServer();
  tunnel_->AddServer(s);
  return s;
}

std::string TestPeer::InvitationLink(const PeerServer& server) const { return relay_->InvitationLink(server); }

cloud::Server TestPeer::ServerOf(const PeerServer& server) const {
  return cloud::Server{relay_->Origin(), server.server_id, server.public_key};
}

}  // namespace nolt::testpeer
