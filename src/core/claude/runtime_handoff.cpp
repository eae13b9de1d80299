/*
 * Checks handoff references, switch attempts and chains, and exchanges them with the agent over
 * RPC. An attempt is built from caller input or from a saved pending record, and both ways end in
 * the same validity check. Switch and Resolve send their request through one shared call, which
 * decodes the reply and verifies the chain as a whole; each then checks that the chain answers its
 * own request. History takes a separate path with its own reply checks. Failures come back as
 * error results, and the client keeps no state besides its connection.
 */
#include "core/claude/runtime_handoff.h"

#include <set>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/core_keys.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

Error Code(std::string_view code) { return Error::New(std::string(code)); }

constexpr std::string_view kNoHandoffConnection = "runtime_handoff_connection_unavailable";

// Compares bytes against explicit ranges, so the locale has no influence and any byte of a
// multi-byte character is refused. An ID of 128 bytes passes, one of 129 does not.
bool AsciiID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const JsonFields<RuntimeHandoffRef>& RuntimeHandoffRef::JsonFieldsOf() {
  static const JsonFields<RuntimeHandoffRef> f =
      JsonFields<RuntimeHandoffRef>().Add("runtime", &RuntimeHandoffRef::Runtime).Add("id", &RuntimeHandoffRef::ID);
  return f;
}

const JsonFields<RuntimeHandoffSegment>& RuntimeHandoffSegment::JsonFieldsOf() {
  // The first segment of a chain has no operation ID, so the field is left out when empty instead
  // of being written as "".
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

// The two runtimes have different alphabets: a Claude ID is limited to the ASCII set of AsciiID,
// while a Codex ID may hold any visible Unicode character. An unknown runtime name is invalid
// whatever its ID.
bool RuntimeHandoffRef::valid() const {
  if (Runtime == kHandoffClaude) return AsciiID(ID);
  if (Runtime != kHandoffCodex) return false;
  // The limit counts bytes, not characters: 64 two-byte letters fit, 65 do not. The UTF-8 check
  // must come before the loop, which decodes without looking for errors.
  if (ID.empty() || ID.size() > 128 || !ValidUtf8(ID)) return false;
  std::string_view s = ID;
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    const char32_t r = d.rune;
    // Spaces, control and format characters belong to none of these categories, so "a b" fails
    // while "a-b" passes.
    if (!(IsLetterRune(r) || IsMarkRune(r) || IsNumberRune(r) || IsPunctRune(r) || IsSymbolRune(r))) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

// The runtime is not validated here: anything other than the Claude name gets a thread key, so
// check valid() first when the reference comes from outside.
std::string RuntimeHandoffRef::DialogueKey(std::string_view server_id) const {
  if (Runtime == kHandoffClaude) return ClaudeKey(server_id, ID);
  return ThreadKey(server_id, ID);
}

// Only the ID half of the key is kept. The result is not checked, so it can still fail valid(),
// for example with an empty ID.
RuntimeHandoffRef RuntimeHandoffRefOf(std::string_view key) {
  if (IsClaudeKey(key)) {
    return RuntimeHandoffRef{std::string(kHandoffClaude), SplitClaudeKey(key).second};
  }
  return RuntimeHandoffRef{std::string(kHandoffCodex), std::string(SplitKey(key).second)};
}

bool validHandoffOperationID(std::string_view id) { return AsciiID(id); }

// The model must equal its own trimmed form, so " m" is refused rather than silently corrected.
// Its limit of 256 is in bytes.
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
    // An empty generated ID must stop here with its own error; otherwise valid() would blame the
    // request.
    if (s.operationId_.empty()) return Fail(Error::New("нет источника случайных чисел"));
  }
  if (!s.valid()) return Fail(Code(kInvalidRequest));
  return s;
}

// Unlike PrepareRuntimeHandoffSwitch, this never generates an ID: a record with an empty one
// fails, because a new ID could not be matched to the attempt already sent. Effort is not part of
// the attempt.
Result<RuntimeHandoffSwitch> RuntimeHandoffPending::Attempt() const {
  RuntimeHandoffSwitch s;
  s.source_ = Source;
  s.model_ = Model;
  s.operationId_ = OperationID;
  if (!s.valid()) return Fail(Code(kInvalidRequest));
  return s;
}

// Only the operation ID is compared, not the source. The empty() test keeps a zero attempt from
// matching a segment that has no ID.
bool ConfirmsAttempt(const RuntimeHandoffLink& link, const RuntimeHandoffSwitch& attempt) {
  return link.Segments.size() >= 2 && !attempt.empty() && link.Segments.back().OperationID == attempt.OperationID();
}

// Accepts a chain only as a whole. For example, codex/A, claude-sdk/B with op1, codex/C with op2
// passes when the anchor is codex/A; codex/A followed by codex/B fails, since neighbours must
// differ in runtime.
Result<RuntimeHandoffLink> DecodeRuntimeHandoffLink(std::string_view raw) {
  RuntimeHandoffLink link;
  if (!ValidUtf8(raw) || !DecodeJson(raw, link, kStrictDecode)) return Fail(Code(kInvalidResult));
  const auto& segs = link.Segments;
  if (segs.empty() || segs[0].Ref != link.Anchor || !segs[0].OperationID.empty()) return Fail(Code(kInvalidResult));
  std::set<std::pair<std::string, std::string>> refs;
  std::set<std::string> ops;
  for (size_t i = 0; i < segs.size(); ++i) {
    const RuntimeHandoffSegment& s = segs[i];
    // A reference may occur once per chain, so a dialogue never has two positions in it.
    if (!s.Ref.valid() || !refs.emplace(s.Ref.Runtime, s.Ref.ID).second) return Fail(Code(kInvalidResult));
    // The first segment has no predecessor to compare with, and its empty operation ID was already
    // required above.
    if (i == 0) continue;
    if (s.Ref.Runtime == segs[i - 1].Ref.Runtime || !validHandoffOperationID(s.OperationID) ||
        !ops.insert(s.OperationID).second) {
      return Fail(Code(kInvalidResult));
    }
  }
  return link;
}

Result<RuntimeHandoffLink> RuntimeHandoffClient::call(const Context& ctx, std::string_view method, const Json& params) {
  // Cancellation is tested before the connection, so a cancelled caller gets the context's error
  // even when there is no connection.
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
  // The size test must come first, as it guards the index size - 2. The last step has to be this
  // very attempt: if the chain ends with op2, a retry of op1 is reported as an invalid result.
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
  // The reference may be any segment, not just the active one, so an old dialogue also leads to
  // its full chain.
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
  // An empty reply becomes a null value, which the object test below turns into an invalid result.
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
    // One bad message fails the whole history, so a caller never receives a transcript with silent
    // gaps. An empty messages array is valid and gives an empty list.
    if ((role != "user" && role != "assistant") || text.empty()) return Fail(Code(kInvalidResult));
    out.push_back(ClaudeHandoffMessage{role, text});
  }
  return out;
}

}  // namespace nolt::core
