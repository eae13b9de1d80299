// The scope of a slash action, the reasons why a catalog row cannot run
// now, and the two literal sends of text that reads as a slash command.
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/live/live_events.h"
#include "core/macros/macros_texts.h"

namespace nolt::core {

namespace {

// The dialogue's folder: a non-empty "cwd", else "/".
std::string scopeFolder(const Thread& t) {
  return std::string(t.Data.Folder());
}

std::string scopeSession(const Thread& t) {
  return std::string(t.Data.ID());
}

}  // namespace

// Records what the action was opened on, for ValidateSlashScopeLocked to compare later. An unknown
// dialogue is reported before an offline server, since the server is found through the dialogue.
Result<SlashScope> Core::CaptureSlashScopeLocked(const std::string& key) const {
  Mu.AssertHeld();
  auto t = Threads.find(key);
  if (t == Threads.end()) return Fail(std::string(kScopeNoDialogue));
  auto h = hosts.find(t->second.ServerID);
  if (h == hosts.end() || h->second->Status != HostOnline) return Fail(std::string(kScopeOffline));
  SlashScope scope;
  scope.Key = key;
  scope.ServerID = t->second.ServerID;
  scope.Folder = scopeFolder(t->second);
  scope.Session = scopeSession(t->second);
  scope.Executor = "codex";
  // The generation and the Host pointer together pin this very connection, not just the server's
  // identifier.
  scope.Generation = h->second->Generation;
  scope.Host = h->second;
  return scope;
}

// Compares the captured scope with the present state, from the caller's own test through dialogue
// and connection to archive and draft. The first mismatch decides the message the user sees.
Status Core::ValidateSlashScopeLocked(const SlashScope& scope) const {
  Mu.AssertHeld();
  // Current is optional; without it the scope is judged by the state alone.
  if (scope.Current && !scope.Current()) return Fail(std::string(kScopeNotCurrent));
  auto t = Threads.find(scope.Key);
  // Folder and session are read anew from the dialogue, so a dialogue that kept its key but moved
  // to another folder no longer matches.
  if (scope.Executor != "codex" || t == Threads.end() || t->second.ServerID != scope.ServerID ||
      scopeFolder(t->second) != scope.Folder || scopeSession(t->second) != scope.Session) {
    return Fail(std::string(kScopeDialogueChanged));
  }
  auto h = hosts.find(scope.ServerID);
  // A server that is online again still fails here if its Host object or generation differs from
  // the captured one.
  if (h == hosts.end() || h->second != scope.Host || h->second->Status != HostOnline ||
      h->second->Generation != scope.Generation) {
    return Fail(std::string(kScopeConnectionChanged));
  }
  if (Archived.contains(scope.Key)) return Fail(std::string(kScopeArchived));
  if (auto d = state.Drafts.find(scope.Key); d != state.Drafts.end()) {
    // A draft being sent, or one whose sending has an unknown outcome, blocks the action, as does
    // any attachment still uploading.
    if (d->second.Uncertain || d->second.Sending) return Fail(std::string(kScopeSending));
    for (const DraftFile& f : d->second.Files) {
      if (f.Uploading) return Fail(std::string(kScopeUploading));
    }
  }
  return Ok();
}

// For callers that do not hold Mu; those that do use the Locked form directly.
Status Core::ValidateSlashScope(const SlashScope& scope) const {
  std::shared_lock lock(Mu);
  return ValidateSlashScopeLocked(scope);
}

// An empty string means the row can run now; any other result is the text to show. A row that is
// not wired is answered first, without looking at the scope.
std::string Core::SlashActionReasonLocked(const SlashScope& scope, const SlashCommand& row) const {
  Mu.AssertHeld();
  if (!row.Wired()) return row.Reason.empty() ? std::string(kSlashReferenceOnly) : row.Reason;
  if (auto st = ValidateSlashScopeLocked(scope); !st) return st.error().Message();
  const std::string& action = row.Action;
  // These four actions also wait for a task running on the dialogue and for an earlier change
  // whose outcome is still pending.
  if (action == "compact" || action == "review" || action == "fork" || action == "goal") {
    if (taskBusyLocked(scope.Key)) return std::string(kSlashTaskBusy);
    if (const CodexWorkspaceState* w = WorkspaceState(scope.Key); w != nullptr && w->AgentMutationPending) {
      return std::string(kSlashMutationUnknown);
    }
  }
  if (action == "compact") {
    // A running answer may show in the dialogue's status or as an active turn of the loaded
    // history. Either one is enough to refuse.
    auto t = Threads.find(scope.Key);
    if (t != Threads.end() && threadStatusType(t->second.Data) == "active") return std::string(kSlashAnswerRunning);
    if (auto h = Histories.find(scope.Key);
        h != Histories.end() && h->second.Loaded && !h->second.ActiveTurnID().empty()) {
      return std::string(kSlashAnswerRunning);
    }
    const CodexWorkspaceState* w = WorkspaceState(scope.Key);
    if (w != nullptr && w->CompactBusy()) {
      const std::string& phase = w->CompactPhase;
      std::string text(kSlashCompactPending);
      // Relies on the text containing "%s": without it find returns npos and replace throws
      // std::out_of_range.
      text.replace(text.find("%s"), 2, phase);
      return text;
    }
  }
  return {};
}

// Sends the trimmed text as one plain text item, so a leading slash stays part of the message.
// Text of nothing but spaces is refused.
Status Core::SendAsText(const std::string& key, std::string_view text, const std::string& model,
                        const std::string& effort) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Fail(std::string(kSendAsTextEmpty));
  std::vector<Json> items;
  items.push_back(Json{{"type", "text"}, {"text", std::string(trimmed)}});
  return sendInputWithTimeout(key, std::move(items), model, kDraftSendTimeout, effort);
}

// The comparison with the confirmed draft and the change of its text happen under one exclusive
// lock, so no other edit can slip in between. The caller gets a copy that it may use after the
// lock is gone.
Result<core::Draft> Core::PrepareLiteralDraft(const std::string& key, const std::string& text,
                                              const core::Draft& expected) {
  std::unique_lock lock(Mu);
  if (!MatchLiteralDraft(expected, DraftLocked(key))) return Fail(std::string(kLiteralConfirmChanged));
  core::Draft& d = draftLocked(key);
  // With equal text the draft is left alone and no change is announced.
  if (d.Text != text) {
    d.Text = text;
    draftChangedLocked(key, d);
  }
  core::Draft copy = d;
  copy.Files = std::vector<DraftFile>(d.Files);
  return copy;
}

}  // namespace nolt::core
