// The relay channel to one server: a WebSocket to the relay carrying TLS 1.3
// to the server's agent, pinned to a certificate signed by the server's key,
// with the device's proof; then whole messages as length-prefixed frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/cloud/cloud_tunnel_wire.h"
#include "remote/executor/executor_records.h"
#include "remote/rpc/rpc_message.h"

namespace nolt::cloud {

struct ChannelLink;

// The address of one server.
struct Server {
  std::string Relay;      // "https://" + host with optional port, no path
  std::string ServerID;   // lower-case UUID
  std::string PublicKey;  // the server's long-term Ed25519 key, key form
};

// Reports the progress of a connect: "relay", "invite", "server", "secure", "confirm".
using StepFunc = std::function<void(std::string_view step)>;

// Time limits of a connect, on the clock of the caller's Context. Tests drive
// them with a fake clock or shorten them.
struct ConnectTimeouts {
  Duration total = std::chrono::seconds(60);       // the whole connect
  Duration relay_http = std::chrono::seconds(20);  // the clock synchronisation exchange
  Duration handshake = std::chrono::seconds(15);   // dial and WebSocket upgrade
  Duration certificate = std::chrono::seconds(20);  // certificate frame and the TLS handshake
  Duration challenge = std::chrono::seconds(20);    // challenge, proof and confirm
  Duration piece = std::chrono::seconds(15);        // each WebSocket message written
};

struct ConnectOptions {
  ConnectTimeouts timeouts;
};

inline constexpr std::string_view kStepRelay = "relay";
inline constexpr std::string_view kStepInvite = "invite";
inline constexpr std::string_view kStepServer = "server";
inline constexpr std::string_view kStepSecure = "secure";
inline constexpr std::string_view kStepConfirm = "confirm";

// An open channel: a Transport of whole messages. Read by one task at a time;
// Write from any number of tasks (each frame goes out whole through the
// stream's single write queue); Close from anywhere, at any time.
class Channel : public rpc::Transport {
 public:
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The payload of the next message frame (at most 16 MiB); no time limit.
  Result<std::string> Read() override;
  // One payload as one frame; each WebSocket message of it has its own write
  // deadline. Returns once the frame is queued (see TunnelStream::WriteFrame).
  Status Write(std::string_view message) override;
  // Closes the network connection at once (no WebSocket close message; bytes
  // still queued are dropped): the socket is closed when it returns. Always
  // succeeds; later calls do nothing. The destructor waits (up to
  // kPartingWait) until nothing of the connection is left on the I/O thread
  // that all relay connections share.
  Status Close() override;
  bool closed() const { return closed_.load(); }

  executor::Policy ExecutorPolicy;  // the confirm frame's "policy", as received
  std::string Backend;              // "claude-sdk-v1" on a Claude channel
  int64_t ClaudeProtocol = 0;       // 1 on a Claude channel

  // Counters of the stream underneath, for tests and benchmarks.
  TunnelStreamStats StreamStats();

 private:
  friend Result<std::shared_ptr<Channel>> ConnectChannel(const Context&, const Server&, const Identity&,
                                                         const Invitation*, const StepFunc&, const ConnectOptions&,
                                                         bool);
  explicit Channel(std::unique_ptr<ChannelLink> link);

  std::unique_ptr<ChannelLink> link_;  // the connection's thread and stream
  std::atomic<bool> closed_{false};
  std::once_flag once_;
};

// Opens the ordinary channel. invitation is given only for the first connect
// after pairing; the connect then claims the pairing at the relay first and
// sends its pair secret. The error is the user-facing text of the failed step.
// Every deadline, the channel's own included, runs on ctx's clock, which must
// outlive the channel. Any thread; blocks until the channel is up or failed.
Result<std::shared_ptr<Channel>> Connect(const Context& ctx, const Server& server, const Identity& identity,
                                         const Invitation* invitation, const StepFunc& step = nullptr,
                                         const ConnectOptions& options = {});
// Opens the Claude channel to the same server (tunnel path "/claude", backend
// members in the proof and in the confirm).
Result<std::shared_ptr<Channel>> ConnectClaude(const Context& ctx, const Server& server, const Identity& identity,
                                               const Invitation* invitation, const StepFunc& step = nullptr,
                                               const ConnectOptions& options = {});

// The tunnel path of a device at a server.
std::string TunnelPath(std::string_view server_id, std::string_view device_id, bool claude);

// Checks a certificate frame against the server's key and returns the leaf's
// DER. Errors: "некорректный ответ облачного сервера", "некорректный ключ
// приглашения", "подпись сертификата не совпадает с ключом сервера".
Result<std::string> VerifyCertificate(std::string_view frame, const Server& server);

}  // namespace nolt::cloud
