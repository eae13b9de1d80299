// Live turn model: merges of turns, items and streamed deltas into a
// dialogue's history, and the small helpers the event road shares. Turns and
// items are JSON objects as the server sent them; members not named here
// pass through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"
#include "core/core_keys.h"
#include "core/core_model.h"

namespace nolt::core {

// Characters of the agent's last answer shown in a toast.
inline constexpr size_t kToastTextRunes = 140;

// Adds one to the history's revision for an event: the live index stays
// current through the event's own changes (every other writer of the turns
// moves the revision past it, and the index is rebuilt).
void advanceRevision(History& history);
// Merges a turn object into the history (replacing the turn of the same
// "id", keeping live items when the new one carries none).
void upsertTurn(History& history, const Json& turn);
// Applies "item/started" or "item/completed"; now_ms stamps an item first
// seen without a start time. Constant time (amortised) through the index.
void upsertItem(History& history, std::string_view method, const Json& params, int64_t now_ms);
// Applies "item/agentMessage/delta" or "item/commandExecution/outputDelta"
// through the index. An item keeps at most 4 MiB of streamed text and a
// dialogue's live items 64 MiB together; the rest is dropped after a note.
void appendDelta(History& history, std::string_view method, const Json& params);
// Sets the dialogue's status from "turn/started" or "turn/completed".
void noteTurnStatus(Thread& thread, History& history, std::string_view method, TimePoint now);
// A turn read from the server merged with the live copy of it.
Json mergeLiveTurn(const Json& server_turn, const Json& live_turn);
// The agent's last answer, trimmed and cut to 140 characters with "…".
std::string lastAgentText(const History& history);
// Whether raw holds exactly the compact JSON of value.
bool rawEq(const RawJson& raw, const Json* value);
// Folds user-message items with the same "clientId" into the first one.
std::vector<Json> reconcileUserMessages(std::vector<Json> items);

// Unix time of t in seconds and milliseconds.
int64_t unixSeconds(TimePoint t);
int64_t unixMillis(TimePoint t);

}  // namespace nolt::core
