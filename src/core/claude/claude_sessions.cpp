/*
 * Connects to one server's Claude runtime, loads its model and project catalogs, and merges
 * session lists and event reads into one map of held sessions. Connect has to succeed first;
 * without a connection the loads, lists and reads end with "claude_disconnected". They share one
 * path: note the connection, its generation and a serial under the lock, call the agent unlocked,
 * then lock again and store the result if those numbers still hold. Connect and Close raise the
 * generation, which discards replies to earlier calls, and empty the catalogs but keep the
 * sessions, so reading resumes where it stopped. List and Read draw on one serial counter, so the
 * request that started later wins for a session.
 */
#include "core/claude/claude_sessions.h"

#include <algorithm>
#include <set>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;

// The capabilities call of a connect may take this long.
constexpr Duration kCapabilitiesTimeout = 20s;

Status Code(std::string_view code) { return Fail(Error::New(std::string(code))); }

// Reads a sequence number without failing: a missing member, a negative number, a fraction or a
// string all give 0. The unsigned test comes first so that values above the int64_t range are kept
// whole.
uint64_t Uint(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) return v->get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v->get<int64_t>());
  return 0;
}

std::vector<std::string> Strings(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  if (const Json* a = ArrAt(obj, key)) {
    for (const Json& e : *a) out.push_back(Str(e));
  }
  return out;
}

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool NoControl(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (IsControl(d.rune)) return false;
    // Stepping at least one byte guarantees that the loop ends, even if the decoder reports a size
    // of 0.
    s.remove_prefix(d.size == 0 ? 1 : d.size);
  }
  return true;
}

// The raw value of member in the raw object text, or empty.
RawJson RawMember(const RawJson& object, std::string_view member) {
  auto members = SplitObject(object.bytes());
  if (!members) return {};
  for (auto& [name, value] : *members) {
    if (name == member) return value;
  }
  return {};
}

}  // namespace

// Empty params are sent as an empty object, so the agent receives an object when a caller has
// nothing to pass.
Result<RawJson> ClientConnection::Call(const Context& ctx, std::string_view method, const RawJson& params) {
  return client_->Call(ctx, method, params.empty() ? RawJson::Of(Json::object()) : params);
}

void ClientConnection::Close() { client_->Close(); }

// The limit of 256 counts bytes, not characters. Text with outer white space is refused rather
// than trimmed, so an accepted model name is stored as the agent sent it.
bool validClaudeModelText(std::string_view text) {
  return !text.empty() && text.size() <= 256 && ValidUtf8(text) && TrimSpace(text) == text && NoControl(text);
}

// The two texts are the codes this controller returns itself, from channel() and from the
// generation checks. readOnce uses the answer to decide whether an error belongs to the session or
// to the connection.
bool claudeConnectionLost(const Error& e) {
  if (e.Is(ErrorKind::kTransport) || e.Is(ErrorKind::kDeadline) || e.Is(ErrorKind::kCanceled)) return true;
  return e.text() == "claude_disconnected" || e.text() == "claude_connection_changed";
}

// A value that is not an object gives a session with an empty ID, which List and readOnce both
// refuse. Events, Pending, NextSequence, Gap and ReadError are not decoded here; the callers carry
// them over or fill them in.
ClaudeSession decodeClaudeSession(const Json& v) {
  ClaudeSession s;
  if (!v.is_object()) return s;
  s.Model = StrAt(v, "model");
  s.ID = StrAt(v, "id");
  s.Cwd = StrAt(v, "cwd");
  s.Title = StrAt(v, "title");
  s.Status = StrAt(v, "status");
  s.Epoch = NumAt(v, "epoch");
  s.SDKSessionID = StrAt(v, "sdkSessionId");
  s.SDKVersion = StrAt(v, "sdkVersion");
  s.CLIVersion = StrAt(v, "cliVersion");
  s.Sequence = Uint(v, "sequence");
  s.CatalogRevision = NumAt(v, "catalogRevision");
  s.HandoffInput = BoolAt(v, "handoffInput");
  if (const Json* cmds = ArrAt(v, "commands")) {
    for (const Json& c : *cmds) {
      if (!c.is_object()) continue;
      s.Commands.push_back(ClaudeCommand{StrAt(c, "name"), StrAt(c, "description"), StrAt(c, "argumentHint"),
                                         Strings(c, "aliases"), BoolAt(c, "builtin"), BoolAt(c, "available"),
                                         StrAt(c, "reason")});
    }
  }
  s.ActiveRunID = StrAt(v, "activeRunId");
  s.HistoryTurns = NumAt(v, "historyTurns");
  s.Error = StrAt(v, "error");
  return s;
}

