// Moving a dialogue between the Codex and the Claude runtime: the chain
// records the agent keeps, the client of its handoff methods with the strict
// checks of every reply, and the records the core saves (the learned chains
// and the switch attempts whose outcome is not known yet).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/json/json_strict.h"
#include "core/claude/claude_sessions.h"

namespace nolt::core {

inline constexpr std::string_view kHandoffCodex = "codex";
inline constexpr std::string_view kHandoffClaude = "claude-sdk";
// Error codes of the handoff checks.
inline constexpr std::string_view kInvalidRequest = "invalid_runtime_handoff_request";
inline constexpr std::string_view kInvalidResult = "invalid_runtime_handoff_result";

struct RuntimeHandoffRef {
  std::string Runtime;  // "codex" or "claude-sdk"
  std::string ID;
  bool valid() const;
  // The dialogue key of this reference on a server.
  std::string DialogueKey(std::string_view server_id) const;
  static const JsonFields<RuntimeHandoffRef>& JsonFieldsOf();
  friend bool operator==(const RuntimeHandoffRef&, const RuntimeHandoffRef&) = default;
};

struct RuntimeHandoffSegment {
  RuntimeHandoffRef Ref;
  std::string OperationID;  // empty for the first segment
  static const JsonFields<RuntimeHandoffSegment>& JsonFieldsOf();
  friend bool operator==(const RuntimeHandoffSegment&, const RuntimeHandoffSegment&) = default;
};

struct RuntimeHandoffLink {
  RuntimeHandoffRef Anchor;
  std::vector<RuntimeHandoffSegment> Segments;  // oldest first; the last is active
  static const JsonFields<RuntimeHandoffLink>& JsonFieldsOf();
  friend bool operator==(const RuntimeHandoffLink&, const RuntimeHandoffLink&) = default;
};

// One switch attempt; the zero value stands for none.
class RuntimeHandoffSwitch {
 public:
  const std::string& Model() const { return model_; }
  const std::string& OperationID() const { return operationId_; }
  const RuntimeHandoffRef& Source() const { return source_; }
  bool empty() const { return operationId_.empty(); }
  bool valid() const;

 private:
  friend Result<RuntimeHandoffSwitch> PrepareRuntimeHandoffSwitch(const RuntimeHandoffRef& source,
                                                                   const std::string& model,
                                                                   const std::string& operation_id);
  friend struct RuntimeHandoffPending;
  RuntimeHandoffRef source_;
  std::string model_;
  std::string operationId_;
};

struct RuntimeHandoffAlias {
  std::string Server;
  RuntimeHandoffRef Anchor;
  RuntimeHandoffRef Active;
  int64_t Count = 0;
  static const JsonFields<RuntimeHandoffAlias>& JsonFieldsOf();
  friend bool operator==(const RuntimeHandoffAlias&, const RuntimeHandoffAlias&) = default;
};

struct RuntimeHandoffPending {
  std::string Server;
  RuntimeHandoffRef Source;
  std::string Model;
  std::string OperationID;
  std::string Effort;
  // The attempt it saves, or "invalid_runtime_handoff_request".
  Result<RuntimeHandoffSwitch> Attempt() const;
  static const JsonFields<RuntimeHandoffPending>& JsonFieldsOf();
  friend bool operator==(const RuntimeHandoffPending&, const RuntimeHandoffPending&) = default;
};

// 0: nothing moved; 1: the target holds the source's text; 2: the source
// draft stays with the earlier segment.
using RuntimeHandoffDraftResult = uint8_t;

// An operation identifier: 1 to 128 of [A-Za-z0-9._-].
bool validHandoffOperationID(std::string_view id);
// A new attempt (empty id) or a retry of the given one.
Result<RuntimeHandoffSwitch> PrepareRuntimeHandoffSwitch(const RuntimeHandoffRef& source, const std::string& model,
                                                         const std::string& operation_id);
// Whether the chain confirms the attempt (two or more segments, the last made by it).
bool ConfirmsAttempt(const RuntimeHandoffLink& link, const RuntimeHandoffSwitch& attempt);
// The strict decoding and chain checks of a switch or resolve reply.
Result<RuntimeHandoffLink> DecodeRuntimeHandoffLink(std::string_view raw);
// The reference of a dialogue key: a Claude key gives "claude-sdk", any
// other "codex".
RuntimeHandoffRef RuntimeHandoffRefOf(std::string_view key);

// The client of the agent's handoff methods over one connection it does not own.
class RuntimeHandoffClient {
 public:
  explicit RuntimeHandoffClient(std::shared_ptr<AgentConnection> conn) : conn_(std::move(conn)) {}
  Result<RuntimeHandoffLink> Switch(const Context& ctx, const RuntimeHandoffSwitch& request);
  Result<RuntimeHandoffLink> Resolve(const Context& ctx, const RuntimeHandoffRef& ref);
  Result<std::vector<ClaudeHandoffMessage>> RuntimeHandoffHistory(const Context& ctx, const RuntimeHandoffRef& ref);

 private:
  Result<RuntimeHandoffLink> call(const Context& ctx, std::string_view method, const Json& params);
  std::shared_ptr<AgentConnection> conn_;
};

}  // namespace nolt::core
