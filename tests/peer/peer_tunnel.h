// The relay's tunnel endpoint and the server side of the tunnel handshake: the
// certificate frame signed by the server's key, TLS 1.3 with ALPN inside the
// WebSocket byte stream, the challenge, the check of the device's proof and
// pair secret, and the confirm frame. Ready sessions go to the agent.
//
// Faults on demand cover every step, so a test can make each one fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/context.h"
#include "base/error.h"
#include "peer/peer_relay.h"
#include "peer/peer_session.h"
#include "remote/cloud/cloud_tunnel_stream.h"

namespace nolt::testpeer {

// The agent's TLS leaf: an Ed25519 key and a certificate issued and signed by
// the server's long-term key. target_size pads the DER to exactly that many
// bytes (0: no padding).
struct AgentCertificate {
  std::string der;
  std::string key_seed;  // the leaf's Ed25519 seed
};
Result<AgentCertificate> MakeAgentCertificate(std::string_view server_seed_text, size_t target_size = 0);

// A certificate frame for der, signed with the server's seed (key form).
std::string CertificateFrameFor(std::string_view server_id, std::string_view server_seed_text, std::string_view der,
                                int64_t version = 2);

// JSON text padded with blanks before its closing brace to exactly size bytes
// (returned unchanged when it is already as long).
std::string PadJson(std::string json, size_t size);

// What a tunnel session does wrong, step by step. Everything off by default.
struct TunnelFaults {
  int refuse_upgrade = 0;                // answer the upgrade with this HTTP status
  bool stall_upgrade = false;            // never answer the upgrade
  bool stall_certificate = false;        // accept, then send nothing
  bool text_message = false;             // a text WebSocket message in place of the certificate frame
  std::optional<std::string> certificate_frame;  // sent in place of the signed frame
  size_t certificate_frame_size = 0;     // pad the signed frame to this size
  bool bad_certificate_signature = false;
  bool wrong_pin = false;                // TLS runs with another certificate than the frame's
  size_t certificate_size = 0;           // pad the leaf's DER to this size
  bool stall_tls = false;                // never answer the ClientHello
  bool no_alpn = false;                  // choose no ALPN protocol
  bool stall_challenge = false;
  std::optional<std::string> challenge_frame;  // sent in place of the challenge
  size_t challenge_frame_size = 0;       // pad the challenge frame to this size
  bool stall_confirm = false;
  std::optional<std::string> confirm_frame;  // sent in place of the confirm
};

// Counts of what the endpoint saw.
struct TunnelCounts {
  int upgrades = 0;
  int refused = 0;
  int ready = 0;
  int failed_proofs = 0;
};

class TestTunnel {
 public:
  // Plugs itself into relay as its upgrade handler. Relay time for the
  // bearer check is the relay's own clock (NowFn given here, as set there).
  explicit TestTunnel(TestRelay& relay);
  ~TestTunnel();
  TestTunnel(const TestTunnel&) = delete;
  TestTunnel& operator=(const TestTunnel&) = delete;

  // Ends every session (stalls included) and waits until their threads let go.
  // Call before the relay stops.
  void Stop();

  // Any thread.
  // A server the endpoint serves (its seed signs the certificate frame).
  void AddServer(const PeerServer& server);
  void SetFaults(const TunnelFaults& faults);
  void SetHandler(SessionHandler handler);
  void SetNow(TestRelay::NowFn now);
  // The origin that bearer tokens must name; the relay's own by default.
  void SetOrigin(std::string origin);
  // Executor policy sent in the confirm frame (raw JSON), empty for none.
  void SetPolicy(std::string policy_json);
  // A device that may connect without claiming first, already paired with the agent.
  void AllowDevice(const std::string& server_id, const std::string& device_key);
  TunnelCounts Counts();
  // The last reason a session failed, for test diagnostics.
  std::string LastFailure();
  // Blocks until n sessions have reached a stall (or ctx ends).
  Status WaitStalls(const Context& ctx, int n);

 private:
  void OnUpgrade(TlsStream& stream, HttpRequest& req);
  void RunSession(std::unique_ptr<cloud::WsStreamRef> ws, const PeerServer& server, const std::string& device_key,
                  bool claude, const TunnelFaults& faults);
  // Blocks until Stop (or until the stream breaks under it).
  void Stall(const std::shared_ptr<cloud::TunnelStreamRef>& stream);
  void Failed(std::string why);
  boost::asio::any_io_executor Runner(TlsStream& stream);

  TestRelay& relay_;
  JtiLedger ledger_;
  Context stop_ctx_;
  CancelFunc stop_;

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  TunnelFaults faults_;
  SessionHandler handler_;
  TestRelay::NowFn now_;
  std::string origin_;
  std::string policy_;
  std::map<std::string, PeerServer> servers_;
  std::set<std::pair<std::string, std::string>> allowed_;  // server id, device key
  std::set<std::pair<std::string, std::string>> paired_;   // paired with the agent
  TunnelCounts counts_;
  std::string last_failure_;
  int stalls_ = 0;
  int active_ = 0;  // sessions inside OnUpgrade
  bool stopped_ = false;
  std::vector<std::weak_ptr<cloud::TunnelStreamRef>> streams_;
  // The relay's context, run by one thread of ours for the tunnels' asynchronous I/O.
  boost::asio::io_context* io_ = nullptr;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread runner_;
};

}  // namespace nolt::testpeer
