// The client of one server's Claude runtime on the agent: its own connection,
// the capabilities, the model and project catalogs, the session list and the
// sequenced reads of each session, and the session actions (claude_actions.cpp)
// that carry an operation id and are answered with a receipt. Replies are
// applied only while they are fresh: the connection generation, the catalog
// serials, the per-session observation serials, sequences, epochs and catalog
// revisions decide. The controller's lock is never held during a call, and the
// change callback runs after it has been released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"

namespace nolt::rpc {
class Client;
}

namespace nolt::core {

// Events held per session; older ones are dropped and the gap is marked.
inline constexpr size_t kClaudeMaxEvents = 2048;
// Open (unsettled) actions one controller holds at most.
inline constexpr size_t kClaudeMaxActions = 2048;

// What a handoff or Claude call goes through: one request, its raw result.
class AgentConnection {
 public:
  virtual ~AgentConnection() = default;
  virtual Result<RawJson> Call(const Context& ctx, std::string_view method, const RawJson& params) = 0;
};

// The connection to a server's Claude runtime.
class ClaudeConnection : public AgentConnection {
 public:
  virtual void Close() = 0;
};

// A message client as either connection.
class ClientConnection : public ClaudeConnection {
 public:
  explicit ClientConnection(std::shared_ptr<rpc::Client> client) : client_(std::move(client)) {}
  Result<RawJson> Call(const Context& ctx, std::string_view method, const RawJson& params) override;
  void Close() override;
  const std::shared_ptr<rpc::Client>& client() const { return client_; }

 private:
  std::shared_ptr<rpc::Client> client_;
};

using ClaudeConnectionFactory = std::function<Result<std::shared_ptr<ClaudeConnection>>(const Context& ctx)>;

struct ClaudeCapabilities {
  int64_t HandoffInput = 0;
  int64_t ProjectSelection = 0;
  int64_t ModelSelection = 0;
  int64_t Schema = 0;
  bool Configured = false;
  std::string Status;
  std::string Executor;
  std::string SDKVersion;
};

struct ClaudeModelOption {
  std::string Model;
  std::string DisplayName;
  bool IsDefault = false;
  friend bool operator==(const ClaudeModelOption&, const ClaudeModelOption&) = default;
};

struct ClaudeEvent {
  uint64_t Sequence = 0;
  std::string At;
  std::string RunID;
  std::string Type;
  RawJson Data;  // exactly as received
};

struct ClaudeRequest {
  std::string RequestID;
  std::string RunID;
  int64_t Epoch = 0;
  std::string Kind;  // "tool" or "question"
  std::string Tool;
  RawJson Input;  // exactly as received, so shown numbers keep their digits
  std::string InputDigest;
};

struct ClaudeCommand {
  std::string Name;
  std::string Description;
  std::string ArgumentHint;
  std::vector<std::string> Aliases;
  bool Builtin = false;
  bool Available = false;
  std::string Reason;
};

// One Claude session: the agent's members, then what is kept only here.
struct ClaudeSession {
  std::string Model;
  std::string ID;
  std::string Cwd;
  std::string Title;
  std::string Status;  // agent's; "disconnected" and "unknown" are local
  int64_t Epoch = 0;
  std::string SDKSessionID;
  std::string SDKVersion;
  std::string CLIVersion;
  uint64_t Sequence = 0;
  int64_t CatalogRevision = 0;
  bool HandoffInput = false;
  std::vector<ClaudeCommand> Commands;
  std::string ActiveRunID;
  int64_t HistoryTurns = 0;
  std::string Error;

  std::vector<ClaudeEvent> Events;  // oldest first, at most kClaudeMaxEvents
  std::vector<ClaudeRequest> Pending;
  uint64_t NextSequence = 0;
  bool Gap = false;
  // Why the last list or read of this session was refused; empty after one
  // that was applied. Kept here so one bad session leaves the others alone.
  std::string ReadError;
};

// What an action is bound to.
struct ClaudeScope {
  uint64_t Generation = 0;
  std::string SessionID;  // empty for a create
  std::string Cwd;
  int64_t Epoch = 0;
  int64_t CatalogRevision = 0;
  std::function<bool()> Current;  // may be empty
};

struct ClaudeReceipt {
  std::string OperationID;
  std::string SessionID;
  std::string RunID;
  std::string Status;
};

struct ClaudeHandoffMessage {
  std::string Role;  // "user" or "assistant"
  std::string Text;
  friend bool operator==(const ClaudeHandoffMessage&, const ClaudeHandoffMessage&) = default;
};

class ClaudeSessionsController;

// One prepared session action. Its flags are read and written under the
// owner's lock.
class ClaudeAction {
 public:
  const std::string& ID() const { return id_; }
  const std::string& Method() const { return method_; }
  const std::string& Payload() const { return payload_; }
  bool Dispatched() const;
  bool Confirmed() const;
  std::optional<ClaudeSession> ResultSession() const;

