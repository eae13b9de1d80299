/*
 * Plays the agent's end of a tunnel for tests. Each connection gets an AgentSession whose Serve
 * loop reads frames on the thread that called it: requests and notifications are recorded,
 * requests are answered from the agent's handler table, and replies go by id to the Call waiting
 * for them. Agent and session each guard their state with their own mutex and condition variable,
 * and handlers and stream writes run with neither held. When the stream breaks, the loop marks the
 * session ended, which wakes the waiting calls.
 */
#include "peer/peer_agent.h"

#include "base/json/json_writer.h"
#include "base/task.h"
#include "peer/peer_tunnel.h"
#include "remote/cloud/cloud_tunnel_stream.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace nolt::testpeer {

namespace {

// Waits on cv until pred holds or ctx ends; false when ctx ended first.
template <class Pred>
bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, const Context& ctx, Pred pred) {
  // Registered without the lock: an ended ctx runs the callback at once, here.
  lk.unlock();
  // Taking and dropping the mutex before the notify closes a gap: without it the wake-up could
  // fall between the waiter's check of ctx and its sleep, and be lost.
  OnDoneHandle wake = ctx.OnDone([&cv, m = lk.mutex()] {
    { std::lock_guard inner(*m); }
    cv.notify_all();
  });
  lk.lock();
  cv.wait(lk, [&] { return pred() || ctx.Done(); });
  // Asked once more so that a condition met at the moment ctx ends still counts as success.
  const bool ok = pred();
  // Unregistering waits for a running callback, which may want the lock.
  lk.unlock();
  wake.Reset();
  // The lock was free for a moment, so guarded data may have changed since pred held. A caller
  // that kept a pointer into it must look again, as WaitMessage does.
  lk.lock();
  return ok;
}

// The id goes back as the raw JSON it came in, so a number stays a number and a text a text:
// {"id":7,"error":{"code":-32601,"message":"method not found"}}.
std::string ErrorReply(const RawJson& id, int64_t code, std::string_view message) {
  JsonWriter w;
  w.BeginObject();
  w.RawField("id", id);
  w.Key("error").BeginObject().IntField("code", code).StringField("message", message).EndObject();
  w.EndObject();
  return w.Take();
}

}  // namespace

Json ParamsOf(const rpc::Message& request) {
  auto p = request.Params.Parse();
  return p && p->is_object() ? *p : Json::object();
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json DefaultInitializeResult() {
  return Json{{"userAgent", "nolt-testpeer/1"}, {"platformFamily", "unix"}, {"platformOs", "linux"}};
}

// The sizes are 8 GiB in all and 2 GiB used, so the share in use is exactly 25%.
Json DefaultLoadResult() {
  return Json{{"cpuPercent", 12.5},
              {"cores", 4},
              {"memoryTotal", 8589934592LL},
              {"memoryUsed", 2147483648LL},
              {"diskName", "sda"}};
}

// [SECTION] Session

AgentSession::AgentSession(TestAgent& agent, TunnelSession tunnel)
    : agent_(agent), tunnel_(std::move(tunnel)), stream_(std::move(tunnel_.stream)) {}

// Hands out a shared reference, so a write under way keeps the stream alive even if End lets go of
// it meanwhile, and mu_ is not held during the write.
std::shared_ptr<cloud::TunnelStreamRef> AgentSession::stream() {
  std::lock_guard lk(mu_);
  return stream_;
}

namespace {
Error SessionEnded() { return Error::Transport("session ended"); }
}  // namespace

Status AgentSession::Notify(std::string_view method, const Json& params) {
  return SendFrame(rpc::EncodeNotification(method, RawJson::Of(params)));
}

Result<rpc::Message> AgentSession::Request(const Context& ctx, std::string_view method, const Json& params) {
  int64_t id = 0;
  {
    std::lock_guard lk(mu_);
    // Counts up from 1000, so the first request carries the id 1001.
    id = ++next_id_;
  }
  return Call(ctx, Json(id), method, params);
}

Result<rpc::Message> AgentSession::RequestAs(const Context& ctx, const std::string& id, std::string_view method,
                                             const Json& params) {
  return Call(ctx, Json(id), method, params);
}

// Blocks until Serve files the reply, so it must not run on the thread that serves this session.
// The key is the id's JSON text: the number 1001 and the text "1001" differ by their quotes. An id
// must not be in use by two calls at once, since the later one would take over the entry.
Result<rpc::Message> AgentSession::Call(const Context& ctx, const Json& id, std::string_view method,
                                        const Json& params) {
  auto slot = std::make_shared<std::optional<rpc::Message>>();
  const std::string key = id.dump();
  {
    std::lock_guard lk(mu_);
    if (ended_) return Fail("session ended");
    // Registered before the send, because the reply may arrive before SendFrame returns. ended_ is
    // checked under the same lock, so a call either sees the end here or is woken by End.
    pending_[key] = slot;
  }
  JsonWriter w;
  w.BeginObject();
  w.RawField("id", RawJson::Of(id));
  w.StringField("method", method);
  w.RawField("params", RawJson::Of(params.is_null() ? Json::object() : params));
  w.EndObject();
  if (auto st = SendFrame(w.Take()); !st) {
    std::lock_guard lk(mu_);
    pending_.erase(key);
    return Fail(st.error());
  }
  std::unique_lock lk(mu_);
  const bool got = WaitFor(lk, cv_, ctx, [&] { return slot->has_value() || ended_; });
  // Removed whatever the outcome; a reply that comes later finds no entry and is dropped.
  pending_.erase(key);
  // A reply that arrived before the end is still returned. Without one, ctx's error goes before
  // the session's if both have ended.
  if (!got || !slot->has_value()) return Fail(ctx.Done() ? ctx.Err() : Error::New("session ended"));
  return std::move(**slot);
}

Status AgentSession::SendFrame(std::string_view payload) {
  auto s = stream();
  return s ? s->WriteFrame(payload) : Fail(SessionEnded());
}
Status AgentSession::SendBytes(std::string_view bytes) {
  auto s = stream();
  return s ? s->WriteBytes(bytes) : Fail(SessionEnded());
}
Status AgentSession::SendText(std::string_view text) {
  auto s = stream();
  return s ? s->WriteText(text) : Fail(SessionEnded());
}

// Only breaks the stream. ended() turns true later, when Serve leaves its loop and calls End.
void AgentSession::Drop() {
  if (auto s = stream()) s->Abort(Error::Transport("dropped by the agent"));
}

void AgentSession::Stall() {
  std::lock_guard lk(mu_);
  stalled_ = true;
}

bool AgentSession::ended() {
  std::lock_guard lk(mu_);
  return ended_;
}

// The flag is set under the lock and before the notify, so every waiting Call sees it on waking.
// Later sends find no stream and fail.
void AgentSession::End() {
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    stream_.reset();
  }
  cv_.notify_all();
}

