#include "core/claude/runtime_handoff.h"

#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

Error Code(std::string_view code) { return Error::New(std::string(code)); }

constexpr std::string_view kInvalidRequest = "invalid_runtime_handoff_request";
constexpr std::string_view kInvalidResult = "invalid_runtime_handoff_result";
constexpr std::string_view kNoHandoffConnection = "runtime_handoff_connection_unavailable";

bool AsciiID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

template <class T>
std::map<std::string, T> Typed(const std::map<std::string, Json>& in) {
  std::map<std::string, T> out;
  for (const auto& [key, v] : in) {
    T rec;
    if (DecodeJsonValue(v, rec, kGoDecode)) out.emplace(key, std::move(rec));
  }
  return out;
}

template <class T>
std::map<std::string, Json> Untyped(const std::map<std::string, T>& in) {
  std::map<std::string, Json> out;
  for (const auto& [key, rec] : in) {
    auto v = ParseJson(EncodeJson(rec));
    if (v) out.emplace(key, std::move(*v));
  }
  return out;
}

void RecordAliasesLocked(std::map<std::string, RuntimeHandoffAlias>& aliases, const std::string& server,
                         const RuntimeHandoffLink& link) {
  if (link.Segments.size() < 2) return;
  const RuntimeHandoffAlias alias{server, link.Anchor, link.Segments.back().Ref,
                                  static_cast<int64_t>(link.Segments.size())};
  for (const RuntimeHandoffSegment& seg : link.Segments) {
    const std::string key = seg.Ref.DialogueKey(server);
    auto it = aliases.find(key);
    if (it != aliases.end() && it->second.Count > alias.Count) continue;
    aliases[key] = alias;
  }
}

}  // namespace

const JsonFields<RuntimeHandoffRef>& RuntimeHandoffRef::JsonFieldsOf() {
  static const JsonFields<RuntimeHandoffRef> f =
      JsonFields<RuntimeHandoffRef>().Add("runtime", &RuntimeHandoffRef::Runtime).Add("id", &RuntimeHandoffRef::ID);
  return f;
}

const JsonFields<RuntimeHandoffSegment>& RuntimeHandoffSegment::JsonFieldsOf() {
  static const JsonFields<RuntimeHandoffSegment> f =
      JsonFields<RuntimeHandoffSegment>()
          .Add("ref", &RuntimeHandoffSegment::Ref)
          .Add("operationId", &RuntimeHandoffSegment::OperationID, kFieldOmitEmpty);
  return f;
}

const JsonFields<RuntimeHandoffLink>& RuntimeHandoffLink::JsonFieldsOf() {
  static const JsonFields<RuntimeHandoffLink> f = JsonFields<RuntimeHandoffLink>()
                                                      .Add("anchor", &RuntimeHandoffLink::Anchor)
                                                      .Add("segments", &RuntimeHandoffLink::Segments);
  return f;
}

const JsonFields<RuntimeHandoffAlias>& RuntimeHandoffAlias::JsonFieldsOf() {
  static const JsonFields<RuntimeHandoffAlias> f = JsonFields<RuntimeHandoffAlias>()
                                                       .Add("server", &RuntimeHandoffAlias::Server)
                                                       .Add("anchor", &RuntimeHandoffAlias::Anchor)
                                                       .Add("active", &RuntimeHandoffAlias::Active)
                                                       .Add("count", &RuntimeHandoffAlias::Count);
  return f;
}

const JsonFields<RuntimeHandoffPending>& RuntimeHandoffPending::JsonFieldsOf() {
  static const JsonFields<RuntimeHandoffPending> f =
      JsonFields<RuntimeHandoffPending>()
          .Add("server", &RuntimeHandoffPending::Server)
          .Add("source", &RuntimeHandoffPending::Source)
          .Add("model", &RuntimeHandoffPending::Model)
          .Add("operationId", &RuntimeHandoffPending::OperationID)
          .Add("effort", &RuntimeHandoffPending::Effort, kFieldOmitEmpty);
  return f;
}

