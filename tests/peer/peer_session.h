// What the relay, its tunnel endpoint and the agent pass between them (a
// server the relay knows, a tunnel whose handshake succeeded) and the trust
// of the relay in this process. Without the network headers, so the agent's
// and the whole peer's headers stay light.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "remote/cloud/cloud_tunnel_stream_fwd.h"

namespace nolt::testpeer {

// One server the relay knows, as its invitation names it.
struct PeerServer {
  std::string server_id;
  std::string public_key;  // the server's Ed25519 key, key form
  std::string seed;        // its seed, for the agent side
  std::string token;
  std::string pair_secret;
};

// One tunnel whose handshake succeeded: what the agent talks over.
struct TunnelSession {
  std::shared_ptr<cloud::TunnelStreamRef> stream;
  std::string server_id;
  std::string device_key;  // the device's public key text
  bool claude = false;
  bool paired_now = false;  // the proof carried the pair secret
};

// What the agent gets for each ready session, on the session's own thread;
// the session ends when it returns.
using SessionHandler = std::function<void(const TunnelSession&)>;

class TestRelay;
// Unsets the proxy variables, so this process dials loopback directly.
void ClearProxyVariables();
// Clears the proxies and trusts only relay's CA in this process.
void TrustRelayInThisProcess(const TestRelay& relay);

}  // namespace nolt::testpeer
