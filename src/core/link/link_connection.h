// Connection life of a paired server: the dial seam, back-off, the handshake
// record and the small services every server operation of the core uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"

namespace nolt::rpc {
class Client;
class Transport;
}  // namespace nolt::rpc

namespace nolt::cloud {
struct Server;
struct Invitation;
class Identity;
}  // namespace nolt::cloud

namespace nolt::core {

// Back-off after the n-th failed attempt of an outage: 2, 4, 8, 16, 32, then 60 s.
inline constexpr Duration kMaxRetryDelay = std::chrono::seconds(60);
// Pause after a lost connection before dialling again.
inline constexpr Duration kLossPause = std::chrono::seconds(1);
// "initialize" must be answered within this.
inline constexpr Duration kHandshakeTimeout = std::chrono::seconds(15);
// The "lost" toast: at the third failed dial of an outage older than 45 s.
inline constexpr int kLostToastAttempt = 3;
inline constexpr Duration kLostToastAfter = std::chrono::seconds(45);
// The "restored" toast follows outages longer than this.
inline constexpr Duration kRestoredToastAfter = std::chrono::seconds(60);

inline constexpr std::string_view kNoConnection = "нет соединения с сервером";

// Reports one dialling step: "relay", "invite", "server", "secure", "confirm".
using DialStep = std::function<void(std::string_view step)>;
// Opens the relay channel to a server; the invitation is given while the
// pairing claim is not yet confirmed. The error is the failed step's text.
using Dialer = std::function<Result<std::shared_ptr<rpc::Transport>>(
    const Context& ctx, const cloud::Server& server, const cloud::Identity& identity,
    const cloud::Invitation* invitation, const DialStep& step)>;

// The relay channel of the cloud library.
Dialer RelayDialer();

// The current connection of a server (Core::client).
struct HostClient {
  std::shared_ptr<rpc::Client> client;
  int64_t generation = 0;
};

// Delay after the n-th failed attempt (n >= 1): min(2^min(n, 6) s, 60 s).
Duration RetryDelay(int attempt);

// "%d с" below a minute, "%d мин %d с" below an hour, else "%d ч %d мин";
// rounded to the nearest second.
std::string humanDuration(Duration d);

// The params of "initialize": clientInfo (name, title, version) and capabilities.
Json InitializeParams(std::string_view version);

// The program's version string, sent in the handshake. Set once at start-up.
void SetClientVersion(std::string version);
std::string clientVersion();

}  // namespace nolt::core
