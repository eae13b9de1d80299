// A scriptable agent behind the test tunnel: a handler per method, defaults
// for the handshake and the keepalive, notifications and agent requests on
// demand, and faults on demand (no reply, an error code, -32601, a dropped
// connection, a stalled stream). A reply that must come late is held by its
// handler until the test lets it go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "peer/peer_dialect.h"
#include "peer/peer_session.h"
#include "remote/rpc/rpc_message.h"

namespace nolt::testpeer {

inline constexpr int64_t kMethodNotFound = -32601;

// What the agent does with one request.
struct AgentReply {
  enum class Kind { kResult, kError, kNoReply, kDrop, kStall };
  Kind kind = Kind::kResult;
  RawJson result;  // kResult; empty is written as null
  // kResult: result is the writer's own text (compact, escaped as it
  // escapes), sent as it is instead of compacted again.
  bool written = false;
  int64_t code = 0;  // kError
  std::string message;

  static AgentReply Result(const Json& v) { return Of(Kind::kResult, RawJson::Of(v)); }
  // A result as JsonWriter or WriteJson wrote it.
  static AgentReply Written(std::string text) {
    AgentReply r = Of(Kind::kResult, RawJson::FromValid(std::move(text)));
    r.written = true;
    return r;
  }
  static AgentReply Error(int64_t code, std::string message) {
    AgentReply r;
    r.kind = Kind::kError;
    r.code = code;
    r.message = std::move(message);
    return r;
  }
  static AgentReply NotFound() { return Error(kMethodNotFound, "method not found"); }
  static AgentReply NoReply() { return Of(Kind::kNoReply); }
  // Closes the connection at once instead of answering.
  static AgentReply Drop() { return Of(Kind::kDrop); }
  // Stops reading the stream (and answers nothing) until the session ends.
  static AgentReply Stall() { return Of(Kind::kStall); }
  static AgentReply Of(Kind kind, RawJson result = {}) {
    AgentReply r;
    r.kind = kind;
    r.result = std::move(result);
    return r;
  }
};

using MethodHandler = std::function<AgentReply(const rpc::Message& request)>;

class TestAgent;
class TestTunnel;

// One live connection of the agent. Any thread.
class AgentSession : public std::enable_shared_from_this<AgentSession> {
 public:
  AgentSession(TestAgent& agent, TunnelSession tunnel);

  // What the handshake established; the stream member is cleared here (the
  // session holds it until it ends).
  const TunnelSession& tunnel() const { return tunnel_; }

  // A notification to the desktop.
  Status Notify(std::string_view method, const Json& params);
  // A request to the desktop; waits for its reply (or the end of ctx or of the session).
  Result<rpc::Message> Request(const Context& ctx, std::string_view method, const Json& params);
  // The same with the text id as the request's id: the agent's requests for
  // the user's PC carry text ids, which its "nolt/local/cancel" names.
  Result<rpc::Message> RequestAs(const Context& ctx, const std::string& id, std::string_view method,
                                 const Json& params);
  // One payload as one frame (any bytes, valid JSON or not).
  Status SendFrame(std::string_view payload);
  // Raw bytes on the TLS stream: a frame header claiming any length, say.
  Status SendBytes(std::string_view bytes);
  // A text WebSocket message.
  Status SendText(std::string_view text);
  // Closes the connection at once.
  void Drop();
  // Stops reading after the frame being waited for, if any; the desktop's
  // writes back up once the buffers are full.
  void Stall();
  bool ended();

 private:
  friend class TestAgent;
  void Serve();
  void Answer(const rpc::Message& request, const AgentReply& reply);
  Status WriteReply(const RawJson& id, const AgentReply& reply);
  void End();
  Result<rpc::Message> Call(const Context& ctx, const Json& id, std::string_view method, const Json& params);
  // The stream while the session runs, else null.
  std::shared_ptr<cloud::TunnelStreamRef> stream();

  TestAgent& agent_;
  TunnelSession tunnel_;
  std::mutex mu_;
  std::shared_ptr<cloud::TunnelStreamRef> stream_;  // dropped at the end, so the tunnel can let go
  std::condition_variable cv_;
  bool stalled_ = false;
  bool ended_ = false;
  int64_t next_id_ = 1000;
  // By the id's JSON text.
  std::map<std::string, std::shared_ptr<std::optional<rpc::Message>>> pending_;
};

class TestAgent {
 public:
  // Delayed replies wait on clock.
  explicit TestAgent(Clock& clock = RealClock());
  ~TestAgent();

  // Wires the agent into tunnel as its session handler.
  void Attach(TestTunnel& tunnel);

  // Any thread. Replaces the handler of method; unknown methods get -32601.
  void Handle(std::string method, MethodHandler handler);
  void HandleResult(std::string method, const Json& result);
  void HandleReply(std::string method, AgentReply reply);
  // The handler of method, or null: lets a later install wrap an earlier one.
  MethodHandler Handler(std::string_view method);
  // Any thread. Which methods are answered; the others are refused as the
  // dialect's agent refuses them, whatever handlers are installed.
  void SetDialect(Dialect dialect);

  // Waits until the nth session (1-based) has started; nullptr when ctx ends first.
  std::shared_ptr<AgentSession> WaitSession(const Context& ctx, size_t n = 1);
  // The newest live session of a desktop's Codex tunnel, or null. A desktop
  // also opens its Claude tunnel (which takes no Codex calls), either one may
  // come first, and it connects again after a loss: take the session when it
  // is needed rather than holding the first one.
  std::shared_ptr<AgentSession> CodexSession();
  // Waits until there is one; nullptr when ctx ends first.
  std::shared_ptr<AgentSession> WaitCodexSession(const Context& ctx);
  // Waits until n messages with method have arrived in all; returns the last.
  Result<rpc::Message> WaitMessage(const Context& ctx, std::string_view method, size_t n = 1);
  // Every request and notification received, in order.
  std::vector<rpc::Message> Received();
  size_t Sessions();
  // Sessions whose Serve is still running.
  size_t LiveSessions();
  // A notification to every session that has not ended.
  void NotifyAll(std::string_view method, const Json& params);

  Clock& clock() { return clock_; }

 private:
  friend class AgentSession;
  void Serve(const TunnelSession& tunnel);
  std::optional<AgentReply> ReplyFor(const rpc::Message& request);
  void Record(const rpc::Message& m);

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, MethodHandler, std::less<>> handlers_;
  Dialect dialect_ = Dialect::kNolt;
  std::vector<std::shared_ptr<AgentSession>> sessions_;
  std::vector<rpc::Message> received_;
  size_t live_ = 0;
};

// A request's params when they are an object, else an empty object.
Json ParamsOf(const rpc::Message& request);
// Seconds since the Unix epoch.
int64_t UnixNow();

// The agent's answer to "initialize" and to "nolt/system/load" by default.
Json DefaultInitializeResult();
Json DefaultLoadResult();

}  // namespace nolt::testpeer