std::vector<RawJson> rawMembers(std::string_view reply, std::string_view array, std::string_view member) {
  std::vector<RawJson> out;
  auto top = SplitObject(reply);
  if (!top) return out;
  for (auto& [name, value] : *top) {
    if (name != array) continue;
    auto elements = SplitArray(value.bytes());
    if (!elements) return {};
    out.clear();
    // An element without the member still adds an empty entry, so index i here matches element i
    // of the parsed array. readOnce depends on this when it pairs raw data with events and
    // requests.
    for (const RawJson& e : *elements) out.push_back(RawMember(e, member));
  }
  return out;
}

ClaudeSessionsController::ClaudeSessionsController(ClaudeConnectionFactory factory, std::function<void()> on_change)
    : factory_(std::move(factory)), onChange_(std::move(on_change)) {}

// Closes the connection outside the lock, as Close() does, but does not run the change callback,
// whose target may be going away too.
ClaudeSessionsController::~ClaudeSessionsController() {
  std::shared_ptr<ClaudeConnection> c;
  {
    std::lock_guard lock(mu_);
    c = std::move(connection_);
  }
  if (c) c->Close();
}

// Call this with mu_ released: the mutex is not recursive, so a callback that reads Models() or
// Sessions() would otherwise deadlock.
void ClaudeSessionsController::changed() {
  if (onChange_) onChange_();
}

Status ClaudeSessionsController::Connect(const Context& ctx) {
  uint64_t g = 0;
  std::shared_ptr<ClaudeConnection> old;
  {
    std::lock_guard lock(mu_);
    // The new generation invalidates every call still under way on the old connection. sessions_,
    // observed_ and the serials are left alone, so held events and read positions survive a
    // reconnect.
    g = ++generation_;
    old = std::move(connection_);
    capabilities_.reset();
    projects_.clear();
    models_.clear();
  }
  if (old) old->Close();
  changed();

  auto made = factory_(ctx);
  // On this return connection_ is already empty, so channel() reports "claude_disconnected" until
  // a later Connect succeeds.
  if (!made) return Fail(made.error());
  std::shared_ptr<ClaudeConnection> conn = std::move(*made);

  auto [cctx, cancel] = Context::WithTimeout(ctx, kCapabilitiesTimeout);
  auto reply = conn->Call(cctx, "nolt/claude/capabilities", RawJson::Of(Json::object()));
  cancel();
  Status result = Ok();
  ClaudeCapabilities caps;
  if (!reply) {
    result = Fail(reply.error());
  } else {
    auto v = reply->empty() ? Result<Json>(Json()) : reply->Parse();
    // An unreadable reply is replaced by an empty object so that the members can be read without
    // further tests; the condition below still refuses it.
    const Json obj = v && v->is_object() ? *v : Json::object();
    caps.HandoffInput = NumAt(obj, "handoffInput");
    caps.ProjectSelection = NumAt(obj, "projectSelection");
    caps.ModelSelection = NumAt(obj, "modelSelection");
    caps.Schema = NumAt(obj, "schema");
    caps.Configured = BoolAt(obj, "configured");
    caps.Status = StrAt(obj, "status");
    caps.Executor = StrAt(obj, "executor");
    caps.SDKVersion = StrAt(obj, "sdkVersion");
    // Status has to agree with Configured: configured = true with "needs_setup" is refused. A
    // runtime that is consistently unconfigured does connect, and the catalog loads then answer
    // "claude_needs_setup".
    if (!v || !v->is_object() || caps.Schema != 1 || caps.Executor != "claude" || caps.SDKVersion.empty() ||
        (caps.Configured && caps.Status != "configured") || (!caps.Configured && caps.Status != "needs_setup")) {
      result = Code("unsupported_claude_capabilities");
    }
  }
  {
    std::lock_guard lock(mu_);
    // Another Connect or a Close may have run meanwhile. If this call took generation 5 and a
    // second Connect took 6, this one stores nothing and closes its own connection below, leaving
    // the second one's untouched.
    if (generation_ != g) {
      result = Code("claude_connection_changed");
    } else if (result) {
      connection_ = conn;
      capabilities_ = caps;
    }
  }
  if (!result) {
    conn->Close();
    return result;
  }
  changed();
  return Ok();
}

