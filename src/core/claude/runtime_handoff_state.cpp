/*
 * Connects the handoff records to the core: it picks the connection for a runtime, brings a target
 * dialogue into the model, stores aliases and pending attempts, and carries drafts across. The
 * state holds the records as plain JSON, and they are converted to typed maps for reading and
 * changing. Changes to attempts and aliases pass through one update function that writes the state
 * file before it reports success. Mu guards the shared state, and saveMu, taken before it, orders
 * the file writes.
 */
#include <mutex>
#include <shared_mutex>

#include "core/claude/runtime_handoff.h"
#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

Error Code(std::string_view code) { return Error::New(std::string(code)); }

// Records that do not decode are skipped without an error. An update writes back only the typed
// maps, so a skipped record leaves the state with the next update that changes something.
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

// Each segment's key gets the same alias, so any dialogue of the chain leads to the active one. A
// chain A, B, C makes three entries, each with Active C and Count 3.
void RecordAliasesLocked(std::map<std::string, RuntimeHandoffAlias>& aliases, const std::string& server,
                         const RuntimeHandoffLink& link) {
  // A single segment means no switch has happened, so there is nothing to alias.
  if (link.Segments.size() < 2) return;
  const RuntimeHandoffAlias alias{server, link.Anchor, link.Segments.back().Ref,
                                  static_cast<int64_t>(link.Segments.size())};
  for (const RuntimeHandoffSegment& seg : link.Segments) {
    const std::string key = seg.Ref.DialogueKey(server);
    auto it = aliases.find(key);
    // A chain only grows by count here: a late reply with 2 segments does not replace an alias
    // with Count 3, while an equal count overwrites it.
    if (it != aliases.end() && it->second.Count > alias.Count) continue;
    aliases[key] = alias;
  }
}

}  // namespace

// The source's runtime decides the route: a Claude source uses the channel of the server's Claude
// controller, a Codex source the server's ordinary client.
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
    // A successful read is not enough; the session must also be present in the model, or the
    // caller would open a dialogue that is not there.
    if (!ClaudeSessionLocked(target.DialogueKey(server_id))) return Fail(Code(kInvalidResult));
    return Ok();
  }
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  // The call runs without Mu, so a slow reply does not block the model. The host may change
  // meanwhile, which is why it is looked up again below.
  auto reply = link->client->Call(ctx, "thread/read", RawJson::Of(Json{{"threadId", target.ID}, {"includeTurns", false}}));
  if (!reply) return Fail(reply.error());
  auto v = reply->empty() ? Result<Json>(Json()) : reply->Parse();
  const Json* thread = v && v->is_object() ? ObjAt(*v, "thread") : nullptr;
  if (thread == nullptr || StrAt(*thread, "id") != target.ID) return Fail(Code(kInvalidResult));
  std::unique_lock lock(Mu);
  auto h = hosts.find(server_id);
  // The reply counts only if the host is still online with the same client and generation. After a
  // reconnect during the call it is dropped as a lost connection.
  if (stopped || h == hosts.end() || h->second->Status != HostOnline || h->second->Generation != link->generation ||
      h->second->client != link->client) {
    return Fail(Error::New(std::string(kNoConnection)));
  }
  const std::string key = target.DialogueKey(server_id);
  // A thread already known, live or archived, keeps its data; the reply only fills a gap. The
  // change is announced without arming a save.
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

// The callback edits copies, so its error leaves the state untouched. It runs with saveMu and Mu
// held and must not lock either. The lock order matches flush(); reversing it could deadlock the
// two.
Status Core::updateRuntimeHandoffState(
    const std::string& server_id,
    const std::function<Status(std::map<std::string, RuntimeHandoffAlias>&,
                               std::map<std::string, RuntimeHandoffPending>&)>& change) {
  std::lock_guard save(saveMu);
  std::unique_lock lock(Mu);
  // A core without a state path is refused too, since the records could not outlive the process.
  if (stopped || path_.empty() || findServerLocked(server_id) == nullptr) {
    return Fail(Code("runtime_handoff_server_unavailable"));
  }
  auto aliases = Typed<RuntimeHandoffAlias>(state.RuntimeHandoffAliases);
  auto pending = Typed<RuntimeHandoffPending>(state.RuntimeHandoffPending);
  const auto aliases_before = aliases;
  const auto pending_before = pending;
  if (auto st = change(aliases, pending); !st) return st;
  // An update that changes nothing, such as saving the same attempt twice, costs no file write and
  // wakes no reader.
  if (aliases == aliases_before && pending == pending_before) return Ok();
  const auto saved_aliases = state.RuntimeHandoffAliases;
  const auto saved_pending = state.RuntimeHandoffPending;
  state.RuntimeHandoffAliases = Untyped(aliases);
  state.RuntimeHandoffPending = Untyped(pending);
  // The new maps must be in the state before the snapshot is taken. If the write fails, the old
  // ones return, so memory does not claim a record that was not stored.
  if (auto st = saveState(path_, snapshotStateLocked()); !st) {
    state.RuntimeHandoffAliases = saved_aliases;
    state.RuntimeHandoffPending = saved_pending;
    return Fail(Error::Wrap("не удалось сохранить смену модели", st.error()));
  }
  // The file is already written, so readers are notified without arming another save.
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
    // A source dialogue holds one pending attempt. Repeating the identical record succeeds; a
    // different operation ID, model or effort is refused, so the unresolved attempt is not
    // overwritten.
    if (it != pending.end() && !(it->second == rec)) return Fail(Code("runtime_handoff_operation_pending"));
    pending[key] = rec;
    return Ok();
  });
}

Status Core::FinishRuntimeHandoffAttempt(const std::string& server_id, const RuntimeHandoffLink& link,
                                         const RuntimeHandoffSwitch& attempt) {
  // Aliases and the removal of the attempt go into one update, so they reach the file together. A
  // pending record with another operation ID stays.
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

// The source draft is never cleared. Text already in the target wins: with source "hi", an empty
// target receives "hi" (1), a target holding "hi" stays as it is (1), and one holding "yo" is kept
// (2).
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
  // Only text is stored in ClaudeDrafts, so a draft with files stays whole at the source instead
  // of losing them.
  if (!src.Files.empty()) return 2;
  const std::string key = target.DialogueKey(server_id);
  const std::string held = ClaudeDraftLocked(key);
  if (!held.empty() && held != src.Text) return 2;
  if (held == src.Text) return 1;
  state.ClaudeDrafts[key] = src.Text;
  changed(true);
  return 1;
}

// Matches the raw JSON field, so a record that would not decode is removed as well. Mu must be
// held for writing; saving and announcing are left to the caller.
void Core::forgetRuntimeHandoffsLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  std::erase_if(state.RuntimeHandoffAliases,
                [&](const auto& e) { return StrAt(e.second, "server") == server_id; });
  std::erase_if(state.RuntimeHandoffPending,
                [&](const auto& e) { return StrAt(e.second, "server") == server_id; });
}

}  // namespace nolt::core