bool RuntimeHandoffRef::valid() const {
  if (Runtime == kHandoffClaude) return AsciiID(ID);
  if (Runtime != kHandoffCodex) return false;
  if (ID.empty() || ID.size() > 128 || !ValidUtf8(ID)) return false;
  std::string_view s = ID;
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    const char32_t r = d.rune;
    if (!(IsLetterRune(r) || IsMarkRune(r) || IsNumberRune(r) || IsPunctRune(r) || IsSymbolRune(r))) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

std::string RuntimeHandoffRef::DialogueKey(std::string_view server_id) const {
  if (Runtime == kHandoffClaude) return ClaudeKey(server_id, ID);
  return ThreadKey(server_id, ID);
}

RuntimeHandoffRef RuntimeHandoffRefOf(std::string_view key) {
  if (key.size() > 13 && key.starts_with("claude-sdk-v1:")) {
    return RuntimeHandoffRef{std::string(kHandoffClaude), SplitClaudeKey(key).second};
  }
  return RuntimeHandoffRef{std::string(kHandoffCodex), std::string(SplitKey(key).second)};
}

bool validHandoffOperationID(std::string_view id) { return AsciiID(id); }

bool RuntimeHandoffSwitch::valid() const {
  return source_.valid() && validHandoffOperationID(operationId_) && !model_.empty() && model_.size() <= 256 &&
         ValidUtf8(model_) && TrimSpace(model_) == model_;
}

Result<RuntimeHandoffSwitch> PrepareRuntimeHandoffSwitch(const RuntimeHandoffRef& source, const std::string& model,
                                                         const std::string& operation_id) {
  RuntimeHandoffSwitch s;
  s.source_ = source;
  s.model_ = model;
  s.operationId_ = operation_id;
  if (s.operationId_.empty()) {
    s.operationId_ = claudeOperationID();
    if (s.operationId_.empty()) return Fail(Error::New("нет источника случайных чисел"));
  }
  if (!s.valid()) return Fail(Code(kInvalidRequest));
  return s;
}

Result<RuntimeHandoffSwitch> RuntimeHandoffPending::Attempt() const {
  RuntimeHandoffSwitch s;
  s.source_ = Source;
  s.model_ = Model;
  s.operationId_ = OperationID;
  if (!s.valid()) return Fail(Code(kInvalidRequest));
  return s;
}

bool ConfirmsAttempt(const RuntimeHandoffLink& link, const RuntimeHandoffSwitch& attempt) {
  return link.Segments.size() >= 2 && !attempt.empty() && link.Segments.back().OperationID == attempt.OperationID();
}

Result<RuntimeHandoffLink> DecodeRuntimeHandoffLink(std::string_view raw) {
  RuntimeHandoffLink link;
  if (!ValidUtf8(raw) || !DecodeJson(raw, link, kStrictDecode)) return Fail(Code(kInvalidResult));
  const auto& segs = link.Segments;
  if (segs.empty() || segs[0].Ref != link.Anchor || !segs[0].OperationID.empty()) return Fail(Code(kInvalidResult));
  std::set<std::pair<std::string, std::string>> refs;
  std::set<std::string> ops;
  for (size_t i = 0; i < segs.size(); ++i) {
    const RuntimeHandoffSegment& s = segs[i];
    if (!s.Ref.valid() || !refs.emplace(s.Ref.Runtime, s.Ref.ID).second) return Fail(Code(kInvalidResult));
    if (i == 0) continue;
    if (s.Ref.Runtime == segs[i - 1].Ref.Runtime || !validHandoffOperationID(s.OperationID) ||
        !ops.insert(s.OperationID).second) {
      return Fail(Code(kInvalidResult));
    }
  }
  return link;
}

Result<RuntimeHandoffLink> RuntimeHandoffClient::call(const Context& ctx, std::string_view method, const Json& params) {
  if (ctx.Done()) return Fail(ctx.Err());
  if (!conn_) return Fail(Code(kNoHandoffConnection));
  auto reply = conn_->Call(ctx, method, RawJson::Of(params));
  if (!reply) return Fail(reply.error());
  return DecodeRuntimeHandoffLink(reply->bytes());
}

Result<RuntimeHandoffLink> RuntimeHandoffClient::Switch(const Context& ctx, const RuntimeHandoffSwitch& request) {
  if (!request.valid()) return Fail(Code(kInvalidRequest));
  Json params{{"source", Json{{"runtime", request.Source().Runtime}, {"id", request.Source().ID}}},
              {"model", request.Model()},
              {"operationId", request.OperationID()}};
  auto link = call(ctx, "nolt/dialogues/handoff/switch", params);
  if (!link) return link;
  const auto& segs = link->Segments;
  if (segs.size() < 2 || segs[segs.size() - 2].Ref != request.Source() ||
      segs.back().OperationID != request.OperationID()) {
    return Fail(Code(kInvalidResult));
  }
  return link;
}

Result<RuntimeHandoffLink> RuntimeHandoffClient::Resolve(const Context& ctx, const RuntimeHandoffRef& ref) {
  if (!ref.valid()) return Fail(Code(kInvalidRequest));
  auto link = call(ctx, "nolt/dialogues/handoff/resolve",
                   Json{{"source", Json{{"runtime", ref.Runtime}, {"id", ref.ID}}}});
  if (!link) return link;
  for (const RuntimeHandoffSegment& s : link->Segments) {
    if (s.Ref == ref) return link;
  }
  return Fail(Code(kInvalidResult));
}

Result<std::vector<ClaudeHandoffMessage>> RuntimeHandoffClient::RuntimeHandoffHistory(const Context& ctx,
                                                                                     const RuntimeHandoffRef& ref) {
  if (!ref.valid()) return Fail(Code(kInvalidRequest));
  if (ctx.Done()) return Fail(ctx.Err());
  if (!conn_) return Fail(Code(kNoHandoffConnection));
  const bool claude = ref.Runtime == kHandoffClaude;
  auto reply = claude ? conn_->Call(ctx, "nolt/claude/sessions/handoffSnapshot", RawJson::Of(Json{{"sessionId", ref.ID}}))
                      : conn_->Call(ctx, "nolt/dialogues/handoff/codexSnapshot", RawJson::Of(Json{{"threadId", ref.ID}}));
  if (!reply) return Fail(reply.error());
  auto v = reply->empty() ? Result<Json>(Json()) : reply->Parse();
  if (!v || !v->is_object() || StrAt(*v, claude ? "sessionId" : "threadId") != ref.ID) {
    return Fail(Code(kInvalidResult));
  }
  const Json* messages = ArrAt(*v, "messages");
  if (messages == nullptr) return Fail(Code(kInvalidResult));
  std::vector<ClaudeHandoffMessage> out;
  for (const Json& m : *messages) {
    const std::string role = m.is_object() ? StrAt(m, "role") : "";
    const std::string text = m.is_object() ? StrAt(m, "text") : "";
    if ((role != "user" && role != "assistant") || text.empty()) return Fail(Code(kInvalidResult));
    out.push_back(ClaudeHandoffMessage{role, text});
  }
  return out;
}

// [SECTION] The core's side

Result<RuntimeHandoffClient> Core::RuntimeHandoffClientFor(const std::string& server_id,
                                                           const RuntimeHandoffRef& source) {
  if (!source.valid()) return Fail(Code(kInvalidRequest));
  if (source.Runtime == kHandoffClaude) {
    auto ctl = ClaudeController(server_id);
    if (!ctl) return Fail(Code("claude_disconnected"));
    auto ch = ctl->channel();
    if (!ch) return Fail(ch.error());
    return RuntimeHandoffClient(ch->first);
  }
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  return RuntimeHandoffClient(std::make_shared<ClientConnection>(link->client));
}

Status Core::LoadRuntimeHandoffTarget(const Context& ctx, const std::string& server_id,
                                      const RuntimeHandoffRef& target) {
  if (!target.valid()) return Fail(Code(kInvalidRequest));
  if (target.Runtime == kHandoffClaude) {
    auto ctl = ClaudeController(server_id);
    if (!ctl) return Fail(Code("claude_disconnected"));
    if (auto st = ctl->Read(ctx, target.ID); !st) return st;
    std::shared_lock lock(Mu);
    if (!ClaudeSessionLocked(target.DialogueKey(server_id))) return Fail(Code(kInvalidResult));
    return Ok();
  }
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  auto reply = link->client->Call(ctx, "thread/read", RawJson::Of(Json{{"threadId", target.ID}, {"includeTurns", false}}));
  if (!reply) return Fail(reply.error());
  auto v = reply->empty() ? Result<Json>(Json()) : reply->Parse();
  const Json* thread = v && v->is_object() ? ObjAt(*v, "thread") : nullptr;
  if (thread == nullptr || StrAt(*thread, "id") != target.ID) return Fail(Code(kInvalidResult));
  std::unique_lock lock(Mu);
  auto h = hosts.find(server_id);
  if (stopped || h == hosts.end() || h->second->Status != HostOnline || h->second->Generation != link->generation ||
      h->second->client != link->client) {
    return Fail(Error::New(std::string(kNoConnection)));
  }
  const std::string key = target.DialogueKey(server_id);
  if (!Threads.contains(key) && !Archived.contains(key)) {
    Thread t;
    t.ServerID = server_id;
    t.Data = *thread;
    t.Observed = clock_->Now();
    Threads.emplace(key, std::move(t));
    changed(false);
  }
  return Ok();
}

std::pair<std::map<std::string, RuntimeHandoffAlias>, std::map<std::string, RuntimeHandoffPending>>
Core::RuntimeHandoffState() const {
  std::shared_lock lock(Mu);
  return {Typed<RuntimeHandoffAlias>(state.RuntimeHandoffAliases),
          Typed<RuntimeHandoffPending>(state.RuntimeHandoffPending)};
}

Status Core::updateRuntimeHandoffState(
    const std::string& server_id,
    const std::function<Status(std::map<std::string, RuntimeHandoffAlias>&,
                               std::map<std::string, RuntimeHandoffPending>&)>& change) {
  std::lock_guard save(saveMu);
  std::unique_lock lock(Mu);
  if (stopped || path_.empty() || findServerLocked(server_id) == nullptr) {
    return Fail(Code("runtime_handoff_server_unavailable"));
  }
  auto aliases = Typed<RuntimeHandoffAlias>(state.RuntimeHandoffAliases);
  auto pending = Typed<RuntimeHandoffPending>(state.RuntimeHandoffPending);
  const auto aliases_before = aliases;
  const auto pending_before = pending;
  if (auto st = change(aliases, pending); !st) return st;
  if (aliases == aliases_before && pending == pending_before) return Ok();
  const auto saved_aliases = state.RuntimeHandoffAliases;
  const auto saved_pending = state.RuntimeHandoffPending;
  state.RuntimeHandoffAliases = Untyped(aliases);
  state.RuntimeHandoffPending = Untyped(pending);
  if (auto st = saveState(path_, snapshotStateLocked()); !st) {
    state.RuntimeHandoffAliases = saved_aliases;
    state.RuntimeHandoffPending = saved_pending;
    return Fail(Error::Wrap("не удалось сохранить смену модели", st.error()));
  }
  changed(false);
  return Ok();
}

Status Core::SaveRuntimeHandoffAttempt(const std::string& server_id, const std::string& effort,
                                       const RuntimeHandoffSwitch& attempt) {
  if (!attempt.valid()) return Fail(Code(kInvalidRequest));
  return updateRuntimeHandoffState(server_id, [&](auto&, auto& pending) -> Status {
    const RuntimeHandoffPending rec{server_id, attempt.Source(), attempt.Model(), attempt.OperationID(), effort};
    const std::string key = attempt.Source().DialogueKey(server_id);
    auto it = pending.find(key);
    if (it != pending.end() && !(it->second == rec)) return Fail(Code("runtime_handoff_operation_pending"));
    pending[key] = rec;
    return Ok();
  });
}

Status Core::FinishRuntimeHandoffAttempt(const std::string& server_id, const RuntimeHandoffLink& link,
                                         const RuntimeHandoffSwitch& attempt) {
  return updateRuntimeHandoffState(server_id, [&](auto& aliases, auto& pending) -> Status {
    RecordAliasesLocked(aliases, server_id, link);
    const std::string key = attempt.Source().DialogueKey(server_id);
    if (auto it = pending.find(key); it != pending.end() && it->second.OperationID == attempt.OperationID()) {
      pending.erase(it);
    }
    return Ok();
  });
}

Status Core::SaveRuntimeHandoffAliases(const std::string& server_id, const RuntimeHandoffLink& link) {
  return updateRuntimeHandoffState(server_id, [&](auto& aliases, auto&) -> Status {
    RecordAliasesLocked(aliases, server_id, link);
    return Ok();
  });
}

RuntimeHandoffDraftResult Core::CopyRuntimeHandoffDraft(const std::string& server_id, const RuntimeHandoffRef& source,
                                                        const RuntimeHandoffRef& target) {
  std::unique_lock lock(Mu);
  if (stopped || findServerLocked(server_id) == nullptr || !source.valid() || !target.valid() ||
      source.Runtime == target.Runtime) {
    return 0;
  }
  if (source.Runtime == kHandoffClaude) {
    const std::string text = ClaudeDraftLocked(source.DialogueKey(server_id));
    if (text.empty()) return 0;
    const std::string key = target.DialogueKey(server_id);
    const core::Draft current = DraftLocked(key);
    if (current.Text == text && current.Files.empty()) return 1;
    if (!current.Text.empty() || !current.Files.empty()) return 2;
    core::Draft& d = draftLocked(key);
    d.Text = text;
    ++d.Applied;
    draftChangedLocked(key, d);
    return 1;
  }
  const core::Draft src = DraftLocked(source.DialogueKey(server_id));
  if (src.Text.empty() && src.Files.empty()) return 0;
  if (!src.Files.empty()) return 2;
  const std::string key = target.DialogueKey(server_id);
  const std::string held = ClaudeDraftLocked(key);
  if (!held.empty() && held != src.Text) return 2;
  if (held == src.Text) return 1;
  state.ClaudeDrafts[key] = src.Text;
  changed(true);
  return 1;
}

void Core::forgetRuntimeHandoffsLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  std::erase_if(state.RuntimeHandoffAliases,
                [&](const auto& e) { return StrAt(e.second, "server") == server_id; });
  std::erase_if(state.RuntimeHandoffPending,
                [&](const auto& e) { return StrAt(e.second, "server") == server_id; });
}

}  // namespace nolt::core