void ClaudeSessionsController::Close() {
  std::shared_ptr<ClaudeConnection> old;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    old = std::move(connection_);
    capabilities_.reset();
    projects_.clear();
    models_.clear();
  }
  if (old) old->Close();
  changed();
}

// Both values are taken under one lock, so the generation belongs to that connection. The shared
// pointer keeps the connection object alive for a call even if Close() drops it from the
// controller.
Result<std::pair<std::shared_ptr<ClaudeConnection>, uint64_t>> ClaudeSessionsController::channel() {
  std::lock_guard lock(mu_);
  if (!connection_) return Fail(Error::New("claude_disconnected"));
  return std::make_pair(connection_, generation_);
}

uint64_t ClaudeSessionsController::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

Status ClaudeSessionsController::LoadModels(const Context& ctx) {
  std::shared_ptr<ClaudeConnection> conn;
  uint64_t g = 0;
  uint64_t m = 0;
  {
    std::lock_guard lock(mu_);
    if (!connection_) return Code("claude_disconnected");
    if (!capabilities_ || capabilities_->ModelSelection != 1) return Code("claude_model_selection_unsupported");
    if (!capabilities_->Configured) return Code("claude_needs_setup");
    conn = connection_;
    g = generation_;
    // The serial marks this load as the newest. The refusals above return before this point and
    // leave the held catalog as it was; from here on a failure leaves it empty.
    m = ++modelSerial_;
    models_.clear();
  }
  changed();
  auto reply = conn->Call(ctx, "nolt/claude/models/list", RawJson::Of(Json::object()));
  if (!reply) return Fail(reply.error());
  auto v = reply->Parse();
  std::vector<ClaudeModelOption> catalog;
  bool ok = v && v->is_object() && NumAt(*v, "schema") == 1 && StrAt(*v, "runtime") == "claude-sdk-v1";
  const Json* data = ok ? ArrAt(*v, "data") : nullptr;
  // The catalog must hold 1 to 64 entries; an empty one is refused, not shown as a runtime without
  // models.
  ok = ok && data != nullptr && !data->empty() && data->size() <= 64;
  if (ok) {
    std::set<std::string> seen;
    int defaults = 0;
    for (const Json& e : *data) {
      const Json* model = e.is_object() ? Member(e, "model") : nullptr;
      const Json* def = e.is_object() ? Member(e, "isDefault") : nullptr;
      if (model == nullptr || !model->is_string() || def == nullptr || !def->is_boolean()) {
        ok = false;
        break;
      }
      ClaudeModelOption opt{model->get<std::string>(), StrAt(e, "displayName"), def->get<bool>()};
      if (opt.DisplayName.empty()) opt.DisplayName = opt.Model;
      // One bad or repeated model refuses the whole catalog, so nothing partial is ever stored in
      // models_.
      if (!validClaudeModelText(opt.Model) || !validClaudeModelText(opt.DisplayName) ||
          !seen.insert(opt.Model).second) {
        ok = false;
        break;
      }
      // The flag adds 0 or 1, and the total must be exactly 1: a catalog with no default or with
      // two is refused.
      defaults += opt.IsDefault;
      catalog.push_back(std::move(opt));
    }
    ok = ok && defaults == 1;
  }
  if (!ok) return Code("invalid_claude_model_catalog");
  {
    std::lock_guard lock(mu_);
    // The generation catches a replaced connection, the serial a newer load on the same one. If
    // load 3 is answered after load 4 has started, modelSerial_ is 4 and the late catalog is
    // dropped.
    if (generation_ != g) return Code("claude_connection_changed");
    if (modelSerial_ != m) return Code("claude_model_catalog_changed");
    models_ = std::move(catalog);
  }
  changed();
  return Ok();
}

