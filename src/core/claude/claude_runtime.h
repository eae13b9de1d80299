// The Claude runtime of one server in the core: its polling task, status,
// published catalogs and session copies. All fields are guarded by Core::Mu;
// the controller guards itself and never changes once set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "core/claude/claude_sessions.h"
#include "core/link/link_connection.h"

namespace nolt::core {

// Polling of a connected runtime.
inline constexpr Duration kClaudeTick = std::chrono::seconds(2);
inline constexpr int kClaudeListEvery = 8;  // ticks between session lists
inline constexpr Duration kClaudeTickTimeout = std::chrono::seconds(15);
inline constexpr Duration kClaudeCallTimeout = std::chrono::seconds(20);
// Reconnects wait 5 s after the first failure, doubling up to 60 s.
inline constexpr Duration kClaudeRetryFirst = std::chrono::seconds(5);
inline constexpr Duration kClaudeRetryMax = std::chrono::seconds(60);

// An agent that refuses the capabilities call as an unknown method has no
// Claude runtime: it is asked again only this much later.
inline constexpr Duration kClaudeAbsentRetry = std::chrono::minutes(10);

// The wait after the n-th failed connection in a row (n >= 1) that ended
// with err.
Duration ClaudeRetryDelay(int attempt, const Error& err);

struct ClaudeRuntime {
  std::shared_ptr<Chan<int>> done;  // closed when the current polling task ended
  std::string ModelError;
  std::string ProjectError;
  std::shared_ptr<ClaudeSessionsController> Controller;
  std::string Status = "disconnected";  // "connecting", "connected", "disconnected"
  std::string Error;
  std::vector<ClaudeModelOption> Models;
  std::vector<std::string> Projects;
  std::vector<ClaudeSession> Sessions;  // copies, by id
  CancelFunc cancel;                    // set while running
  Context run;
  int failures = 0;  // failed connections in a row
};

// Opens the Claude channel of the relay ("/claude" tunnel).
Dialer ClaudeRelayDialer();


}  // namespace nolt::core
