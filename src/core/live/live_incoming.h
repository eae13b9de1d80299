// Arrival times of agent messages, kept in "incomingMessageTimes" so the
// dialogue view can show when each answer came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace nolt::core {

// The key of one agent message: the JSON text of [dialogue key, item id].
std::string incomingMessageKey(std::string_view dialogue_key, std::string_view item_id);
// The same key written into out (its room reused: no allocation once grown).
void incomingMessageKey(std::string& out, std::string_view dialogue_key, std::string_view item_id);
// The item's own time in Unix seconds from "createdAt", else "timestamp"
// (seconds or milliseconds, or an RFC 3339 text), else "startedAtMs", else
// "completedAtMs" (milliseconds); 0 when none gives one.
int64_t incomingItemTime(const Json& item);

}  // namespace nolt::core