Status ClaudeSessionsController::LoadProjects(const Context& ctx) {
  auto ch = channel();
  if (!ch) return Fail(ch.error());
  auto [conn, g] = *ch;
  bool offered = false;
  bool configured = false;
  uint64_t p = 0;
  {
    std::lock_guard lock(mu_);
    offered = capabilities_ && capabilities_->ProjectSelection == 1;
    configured = capabilities_ && capabilities_->Configured;
    p = ++projectSerial_;
    // Unlike LoadModels, this empties the catalog before the capability checks, so an unsupported
    // or unconfigured runtime shows no projects from an earlier load.
    projects_.clear();
  }
  changed();
  if (!offered) return Code("claude_project_selection_unsupported");
  if (!configured) return Code("claude_needs_setup");
  auto reply = conn->Call(ctx, "nolt/claude/projects/list", RawJson::Of(Json::object()));
  if (!reply) return Fail(reply.error());
  auto v = reply->Parse();
  std::vector<std::string> paths;
  bool ok = v && v->is_object() && NumAt(*v, "schema") == 1 && StrAt(*v, "runtime") == "claude-sdk-v1";
  const Json* data = ok ? ArrAt(*v, "data") : nullptr;
  ok = ok && data != nullptr && !data->empty() && data->size() <= 64;
  if (ok) {
    std::set<std::string> seen;
    for (const Json& e : *data) {
      const std::string cwd = e.is_object() ? StrAt(e, "cwd") : "";
      // Paths must be absolute, and a path that fails any check, or appears twice, refuses the
      // whole catalog.
      if (cwd.empty() || cwd[0] != '/' || TrimSpace(cwd) != cwd || !ValidUtf8(cwd) || !NoControl(cwd) ||
          !seen.insert(cwd).second) {
        ok = false;
        break;
      }
      paths.push_back(cwd);
    }
  }
  if (!ok) return Code("invalid_claude_project_catalog");
  {
    std::lock_guard lock(mu_);
    if (generation_ != g) return Code("claude_connection_changed");
    if (projectSerial_ != p) return Code("claude_project_catalog_changed");
    projects_ = std::move(paths);
  }
  changed();
  return Ok();
}