Status AgentSession::WriteReply(const RawJson& id, const AgentReply& reply) {
  if (reply.kind == AgentReply::Kind::kError) return SendFrame(ErrorReply(id, reply.code, reply.message));
  // An empty id is left to EncodeReply, since pasting nothing after "id": would not be JSON.
  if (reply.written && !id.empty()) {
    // The id's bytes as they came, the result's as written: what EncodeReply
    // would write, without compacting the written text once more.
    std::string text = "{\"id\":";
    // The 12 covers the 10 characters of ,"result": and the closing brace, with one to spare.
    text.reserve(text.size() + id.bytes().size() + reply.result.bytes().size() + 12);
    text += id.bytes();
    text += ",\"result\":";
    text += reply.result.bytes();
    text += '}';
    return SendFrame(text);
  }
  auto text = rpc::EncodeReply(id, reply.result);
  if (!text) return Fail(text.error());
  return SendFrame(*text);
}

void AgentSession::Answer(const rpc::Message& request, const AgentReply& reply) {
  switch (reply.kind) {
    case AgentReply::Kind::kNoReply:
      return;
    case AgentReply::Kind::kDrop:
      return Drop();
    case AgentReply::Kind::kStall:
      return Stall();
    case AgentReply::Kind::kResult:
    case AgentReply::Kind::kError:
      break;
  }
  (void)WriteReply(request.ID, reply);
}

void AgentSession::Serve() {
  auto stream = this->stream();
  for (;;) {
    {
      std::unique_lock lk(mu_);
      // A stalled session reads nothing more; the stream's end still ends it.
      if (stalled_) {
        // Unlocked for the wait, so other threads can still call ended(), Drop or the send methods
        // on a stalled session.
        lk.unlock();
        (void)stream->WaitBroken();
        break;
      }
    }
    auto frame = stream->ReadFrame(cloud::kMessageFrameLimit);
    if (!frame) break;
    auto msg = rpc::DecodeMessage(*frame);
    // A frame that is no valid message is skipped; only a failed read or a stall leaves the loop.
    if (!msg) continue;
    if (!msg->Method.empty()) {
      // Recorded before the handler runs, so WaitMessage sees a request whose reply is still being
      // held back.
      agent_.Record(*msg);
      if (msg->ID.empty()) continue;  // a notification
      // The handler runs on this thread, and nothing more is read until it returns. A handler that
      // waits for a Request on its own session would wait for a reply this loop cannot read.
      if (auto reply = agent_.ReplyFor(*msg)) Answer(*msg, *reply);
      continue;
    }
    // A reply to one of the agent's own requests.
    auto id = msg->ID.Parse();
    // Call sends only text and integer ids, so a reply with another kind of id, null for one,
    // belongs to nobody.
    if (!id || !(id->is_string() || id->is_number_integer())) continue;
    std::lock_guard lk(mu_);
    if (auto it = pending_.find(id->dump()); it != pending_.end()) *it->second = std::move(*msg);
    cv_.notify_all();
  }
  stream.reset();
  End();
}

// [SECTION] Agent

TestAgent::TestAgent(Clock& clock) : clock_(clock) {
  HandleResult("initialize", DefaultInitializeResult());
  HandleResult("nolt/system/load", DefaultLoadResult());
}

