// Wire records of the message protocol: one message, its error member, and the
// transport the client runs over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"

namespace nolt::rpc {

// The code every refusal the desktop sends carries.
inline constexpr int64_t kRejectCode = -32601;
// Reserved for local failures of the connection; never reported as the peer's error.
inline constexpr int64_t kLocalFailureCode = -1;

// The error member of a reply.
struct Error {
  int64_t Code = 0;
  std::string Message;
  RawJson Data;  // empty when absent

  static const JsonFields<Error>& JsonFieldsOf();
};

// One incoming or outgoing message; every member is left out when empty.
struct Message {
  RawJson ID;  // raw bytes as received; empty in notifications
  std::string Method;
  RawJson Params;
  RawJson Result;
  std::optional<rpc::Error> Error;

  static const JsonFields<Message>& JsonFieldsOf();
};

// Reads one incoming message (member names matched without regard to letter
// case, unknown members ignored). Fails when the text is not such an object.
Result<Message> DecodeMessage(std::string_view text);

// The id of a reply as a signed 64-bit integer; null reads as 0. Fails for a
// string, a fraction or anything else.
Result<int64_t> DecodeID(const RawJson& id);

// Wire forms, members in this order.
// {"id":N,"method":...,"params":...}; empty params are written as {}.
std::string EncodeRequest(int64_t id, std::string_view method, const RawJson& params);
// {"method":...,"params":...}; empty params are left out.
std::string EncodeNotification(std::string_view method, const RawJson& params);
// {"id":<id bytes as given>,"result":...}; an empty result is written as null.
// Fails when id is empty.
Result<std::string> EncodeReply(const RawJson& id, const RawJson& result);
// {"error":{"code":-32601,"message":...},"id":<id bytes as given>}. Fails when
// id is empty.
Result<std::string> EncodeReject(const RawJson& id, std::string_view message);

// What the client runs over: whole messages in both directions.
class Transport {
 public:
  virtual ~Transport() = default;
  // Ends the transport; must unblock a pending Read. The client ignores the result.
  virtual Status Close() = 0;
  // Blocks until one whole message has arrived; an error once the transport has ended.
  virtual Result<std::string> Read() = 0;
  // Sends one whole message. Several tasks may call it at once; each message stays whole.
  virtual Status Write(std::string_view message) = 0;
};

}  // namespace nolt::rpc