Status ClaudeSessionsController::List(const Context& ctx) {
  auto ch = channel();
  if (!ch) return Fail(ch.error());
  auto [conn, g] = *ch;
  uint64_t s = 0;
  {
    std::lock_guard lock(mu_);
    // Drawn before the call, so replies are ordered by when their requests started and not by when
    // they arrive.
    s = ++serial_;
  }
  auto reply = conn->Call(ctx, "nolt/claude/sessions/list", RawJson::Of(Json::object()));
  if (!reply) return Fail(reply.error());
  auto v = reply->Parse();
  std::vector<ClaudeSession> listed;
  if (v && v->is_object()) {
    if (const Json* arr = ArrAt(*v, "sessions")) {
      for (const Json& e : *arr) listed.push_back(decodeClaudeSession(e));
    }
  }
  {
    std::lock_guard lock(mu_);
    if (generation_ != g) return Code("claude_connection_changed");
    // All entries are checked before the first is merged, so a refused reply changes no session.
    for (const ClaudeSession& l : listed) {
      if (l.ID.empty() || l.Cwd.empty()) return Code("invalid_claude_session");
    }
    for (ClaudeSession& l : listed) {
      // A session not held yet is compared with this empty record: sequence 0, epoch 0 and no
      // model. Held sessions that the reply does not name stay as they are.
      ClaudeSession old;
      if (auto it = sessions_.find(l.ID); it != sessions_.end()) old = it->second;
      // If this list has serial 7 and a read with serial 8 was applied first, the read is the
      // newer view and this entry is skipped.
      if (auto o = observed_.find(l.ID); o != observed_.end() && o->second > s) continue;
      // A new epoch that counts from the start is skipped too: held epoch 3 at sequence 40 against
      // epoch 4 at sequence 2 fails on the sequence. readOnce is what takes up such a restart.
      if (l.Sequence < old.Sequence || l.Epoch < old.Epoch) continue;
      if (!l.Model.empty() && !old.Model.empty() && l.Model != old.Model) {
        // This session alone is refused; the others are merged.
        if (auto it = sessions_.find(l.ID); it != sessions_.end()) it->second.ReadError = "invalid_claude_session_model";
        continue;
      }
      if (l.Model.empty()) l.Model = old.Model;
      // The decoded entry carries no requests, so they are copied from the held record, but only
      // while the same run of the same epoch is still running. Otherwise they belong to a run that
      // has ended and are dropped.
      const bool keep_pending = old.Epoch == l.Epoch && !l.ActiveRunID.empty() && old.ActiveRunID == l.ActiveRunID &&
                                l.Status == "running";
      l.Events = std::move(old.Events);
      // The read position stays put while Sequence may advance. Sequence 12 with NextSequence 9
      // means that events 10 to 12 are still to be read.
      l.NextSequence = old.NextSequence;
      l.Gap = old.Gap;
      if (keep_pending) l.Pending = std::move(old.Pending);
      // A merge keeps the held error; an applied read is what clears it.
      l.ReadError = old.ReadError;
      observed_[l.ID] = s;
      sessions_[l.ID] = std::move(l);
    }
  }
  changed();
  return Ok();
}

Status ClaudeSessionsController::Read(const Context& ctx, const std::string& session_id) {
  bool restarted = false;
  Status st = readOnce(ctx, session_id, restarted);
  // A new epoch that numbers its events afresh: read it again from its start.
  if (st && restarted) st = readOnce(ctx, session_id, restarted);
  return st;
}

