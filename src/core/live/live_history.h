// History loading: the helpers shared with other core operations (calls that
// retry while a dialogue's record is still empty, the tests of error replies,
// the timeline read) and the running-turn lookup of the conversation view.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"

namespace nolt::rpc {
class Client;
}

namespace nolt::core {

// Turns listed per timeline read, and items per page (newest first).
inline constexpr int kTimelineTurns = 60;
inline constexpr int kTimelineItemPage = 12;
// The item walk stops at this many items or this approximate size.
inline constexpr size_t kHistoryMaxItems = 400;
inline constexpr int64_t kHistoryMaxBytes = 48 * 1024 * 1024;
inline constexpr Duration kHistoryCallTimeout = std::chrono::seconds(45);
inline constexpr Duration kItemPageTimeout = std::chrono::seconds(60);
// Calls made while the record is still empty, in all, and the first wait.
inline constexpr int kEmptyRolloutCalls = 5;
inline constexpr Duration kEmptyRolloutFirstWait = std::chrono::milliseconds(100);

// Shown wherever a method the server lacks ends an action.
inline constexpr std::string_view kUpdateAgentText = "агент Nolt или Codex на сервере устарел: обновите агент";

// err as the update text (the peer's error kept as its cause) when it says
// the server lacks the method or variant; otherwise err itself.
Error updateWhenUnsupported(const Error& err);
// The dialogue's stored record is still empty (an error reply only).
bool emptySessionMetadata(const Error& err);
// The dialogue has no stored history yet (an error reply only; never one
// that says the server lacks the method).
bool unmaterializedHistory(const Error& err);
// Approximate size in bytes of a JSON value.
int64_t approxSize(const Json& v);

// A call that is made again, 100, 200, 400 and 800 ms apart, while it fails
// because the dialogue's record is still empty. Returns the last result.
Result<RawJson> callHistory(rpc::Client& c, std::string_view method, const Json& params, Duration timeout);
// callHistory with 45 s; a "thread/resume" the server lacks becomes a
// "thread/read" with its turns.
Result<RawJson> callLegacyHistory(rpc::Client& c, std::string_view method, const Json& params);

// The dialogue's recent turns with their items, oldest first; nullopt when
// the server lacks the timeline methods. has_older (optional) tells whether
// older items were left on the server.
Result<std::optional<std::vector<Json>>> readTimeline(rpc::Client& c, const std::string& thread_id,
                                                      bool* has_older);

// The identifier of the dialogue's running turn on the server; empty when the
// dialogue is not active or no turn runs.
Result<std::string> activeThreadTurn(rpc::Client& c, const std::string& thread_id);

}  // namespace nolt::core