 private:
  friend class ClaudeSessionsController;
  ClaudeSessionsController* owner_ = nullptr;
  std::string id_;
  std::string method_;
  std::string payload_;
  ClaudeScope scope_;
  bool dispatched_ = false;
  bool inFlight_ = false;
  bool confirmed_ = false;
  bool registered_ = false;  // counted in the owner's actions
  std::optional<ClaudeReceipt> receipt_;
  std::optional<ClaudeSession> resultSession_;
};

// The checks of a Claude model or display text.
bool validClaudeModelText(std::string_view text);
// Whether a handoff history fits a Claude turn's input.
bool validClaudeHandoff(const std::vector<ClaudeHandoffMessage>& messages);
// 32 lowercase hexadecimal digits of 16 random bytes.
std::string claudeOperationID();
// Whether a failure of a list or read means that the connection is gone
// (transport, time-out, the connection replaced) rather than a bad reply.
bool claudeConnectionLost(const Error& e);

class ClaudeSessionsController {
 public:
  ClaudeSessionsController(ClaudeConnectionFactory factory, std::function<void()> on_change);
  ~ClaudeSessionsController();
  ClaudeSessionsController(const ClaudeSessionsController&) = delete;
  ClaudeSessionsController& operator=(const ClaudeSessionsController&) = delete;

  // Connection and catalogs. None may be called with the core's lock held.
  // ctx bounds the whole connect; the capabilities call has its own limit.
  Status Connect(const Context& ctx);
  void Close();
  Status LoadModels(const Context& ctx);
  Status LoadProjects(const Context& ctx);
  // A refused listed session keeps its error (ReadError) and the others are
  // merged; only a refused reply as a whole, or the call's failure, is an error.
  Status List(const Context& ctx);
  Status Read(const Context& ctx, const std::string& session_id);

  std::vector<ClaudeModelOption> Models();
  std::vector<std::string> Projects();
  std::vector<ClaudeSession> Sessions();
  std::optional<ClaudeCapabilities> Capabilities();
  Result<ClaudeScope> Capture(const std::string& session_id, std::function<bool()> current);
  // The current connection and generation, else "claude_disconnected".
  Result<std::pair<std::shared_ptr<ClaudeConnection>, uint64_t>> channel();
  uint64_t Generation();

  // Session actions (claude_actions.cpp).
  Result<std::shared_ptr<ClaudeAction>> PrepareCreateWithModel(const std::string& folder, const std::string& model,
                                                               std::function<bool()> guard);
  Result<std::shared_ptr<ClaudeAction>> PrepareResume(const ClaudeScope& scope);
  Result<std::shared_ptr<ClaudeAction>> PrepareTurn(const ClaudeScope& scope,
                                                    const std::optional<std::vector<ClaudeHandoffMessage>>& handoff,
                                                    const std::string& text, const std::string& command,
                                                    bool literal, bool compact_confirmed);
  Result<std::shared_ptr<ClaudeAction>> PrepareCancel(const ClaudeScope& scope, const std::string& run_id);
  Result<std::shared_ptr<ClaudeAction>> PrepareToolAnswer(const ClaudeScope& scope, const ClaudeRequest& request,
                                                          bool allow);
  Result<std::shared_ptr<ClaudeAction>> PrepareQuestionAnswer(const ClaudeScope& scope, const ClaudeRequest& request,
                                                              const std::map<std::string, std::string>& answers);
  Status RebindRetry(const std::shared_ptr<ClaudeAction>& action, std::function<bool()> guard);
  // Sends the action (or checks its open outcome). Only a receipt "accepted"
  // (or the session of a create or resume) settles it as done; any other
  // final status comes back as the receipt with the error
  // "claude_action_not_accepted".
  Result<std::optional<ClaudeReceipt>> Execute(const Context& ctx, const std::shared_ptr<ClaudeAction>& action);
  // Drops an action the caller no longer keeps (never dispatched, or whose
  // open outcome the user gave up on); frees its place in the count.
  void Release(const std::shared_ptr<ClaudeAction>& action);
  // The user accepts that a create's outcome in folder stays unknown: other
  // creates there are allowed again.
  void ForgetUncertainCreate(const std::string& folder);
  // Counts for tests and the interface.
  size_t OpenActions();
  bool CreateUncertain(const std::string& folder);

 private:
  friend class ClaudeAction;
  friend struct ClaudeControllerTestPeer;
  Result<std::shared_ptr<ClaudeAction>> action(const ClaudeScope& scope, std::string_view operation, Json params);
  Result<std::shared_ptr<ClaudeAction>> prepareAnswer(const ClaudeScope& scope, const ClaudeRequest& request,
                                                      Json params);
  Status readOnce(const Context& ctx, const std::string& session_id, bool& restarted);
  Status scopeLocked(const ClaudeScope& scope) const;
  Status modelSelectionLocked(const std::string& model) const;
  Status validateActionLocked(const ClaudeAction& action, const Json& params) const;
  void settleLocked(ClaudeAction& action);
  void markUnknownLocked(const std::string& session_id);
  void changed();

  const ClaudeConnectionFactory factory_;
  const std::function<void()> onChange_;

  mutable std::mutex mu_;
  std::shared_ptr<ClaudeConnection> connection_;
  uint64_t generation_ = 0;
  std::optional<ClaudeCapabilities> capabilities_;
  uint64_t projectSerial_ = 0;
  std::vector<std::string> projects_;
  std::vector<ClaudeModelOption> models_;
  uint64_t modelSerial_ = 0;
  std::map<std::string, ClaudeSession> sessions_;
  size_t actions_ = 0;  // open actions
  std::map<std::string, bool> busy_;
  uint64_t serial_ = 0;
  std::map<std::string, uint64_t> observed_;
  std::map<std::string, std::string> uncertainCreates_;
};

// Decoders of the agent's records (loose where the agent may omit members).
ClaudeSession decodeClaudeSession(const Json& v);
// The raw bytes of arr[i][member] for every element of the array member of a
// reply object (empty where absent).
std::vector<RawJson> rawMembers(std::string_view reply, std::string_view array, std::string_view member);

}  // namespace nolt::core