// Asks for the events after the held position, checks the reply without the lock, then applies it
// if nothing newer has arrived. restarted is set when a new epoch was recorded but its events
// still have to be read.
Status ClaudeSessionsController::readOnce(const Context& ctx, const std::string& session_id, bool& restarted) {
  restarted = false;
  auto ch = channel();
  if (!ch) return Fail(ch.error());
  auto [conn, g] = *ch;
  uint64_t s = 0;
  uint64_t after = 0;
  bool known = false;
  int64_t known_epoch = 0;
  {
    std::lock_guard lock(mu_);
    s = ++serial_;
    if (auto it = sessions_.find(session_id); it != sessions_.end()) {
      after = it->second.NextSequence;
      known = true;
      known_epoch = it->second.Epoch;
    }
  }
  auto reply = conn->Call(ctx, "nolt/claude/sessions/read",
                          RawJson::Of(Json{{"sessionId", session_id}, {"afterSequence", after}}));
  if (!reply) {
    // A lost connection says nothing about this session, so its ReadError stays unchanged.
    if (claudeConnectionLost(reply.error())) return Fail(reply.error());
    // The agent refused this session: the error stays with it.
    {
      std::lock_guard lock(mu_);
      if (generation_ != g) return Code("claude_connection_changed");
      if (auto it = sessions_.find(session_id); it != sessions_.end()) it->second.ReadError = reply.error().Message();
    }
    changed();
    return Fail(reply.error());
  }

  // Checks before the lock.
  auto v = reply->Parse();
  const Json obj = v && v->is_object() ? *v : Json::object();
  ClaudeSession got = decodeClaudeSession(ObjAt(obj, "session") ? *ObjAt(obj, "session") : Json::object());
  const uint64_t next = Uint(obj, "nextSequence");
  const bool gap = BoolAt(obj, "gap");
  std::vector<ClaudeEvent> events;
  std::vector<ClaudeRequest> pending;
  std::string refused;
  // The end position has to equal the session's own sequence: a reply must reach the end of the
  // history, and partial pages are refused.
  if (!v || !v->is_object() || got.ID != session_id || got.Cwd.empty() || next != got.Sequence) {
    refused = "invalid_claude_history";
  }
  if (refused.empty()) {
    const std::vector<RawJson> data = rawMembers(reply->bytes(), "events", "data");
    // Events must rise from the requested position up to next. With after 5 and next 8, events 6,
    // 7, 8 pass; 6, 8 need the gap flag; 6, 7 end short and are refused as incomplete. An entry
    // that is not an object counts as sequence 0 and is refused.
    uint64_t last = after;
    if (const Json* arr = ArrAt(obj, "events")) {
      size_t i = 0;
      for (const Json& e : *arr) {
        ClaudeEvent ev;
        ev.Sequence = e.is_object() ? Uint(e, "sequence") : 0;
        ev.At = StrAt(e, "at");
        ev.RunID = StrAt(e, "runId");
        ev.Type = StrAt(e, "type");
        if (i < data.size()) ev.Data = data[i];
        ++i;
        if (ev.Sequence <= last || ev.Sequence > next) {
          refused = "invalid_claude_sequence";
          break;
        }
        if (ev.Sequence != last + 1 && !gap) {
          refused = "unreported_claude_gap";
          break;
        }
        last = ev.Sequence;
        events.push_back(std::move(ev));
      }
    }
    if (refused.empty() && last < next) refused = "incomplete_claude_history";
  }
  // The session moved to a later epoch whose numbering starts below what is
  // held: the reply is measured against the old numbering and so says nothing
  // about the new epoch's events.
  const bool restart = known && after > 0 && got.ID == session_id && !got.Cwd.empty() && next == got.Sequence &&
                       got.Epoch > known_epoch && next < after &&
                       (refused.empty() || refused == "invalid_claude_sequence");
  // Example: epoch 3 is held up to 40 and the reply has epoch 4 with next 2. Without events
  // nothing was refused; with events 1 and 2, the first is not above 40 and gave
  // "invalid_claude_sequence". Both cases are a restart, so that verdict and the events are
  // discarded.
  if (restart) {
    refused.clear();
    events.clear();
  }
  // This also runs for a restart: a bad request still refuses the reply, although the restart
  // branch stores no requests.
  if (refused.empty()) {
    const std::vector<RawJson> inputs = rawMembers(reply->bytes(), "pending", "input");
    if (const Json* arr = ArrAt(obj, "pending")) {
      size_t i = 0;
      for (const Json& e : *arr) {
        ClaudeRequest r{StrAt(e, "requestId"), StrAt(e, "runId"), NumAt(e, "epoch"), StrAt(e, "kind"),
                        StrAt(e, "tool"),      {},                 StrAt(e, "inputDigest")};
        if (i < inputs.size()) r.Input = inputs[i];
        ++i;
        // A request is accepted only for the active run of a running session in the same epoch, so
        // an answer cannot be prepared from a request of a finished run.
        if (r.RequestID.empty() || r.RunID.empty() || r.InputDigest.empty() || got.Status != "running" ||
            r.Epoch != got.Epoch || r.RunID != got.ActiveRunID || (r.Kind != "tool" && r.Kind != "question")) {
          refused = "invalid_claude_request";
          break;
        }
        pending.push_back(std::move(r));
      }
    }
  }

  {
    std::lock_guard lock(mu_);
    if (generation_ != g) return Code("claude_connection_changed");
    auto it = sessions_.find(session_id);
    if (!refused.empty()) {
      if (it != sessions_.end()) it->second.ReadError = refused;
    } else {
      // A copy, so the returns below leave the held record whole; the record is replaced in one
      // assignment at the end of a branch.
      ClaudeSession old = it != sessions_.end() ? it->second : ClaudeSession{};
      // A list or read that started later has already been applied. This reply is merely out of
      // date, so it is dropped without an error or a change callback.
      if (auto o = observed_.find(session_id); o != observed_.end() && o->second > s) return Ok();
      if (got.Epoch < old.Epoch || got.CatalogRevision < old.CatalogRevision) return Ok();
      // Once a session's model is known it may not change; an empty model in the reply means
      // unstated and takes the held one.
      if (!got.Model.empty() && !old.Model.empty() && got.Model != old.Model) {
        refused = "invalid_claude_session_model";
        if (it != sessions_.end()) it->second.ReadError = refused;
      } else if (restart) {
        // Keep what is held, take the new epoch's record and start its
        // numbering at 0; the caller reads it again at once.
        if (got.Model.empty()) got.Model = old.Model;
        // Events of the earlier epoch stay in front. Their higher numbers do not block the second
        // read, which compares with NextSequence, now 0, and not with the last held event.
        got.Events = std::move(old.Events);
        got.Gap = old.Gap || gap;
        got.NextSequence = 0;
        got.ReadError.clear();
        observed_[session_id] = s;
        sessions_[session_id] = std::move(got);
        restarted = true;
      } else {
        if (next < old.NextSequence) return Ok();
        if (got.Model.empty()) got.Model = old.Model;
        got.Events = std::move(old.Events);
        for (ClaudeEvent& e : events) {
          // An earlier read may have been applied during this call. If both asked after 5 and the
          // other stored up to 7, then of events 6, 7, 8 here only 8 is appended.
          if (e.Sequence > old.NextSequence) got.Events.push_back(std::move(e));
        }
        got.Gap = old.Gap || gap;
        // Trims from the oldest end: 2040 held events and 20 new ones make 2060, so the first 12
        // go. Gap then stays set, since later reads and lists carry it on.
        if (got.Events.size() > kClaudeMaxEvents) {
          got.Events.erase(got.Events.begin(), got.Events.end() - static_cast<std::ptrdiff_t>(kClaudeMaxEvents));
          got.Gap = true;
        }
        got.NextSequence = next;
        got.Pending = std::move(pending);
        got.ReadError.clear();
        observed_[session_id] = s;
        sessions_[session_id] = std::move(got);
      }
    }
  }
  // Runs for a refused reply too, because ReadError may have changed.
  changed();
  if (!refused.empty()) return Code(refused);
  return Ok();
}

std::vector<ClaudeModelOption> ClaudeSessionsController::Models() {
  std::lock_guard lock(mu_);
  return models_;
}

std::vector<std::string> ClaudeSessionsController::Projects() {
  std::lock_guard lock(mu_);
  return projects_;
}

std::vector<ClaudeSession> ClaudeSessionsController::Sessions() {
  std::lock_guard lock(mu_);
  std::vector<ClaudeSession> out;
  out.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

// Empty until a Connect has succeeded, and again after Close() or at the start of the next
// Connect.
std::optional<ClaudeCapabilities> ClaudeSessionsController::Capabilities() {
  std::lock_guard lock(mu_);
  return capabilities_;
}

// Held sessions outlive their connection, so the connection is tested as well. The scope copies
// the generation, epoch and catalog revision of this moment and does not follow later changes.
Result<ClaudeScope> ClaudeSessionsController::Capture(const std::string& session_id, std::function<bool()> current) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !connection_) return Fail(Error::New("claude_session_unavailable"));
  return ClaudeScope{generation_, it->second.ID, it->second.Cwd, it->second.Epoch, it->second.CatalogRevision,
                     std::move(current)};
}

}  // namespace nolt::core
