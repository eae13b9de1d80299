// Sending from a draft: the captured snapshot is reserved against a second
// send, brought up to date on the agent, its files uploaded where needed, and
// sent under a send intent written to the state file just before the call, so
// that a send whose outcome is unknown is neither lost nor repeated blindly.
#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/core_files.h"
#include "core/drafts/drafts_slash_catalog.h"

namespace nolt::core {
namespace {

constexpr std::string_view kWaitConfirm = "дождитесь подтверждения отправки";
constexpr std::string_view kLiteralChanged = "черновик изменился; подтвердите отправку как текст заново";
constexpr std::string_view kWaitUploads = "Дождитесь передачи вложений";
constexpr std::string_view kFileUnavailable = "Файл недоступен, прикрепите заново";
constexpr std::string_view kFileChanged = "Файл изменился, прикрепите его заново";
constexpr std::string_view kEnterMessage = "введите сообщение";
constexpr std::string_view kIntentNotSaved = "Не удалось сохранить состояние отправки";

// A pasted image sent inline when the agent cannot take files: the file as
// attached, or nothing.
Result<std::string> readPasted(const DraftFile& f, bool& matches) {
  auto file = ReadWholeFile(f.Local);
  if (!file) return Fail(file.error());
  // The reader reports a missing file by a flag and not as an error, so the error is made here.
  if (file->missing) return Fail(Error::New("open " + f.Local + ": no such file or directory"));
  // A file that was read but differs from the attached one, or is too large to go inline, is
  // reported through matches and not as an error; the caller answers the two cases differently. On
  // an error matches is left as it was.
  matches = static_cast<int64_t>(file->bytes.size()) == f.Bytes &&
            static_cast<int64_t>(file->bytes.size()) <= kMaxInlineImageBytes && Sha256Hex(file->bytes) == f.SHA256;
  return std::move(file->bytes);
}

}  // namespace

Status Core::SendDraftSnapshot(const std::string& key, const std::string& model, const std::string& effort,
                               const StatusFn& status, core::Draft snapshot) {
  return sendDraftSnapshot(key, model, effort, status, std::move(snapshot), {});
}

Status Core::SendDraftSnapshotAsText(const std::string& key, const std::string& model, const std::string& effort,
                                     const StatusFn& status, core::Draft snapshot) {
  // Lets text that looks like a command through, and in return makes the send check that the draft
  // still equals the snapshot.
  snapshot.slashLiteral = true;
  return sendDraftSnapshot(key, model, effort, status, std::move(snapshot), {});
}

// Takes the draft for one send. The new token goes into both the snapshot and draftSendOwners, and
// the later steps compare the two to see whether this send still owns the draft.
Status Core::reserveDraftSend(const std::string& key, core::Draft& snapshot) {
  std::unique_lock lock(Mu);
  core::Draft& d = draftLocked(key);
  // An uncertain draft can be reserved only with a snapshot that is itself uncertain, which leads
  // to a delivery check and not to a second send.
  if (d.Sending || draftSendOwners.contains(key) || (d.Uncertain && !snapshot.Uncertain)) {
    return Fail(std::string(kWaitConfirm));
  }
  const std::string token = newID(*clock_);
  snapshot.sendToken = token;
  draftSendOwners[key] = token;
  d.Sending = true;
  changed(false);
  return Ok();
}

void Core::releaseDraftSend(const std::string& key, const std::string& token) {
  bool flush_needed = false;
  {
    std::unique_lock lock(Mu);
    auto owner = draftSendOwners.find(key);
    // A release with an outdated token does nothing, so it cannot end the reservation of another
    // send.
    if (owner == draftSendOwners.end() || owner->second != token) return;
    draftSendOwners.erase(owner);
    if (auto it = state.Drafts.find(key); it != state.Drafts.end()) {
      core::Draft& d = it->second;
      d.Sending = false;
      // Unsaved edits or a pending clear call for a flush, but not while the outcome is uncertain.
      // The flush is started below, once Mu is free.
      flush_needed = !d.Uncertain && (d.Dirty || !d.ClearID.empty());
    }
    changed(false);
  }
  if (flush_needed) goDraft([this, key] { FlushDraft(key); });
}

Status Core::persistDraftIntent() {
  // Held from the copy to the end of the write, so that of two calls here the older snapshot
  // cannot overwrite the newer one. Mu is held for the copy alone and not during the file write.
  std::lock_guard save(saveMu);
  State snapshot;
  {
    std::shared_lock lock(Mu);
    snapshot = snapshotStateLocked();
  }
  return saveState(path_, snapshot);
}

// Settles a send in one of three ways: sent clears what went out, uncertain keeps the sent
// identity for a later check, and neither leaves the draft ready to be sent again.
void Core::finishDraftSend(const std::string& key, bool sent, bool uncertain, const core::Draft& snapshot) {
  {
    std::unique_lock lock(Mu);
    core::Draft& d = draftLocked(key);
    // A missing owner does not stop the update, because reconcileDraftDeliveries settles drafts
    // without reserving them.
    if (auto owner = draftSendOwners.find(key); owner != draftSendOwners.end() && owner->second != snapshot.sendToken) {
      return;  // another send owns the draft
    }
    d.Sending = false;
    d.Uncertain = uncertain;
    if (sent) {
      d.ClearID = snapshot.ID;
      d.ClearRevision = snapshot.Revision;
      if (draftUnchanged(d, snapshot)) {  // what was typed after the snapshot stays
        d.Text.clear();
        d.Files.clear();
        d.Applied += 1;
      }
      // The draft ID serves as the client id of the turn, so text typed during the send needs a
      // new one to go out as a separate message.
      if (d.ID == snapshot.ID) d.ID = newID(*clock_);
      d.Uncertain = false;
      d.SentID.clear();
      d.SentRevision = 0;
      d.SentChanges = 0;
      draftChangedLocked(key, d);
    }
    changed(true);
  }
  // The early return above skips this too, so a send that no longer owns the draft neither
  // discards copies nor flushes.
  discardCopies(key, snapshot.Files);
  if (sent) FlushDraft(key);
}

Status Core::sendDraftSnapshot(const std::string& key, const std::string& model, const std::string& effort,
                               const StatusFn& status, core::Draft snap, std::vector<Json> extra) {
  if (!snap.slashLiteral && SlashInput(snap.Text).is_command) return Fail(SlashRefusalError());
  if (snap.slashLiteral) {
    std::shared_lock lock(Mu);
    if (!MatchLiteralDraft(snap, DraftLocked(key))) return Fail(std::string(kLiteralChanged));
  }
  // A token already in the snapshot means that the caller made the reservation; the guard below
  // releases that one as well.
  if (snap.sendToken.empty()) {
    if (auto st = reserveDraftSend(key, snap); !st) return st;
  }
  // From here every way out gives the reservation back.
  struct Release {
    Core* core;
    const std::string& key;
    const std::string token;
    // Still needed after finishDraftSend, which clears Sending but leaves the entry in
    // draftSendOwners.
    ~Release() { core->releaseDraftSend(key, token); }
  } release{this, key, snap.sendToken};

  for (const DraftFile& f : snap.Files) {
    if (f.Uploading) return Fail(std::string(kWaitUploads));
  }
  FlushDraft(key);
  {
    std::unique_lock lock(Mu);
    core::Draft& d = draftLocked(key);
    auto owner = draftSendOwners.find(key);
    // Mu was free during the flush, so the ownership and the uncertain mark are checked again.
    if (owner == draftSendOwners.end() || owner->second != snap.sendToken || (d.Uncertain && !snap.Uncertain)) {
      return Fail(std::string(kWaitConfirm));
    }
    if (draftUnchanged(d, snap)) snap.Revision = d.Revision;  // the flush may have stored it anew
    // A repeated send must not overwrite the Sent fields: they name the earlier send whose outcome
    // is still open.
    if (!snap.Uncertain) {
      d.SentID = snap.ID;
      d.SentRevision = snap.Revision;
      d.SentChanges = snap.Changes;
    }
    d.Sending = true;
    changed(false);
  }

  // A repeated send of an uncertain draft only asks whether it arrived.
  if (snap.Uncertain) {
    snap.ID = snap.SentID;
    snap.Revision = snap.SentRevision;
    snap.Changes = snap.SentChanges;
    if (turns()->delivered(key, snap.SentID)) {
      finishDraftSend(key, true, false, snap);
      return Ok();
    }
    // A negative answer does not prove that the turn was lost, so the draft stays uncertain and
    // nothing is sent again.
    finishDraftSend(key, false, true, snap);
    return Fail(std::string(kWaitConfirm));
  }

  const auto [server_view, thread] = SplitKey(key);
  const std::string server_id(server_view);
  std::vector<Json> items;
  if (std::string text(TrimSpace(snap.Text)); !text.empty()) items.push_back(TextItem(std::move(text)));
  for (Json& item : extra) items.push_back(std::move(item));

  Status result = Ok();
  UploadCall direct = [&](std::string_view suffix, const Json& params, Duration timeout) {
    return attachmentCall(server_id, suffix, params, timeout);
  };
  ProgressFn progress = [&](int percent) {
    if (!status) return;
    char line[64];
    std::snprintf(line, sizeof line, "Передача файла · %d%%", percent);
    status(line);
  };
  for (DraftFile& f : snap.Files) {
    // An empty path means not uploaded yet; a path without Available means that the agent no
    // longer offers the file.
    if (!f.Path.empty() && !f.Available) {
      result = Fail(std::string(kFileUnavailable));
      break;
    }
    if (f.Path.empty()) {
      auto path = uploadDraftAttachment(direct, thread, progress, f);
      if (!path) {
        if (!(f.Pasted && IsRPCError(path.error()) && IsUnsupported(path.error()))) {
          result = Fail(path.error());
          break;
        }
        // The agent has no attachment methods: a pasted image goes inline.
        bool matches = false;
        auto bytes = readPasted(f, matches);
        if (!bytes) {
          // Reports why the upload failed, not why the fallback could not read the file.
          result = Fail(path.error());
          break;
        }
        if (!matches) {
          result = Fail(std::string(kFileChanged));
          break;
        }
        items.push_back(InlinePNGItem(*bytes));
        continue;
      }
      f.Path = *path;
      f.Available = true;
    }
    items.push_back(IsImageFile(f.Name) ? LocalImageItem(f.Path) : TextItem(AttachmentLine(f.Name, f.Bytes, f.Path)));
  }

  bool intent_done = false;
  if (result) {
    syncSendingDraft(key, snap);
    if (items.empty()) {
      result = Fail(std::string(kEnterMessage));
    } else {
      auto intent = [&]() -> Status {
        // Call with Mu held. Applied is compared too, so that a draft replaced in the meantime
        // counts as changed.
        auto literalStill = [&] {
          auto it = state.Drafts.find(key);
          return it != state.Drafts.end() && draftUnchanged(it->second, snap) && it->second.Applied == snap.Applied;
        };
        {
          std::unique_lock lock(Mu);
          if (snap.slashLiteral && !literalStill()) return Fail(std::string(kLiteralChanged));
          if (auto it = state.Drafts.find(key); it != state.Drafts.end()) {
            // Marked before the save below, so that the written state already carries the mark and
            // the identity to ask about.
            it->second.Uncertain = true;
            it->second.SentID = snap.ID;
            it->second.SentRevision = snap.Revision;
            it->second.SentChanges = snap.Changes;
            changed(true);
          }
        }
        // With no state path the intent is kept in memory only.
        if (!path_.empty()) {
          if (auto st = persistDraftIntent(); !st) return Fail(std::string(kIntentNotSaved));
        }
        // Checked a second time because Mu was free during the save and the draft may have been
        // edited.
        if (snap.slashLiteral) {
          std::shared_lock lock(Mu);
          if (!literalStill()) return Fail(std::string(kLiteralChanged));
        }
        // Set last, so that a failure in any step above counts as not sent.
        intent_done = true;
        return Ok();
      };
      result = turns()->sendInputIdentityWithIntent(key, std::move(items), model, kDraftSendTimeout, effort, snap.ID,
                                                    intent);
    }
  }
  // A timeout after the intent is uncertain. An RPC error is a refusal, and a failure before the
  // intent means that nothing went out; both leave the draft free for another try.
  const bool uncertain = intent_done && !result && !IsRPCError(result.error());
  finishDraftSend(key, static_cast<bool>(result), uncertain, snap);
  return result;
}

void Core::reconcileDraftDeliveries(const std::string& server_id) {
  std::vector<std::pair<std::string, core::Draft>> uncertain;
  {
    std::shared_lock lock(Mu);
    // The NUL ends the server ID, so the prefix for "a" does not match keys of "ab".
    const std::string prefix = server_id + '\0';
    for (auto it = state.Drafts.lower_bound(prefix); it != state.Drafts.end() && it->first.starts_with(prefix);
         ++it) {
      // Copies are collected first because delivered must not be called with Mu held.
      if (it->second.Uncertain && !it->second.Sending) uncertain.emplace_back(it->first, it->second);
    }
  }
  for (auto& [key, copy] : uncertain) {
    const std::string id = copy.SentID.empty() ? copy.ID : copy.SentID;
    if (!turns()->delivered(key, id)) continue;
    {
      std::unique_lock lock(Mu);
      auto it = state.Drafts.find(key);
      // While the question was out, the draft may have been removed, settled or sent again under
      // another ID; the answer then no longer applies.
      if (it == state.Drafts.end() || !it->second.Uncertain || it->second.Sending || it->second.SentID != copy.SentID) {
        continue;
      }
    }
    // finishDraftSend records the ID and revision to clear from this copy, so they must be those
    // of the send and not of later edits.
    copy.ID = id;
    copy.Revision = copy.SentRevision;
    copy.Changes = copy.SentChanges;
    finishDraftSend(key, true, false, copy);
  }
}

}  // namespace nolt::core
