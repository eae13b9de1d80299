// Live dialogue model: the value types and limits shared by the event
// dispatch, the live turns, refreshes, history loads, the archive pass and
// the answers to server requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"

namespace nolt::core {

// Events of the agent's streaming output that show a turn's progress.
bool isProgressEvent(std::string_view method);

// The approvals mode of a dialogue as last read ("nolt/approvals/get").
struct DialogueAccessSnapshot {
  std::string Mode;  // "ask", "auto" or "full"
  bool FullAccessSupported = false;
  int64_t ExpiresAt = 0;  // Unix seconds
  int64_t TTLSeconds = 0;
  bool Legacy = false;     // the agent only knows on and off
  int64_t Generation = 0;  // connection generation of the read
};

// The approvals reply of "nolt/approvals/get" and "nolt/approvals/set",
// checked member by member; Generation is left 0.
Result<DialogueAccessSnapshot> parseDialogueAccess(const RawJson& raw);
// The error DialogueAccess gives when the agent lacks the approvals methods.
inline constexpr std::string_view kAccessUnsupported = "для этого действия обновите агент Nolt до 0.4.10 или новее";

// The user's own last message in a dialogue (FindLastOwnMessage).
struct OwnMessage {
  std::string TurnID;  // empty: the dialogue has no message of the user
  Json Item;
};

class ThreadData;

// The status type of a dialogue object: "status" -> "type", "notLoaded"
// when missing, not a text or empty.
std::string threadStatusType(const Json& data);
std::string threadStatusType(const ThreadData& data);

}  // namespace nolt::core

namespace nolt {
class Error;
}

namespace nolt::core {

struct Request;

// The digest that identifies one answer to a request (the answer guards).
std::string panelAnswerIdentity(const Request& request);
// Whether the agent refused a question's answer outright (code -32046 with
// data {"delivery": "rejected"}).
bool questionAnswerRejected(const Error& err);

}  // namespace nolt::core