TestAgent::~TestAgent() = default;

void TestAgent::Attach(TestTunnel& tunnel) {
  // The handler holds a bare this, so the agent must outlive the tunnel's use of it.
  tunnel.SetHandler([this](const TunnelSession& s) { Serve(s); });
}

void TestAgent::Handle(std::string method, MethodHandler handler) {
  std::lock_guard lk(mu_);
  handlers_[std::move(method)] = std::move(handler);
}

MethodHandler TestAgent::Handler(std::string_view method) {
  std::lock_guard lk(mu_);
  auto it = handlers_.find(method);
  return it == handlers_.end() ? MethodHandler() : it->second;
}

void TestAgent::SetDialect(Dialect dialect) {
  std::lock_guard lk(mu_);
  dialect_ = dialect;
}

void TestAgent::HandleResult(std::string method, const Json& result) {
  HandleReply(std::move(method), AgentReply::Result(result));
}

void TestAgent::HandleReply(std::string method, AgentReply reply) {
  Handle(std::move(method), [reply](const rpc::Message&) { return reply; });
}

std::optional<AgentReply> TestAgent::ReplyFor(const rpc::Message& request) {
  MethodHandler h;
  {
    std::lock_guard lk(mu_);
    if (auto refusal = DialectRefusal(dialect_, request.Method)) {
      return AgentReply::Error(refusal->code, std::move(refusal->message));
    }
    auto it = handlers_.find(request.Method);
    if (it == handlers_.end()) return AgentReply::NotFound();
    // Copied under the lock and called after it is released: a handler may install others, even
    // replace itself, and a slow one does not hold up the other sessions.
    h = it->second;
  }
  return h(request);
}

void TestAgent::Record(const rpc::Message& m) {
  {
    std::lock_guard lk(mu_);
    received_.push_back(m);
  }
  cv_.notify_all();
}

void TestAgent::Serve(const TunnelSession& tunnel) {
  auto session = std::make_shared<AgentSession>(*this, tunnel);
  {
    std::lock_guard lk(mu_);
    // Sessions stay in the list after they end, which keeps WaitSession's numbering stable; only
    // live_ goes down again.
    sessions_.push_back(session);
    ++live_;
  }
  cv_.notify_all();
  session->Serve();
  {
    std::lock_guard lk(mu_);
    --live_;
  }
  cv_.notify_all();
}

std::shared_ptr<AgentSession> TestAgent::WaitSession(const Context& ctx, size_t n) {
  std::unique_lock lk(mu_);
  if (!WaitFor(lk, cv_, ctx, [&] { return sessions_.size() >= n; })) return nullptr;
  return sessions_[n - 1];
}

namespace {
// Call with the agent's mu_ held. ended() then takes the session's mutex, so the order is agent
// first, session second; session code must not call into the agent while holding its own.
std::shared_ptr<AgentSession> NewestCodex(const std::vector<std::shared_ptr<AgentSession>>& sessions) {
  for (auto s = sessions.rbegin(); s != sessions.rend(); ++s) {
    if (!(*s)->tunnel().claude && !(*s)->ended()) return *s;
  }
  return nullptr;
}
}  // namespace

std::shared_ptr<AgentSession> TestAgent::CodexSession() {
  std::lock_guard lk(mu_);
  return NewestCodex(sessions_);
}

std::shared_ptr<AgentSession> TestAgent::WaitCodexSession(const Context& ctx) {
  std::unique_lock lk(mu_);
  std::shared_ptr<AgentSession> found;
  WaitFor(lk, cv_, ctx, [&] { return (found = NewestCodex(sessions_)) != nullptr; });
  return found;
}

Result<rpc::Message> TestAgent::WaitMessage(const Context& ctx, std::string_view method, size_t n) {
  std::unique_lock lk(mu_);
  const rpc::Message* last = nullptr;
  auto seen = [&] {
    size_t count = 0;
    // Counts from the first message ever recorded, so one that came before the call counts too.
    // With a, b, a received, waiting for a with n = 2 gives the third entry.
    for (const auto& m : received_) {
      if (m.Method == method && ++count == n) {
        last = &m;
        return true;
      }
    }
    return false;
  };
  if (!WaitFor(lk, cv_, ctx, seen)) return Fail(ctx.Err());
  seen();  // the list may have moved while the lock was let go
  return *last;
}

std::vector<rpc::Message> TestAgent::Received() {
  std::lock_guard lk(mu_);
  return received_;
}

size_t TestAgent::Sessions() {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

void TestAgent::NotifyAll(std::string_view method, const Json& params) {
  std::vector<std::shared_ptr<AgentSession>> sessions;
  {
    std::lock_guard lk(mu_);
    // Copied so that a write that blocks does not keep the agent locked. A session that ends after
    // the copy just fails its send, which is ignored.
    sessions = sessions_;
  }
  for (const auto& s : sessions) {
    if (!s->ended()) (void)s->Notify(method, params);
  }
}

size_t TestAgent::LiveSessions() {
  std::lock_guard lk(mu_);
  return live_;
}

}  // namespace nolt::testpeer
