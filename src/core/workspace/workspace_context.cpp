// Token usage, context compaction and the service tier of a dialogue.
// Compaction runs as a phase machine whose request is journalled: a crash
// or a lost reply leaves "compactPending" on disk, restored as "uncertain",
// which a compaction the server reports ends, or the user's acknowledgement.
// A compaction item or "thread/compacted" seen during the request wins over
// the request's own outcome (CompactRevision).
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/workspace/workspace.h"

namespace nolt::core {

// [SECTION] Compaction

WorkspaceStatus Core::CompactWorkspace(const std::string& key, const std::vector<SlashScope>& scopes) {
  const std::string server_id(SplitKey(key).first);
  bool known = false;
  std::string thread_id;
  std::string folder;
  int64_t revision = 0;
  int64_t generation = 0;
  {
    std::unique_lock lock(Mu);
    CodexWorkspaceState& w = workspaceLocked(key);
    // Every scope is validated before the phase changes, so a stale scope leaves the state
    // untouched.
    for (const SlashScope& scope : scopes) {
      if (auto st = ValidateSlashScopeLocked(scope); !st) return FailWorkspace(st.error());
    }
    // A dialogue absent from Threads can still be compacted. The flag known then stays false and
    // the identity and folder comparison before sending is skipped.
    if (auto t = Threads.find(key); t != Threads.end()) {
      known = true;
      thread_id = t->second.ID();
      folder = std::string(t->second.Data.Text("cwd"));
      // An empty folder counts as "/", here and in the check before sending, so the two values
      // compare equal when nothing changed.
      if (folder.empty()) folder = "/";
    }
    if (Archived.contains(key)) return FailWorkspace(Error::New(std::string(kCompactArchived)));
    if (dialogueAnsweringLocked(key)) return FailWorkspace(Error::New(std::string(kCompactAnswering)));
    if (w.CompactBusy()) return FailWorkspace(Error::New(std::string(kCompactPendingText)));
    // CompactObserved raises this number. A different value later means that the server reported a
    // compaction in the meantime, and this call must then leave the phase alone.
    revision = w.CompactRevision;
    generation = w.Generation;
    // Set under the same lock as the CompactBusy test, so of two simultaneous calls the second
    // finds the phase taken. From here on a snapshot of the state records "compactPending".
    w.CompactPhase = "requesting";
    w.CompactError.clear();
    changed(false);
  }
  // Caller holds Mu: the server is online on the generation of the start.
  auto sameHost = [&] {
    auto h = hosts.find(server_id);
    return h != hosts.end() && h->second->Generation == generation && h->second->Status == HostOnline;
  };
  // Caller holds Mu for writing: a failure before the request went out.
  auto notSent = [&](const Error& err, bool journal_failed) {
    // Looked up again because Mu was released in between. The phase "error" is not busy, so the
    // user can start another compaction.
    auto it = Workspace.find(key);
    if (it != Workspace.end() && it->second.CompactRevision == revision) {
      it->second.CompactPhase = "error";
      if (!journal_failed) it->second.CompactError = err.text();
    }
    persistWorkspaceLocked(key);
    changed(true);
  };
  bool journal_failed = false;
  // The pending mark has to reach the disk before the request leaves. In the other order a crash
  // between the two would lose track of a compaction that may be running.
  auto prepared = prepareJournalledCall(
      [&] {
        Status st = saveWorkspaceJournal(key);
        // Tells notSent that the save itself failed, in which case it sets the phase to "error"
        // but leaves CompactError empty.
        if (!st && !journal_failed) journal_failed = true;
        return st;
      },
      [&](const Error& err) { notSent(err, journal_failed); },
      {[&]() -> Status {
        if (!sameHost()) return Fail(std::string(kCompactLinkNotSent));
        return Ok();
      }});
  if (!prepared) return FailWorkspace(prepared.error());

  bool sent = false;
  Json params = Json::object();
  params["threadId"] = std::string(SplitKey(key).second);
  // The conditions of the start are tested once more, because the dialogue, the archive, the
  // connection and the phase could all change while the journal was written without Mu.
  auto outcome = workspaceRequest(server_id, "thread/compact/start", params, true, {[&]() -> Status {
                                    for (const SlashScope& scope : scopes) {
                                      if (auto st = ValidateSlashScopeLocked(scope); !st) return st;
                                    }
                                    if (Archived.contains(key)) return Fail(std::string(kCompactArchivedNotSent));
                                    if (dialogueAnsweringLocked(key)) {
                                      return Fail(std::string(kCompactAnsweringNotSent));
                                    }
                                    if (known) {
                                      auto t = Threads.find(key);
                                      std::string cwd = t == Threads.end() ? "" : std::string(t->second.Data.Text("cwd"));
                                      if (cwd.empty()) cwd = "/";
                                      // The dialogue must still exist with the same identifier and
                                      // the same folder as at the start.
                                      if (t == Threads.end() || t->second.ID() != thread_id || cwd != folder) {
                                        return Fail(std::string(kCompactDialogueNotSent));
                                      }
                                    }
                                    if (!sameHost()) return Fail(std::string(kCompactLinkNotSent));
                                    auto w = Workspace.find(key);
                                    if (w == Workspace.end() || w->second.CompactRevision != revision ||
                                        w->second.CompactPhase != "requesting") {
                                      return Fail(std::string(kCompactStateChanged));
                                    }
                                    // Set after the last check, so it separates a refusal made
                                    // here, where the server saw nothing, from a failure after the
                                    // request was let out.
                                    sent = true;
                                    return Ok();
                                  }});
  {
    std::unique_lock lock(Mu);
    // Once the connection changed, even a successful reply is replaced by an uncertain failure,
    // because what became of the compaction can no longer be followed on the new connection.
    if (sent && !sameHost()) {
      outcome = FailWorkspace(WorkspaceFailure{std::string(kCompactLinkChanged), false, true});
    }
    // A state the removal of its server took away is not made again.
    auto w = Workspace.find(key);
    // With an unchanged revision the request's own outcome decides. If the start read revision 4
    // and a notification made it 5, the phase set by CompactObserved stands.
    if (w != Workspace.end() && w->second.CompactRevision == revision) {
      if (outcome) {
        // Accepted is not finished: CompactBusy still holds, and a further start is refused until
        // the server reports the compaction as completed.
        w->second.CompactPhase = "accepted";
      } else {
        w->second.CompactPhase = outcome.error().Uncertain() ? "uncertain" : "error";
        w->second.CompactError = outcome.error().Message();
      }
    }
    persistWorkspaceLocked(key);
    changed(true);
  }
  if (sent) {
    if (!outcome) return FailWorkspace(outcome.error());
    return {};
  }
  // Not sent: the file must stop recording "compactPending".
  if (auto again = saveWorkspaceJournal(key); !again) {
    // Both messages are joined, so the user learns why nothing was sent and also that the file
    // could not be updated.
    return FailWorkspace(Error::New(outcome.error().Message() + "; " + again.error().Message()));
  }
  return FailWorkspace(outcome.error());
}

// Closes an "uncertain" compaction at the user's word. Memory goes to "idle" first, because the
// journal is written from the state, and is put back if that write fails. Any other phase is
// refused, "requesting" with a text of its own.
Status Core::AcknowledgeWorkspaceCompaction(const std::string& key) {
  int64_t revision = 0;
  {
    std::unique_lock lock(Mu);
    CodexWorkspaceState& w = workspaceLocked(key);
    if (w.CompactPhase == "requesting") return Fail(std::string(kWorkspaceBusyAck));
    if (w.CompactPhase != "uncertain") return Fail(std::string(kCompactNotOpen));
    // Remembered so that the rollback below can tell whether a compaction was observed during the
    // save.
    revision = w.CompactRevision;
    w.CompactPhase = "idle";
    w.CompactError.clear();
    persistWorkspaceLocked(key);
    changed(true);
  }
  const Status journal = saveWorkspaceJournal(key);
  if (!journal) {
    // The open outcome stays until the disk forgets it too.
    std::unique_lock lock(Mu);
    CodexWorkspaceState& w = workspaceLocked(key);
    // Rolled back only if nothing moved since. A compaction observed or started during the save
    // has changed the revision or the phase, and that newer state is kept.
    if (w.CompactRevision == revision && w.CompactPhase == "idle") w.CompactPhase = "uncertain";
    persistWorkspaceLocked(key);
    changed(true);
  }
  return journal;
}

// [SECTION] Service tier

Status Core::SelectWorkspaceTier(const std::string& key, const Json& model, const std::string& tier,
                                 const std::vector<SlashScope>& scopes) {
  // An empty tier clears the selection and needs no match in the model's list.
  if (!tier.empty()) {
    const auto tiers = ParseWorkspaceTiers(model);
    if (std::none_of(tiers.begin(), tiers.end(), [&](const WorkspaceTier& t) { return t.ID == tier; })) {
      return Fail(std::string(kTierMissing));
    }
  }
  std::unique_lock lock(Mu);
  for (const SlashScope& scope : scopes) {
    if (auto st = ValidateSlashScopeLocked(scope); !st) return st;
  }
  CodexWorkspaceState& w = workspaceLocked(key);
  w.SelectedTier = tier;
  // The model is stored beside the tier, since the tier was checked against that model's list
  // only.
  w.TierModel = StrAt(model, "model");
  changed(false);
  return Ok();
}

}  // namespace nolt::core
