// Draft mirror on the agent: one sync pass at a time per server clears the
// sent drafts there, stores the locally changed ones and takes over what
// changed on other devices.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/core.h"
#include "core/drafts/drafts_remote.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr std::string_view kListMethod = "nolt/drafts/list";
// Serves both stores and clears; a clear is a put with empty content plus clearId and
// clearRevision.
constexpr std::string_view kPutMethod = "nolt/drafts/put";

// Files go by ID alone, for example [{"id":"a"},{"id":"b"}], since their bytes travel in the
// upload. No files gives an empty array, not null.
Json fileIDs(const std::vector<DraftFile>& files) {
  Json out = Json::array();
  for (const DraftFile& f : files) {
    Json item = Json::object();
    item["id"] = f.ID;
    out.push_back(std::move(item));
  }
  return out;
}

Json storeParams(std::string_view thread, const Draft& d) {
  Json p = Json::object();
  p["threadId"] = std::string(thread);
  p["id"] = d.ID;
  p["text"] = d.Text;
  p["files"] = fileIDs(d.Files);
  return p;
}

// An empty reply becomes an empty object, so callers can look up fields without a special case.
// Call and parse failures both come back as an error.
Result<Json> callObject(const HostLink& link, std::string_view method, const Json& params) {
  auto raw = link.client->CallTimeout(method, RawJson::Of(params), kDraftCallTimeout);
  if (!raw) return Fail(raw.error());
  if (raw->empty()) return Json::object();
  return raw->Parse();
}

// The revision a store reply names: its draft's, else its own.
int64_t storedRevision(const Json& reply) {
  // With {"draft":{"revision":7},"revision":9} the result is 7; with {"revision":9} alone it is 9.
  if (const Json* d = ObjAt(reply, "draft"); d != nullptr && d->is_object()) return NumAt(*d, "revision");
  return NumAt(reply, "revision");
}

// Returns the raw reply so that the probe in draftPass can succeed even when listDrafts would
// reject the content.
Result<RawJson> listCall(const HostLink& link) {
  return link.client->CallTimeout(kListMethod, RawJson::Of(Json::object()), kDraftCallTimeout);
}

Result<draftListResult> listDrafts(const HostLink& link) {
  auto raw = listCall(link);
  if (!raw) return Fail(raw.error());
  draftListResult list;
  if (auto st = list.UnmarshalJSON(raw->bytes()); !st) return Fail(st.error());
  return list;
}

// Revision 0 with content means a draft the agent has never stored, so it is pending even when
// Dirty is false. The conditions mirror those by which draftPass picks clears and stores; keep
// them in step.
bool pendingForAgent(const Draft& d) {
  if (d.Sending || d.Uncertain) return false;
  return d.Dirty || !d.ClearID.empty() || (d.Revision == 0 && draftHasContent(d));
}

}  // namespace

void Core::syncDrafts(const std::string& server_id) {
  std::shared_ptr<Host> host;
  {
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    // The host is held for the whole pass, so the flags are reset on the same object even if the
    // map entry is replaced meanwhile.
    host = it->second;
    if (host->draftUnsupported || !host->client || host->Status != HostOnline) return;
    if (host->draftBusy) {
      // Requests that arrive during a pass merge into one follow-up: three calls while busy still
      // lead to a single further pass.
      host->draftAgain = true;
      return;
    }
    host->draftBusy = true;
    // Each pass has its own channel. Closing it wakes every FlushDraft waiting for this pass.
    host->draftDone = std::make_shared<Chan<int>>(1);
  }
  draftPass(server_id);
  bool again = false;
  {
    std::unique_lock lock(Mu);
    // These steps share one lock, so a request arriving now either was noted in draftAgain and is
    // read here, or finds the host free and starts its own pass.
    host->draftBusy = false;
    host->draftDone->Close();
    again = std::exchange(host->draftAgain, false);
  }
  if (again) goDraft([this, server_id] { syncDrafts(server_id); });
}

// Mu is not held during calls. Each step copies what it needs, calls, then retakes Mu and checks
// that the link is the same and the draft still fits. A failed call ends the pass, and the drafts
// it did not reach keep their flags for a later one.
void Core::draftPass(const std::string& server_id) {
  auto got = hostLink(server_id);
  if (!got) return;
  const HostLink link = *got;
  const std::string prefix = server_id + '\0';
  // Walks the drafts of one server; Mu must be held by the caller.
  auto ofServer = [&](auto&& fn) {
    for (auto it = state.Drafts.lower_bound(prefix); it != state.Drafts.end() && it->first.starts_with(prefix);
         ++it) {
      fn(it->first, it->second);
    }
  };

  // Probe; its list is not applied. A list that fails its checks does not
  // stop the pass: storing the corrected draft is what mends the agent's list.
  if (auto probe = listCall(link); !probe) {
    // Just a refusal that means the method is unsupported is remembered, and syncDrafts then skips
    // this host. A time-out or lost connection merely ends this pass.
    if (IsRPCError(probe.error()) && IsUnsupported(probe.error())) {
      std::unique_lock lock(Mu);
      if (sameLinkLocked(server_id, link)) link.host->draftUnsupported = true;
    }
    return;
  }

  // Clears of sent drafts.
  std::vector<std::pair<std::string, core::Draft>> clears;
  {
    std::unique_lock lock(Mu);
    if (!sameLinkLocked(server_id, link)) return;
    link.host->draftSupported = true;
    ofServer([&](const std::string& key, const core::Draft& d) {
      if (!d.ClearID.empty() && !d.Sending && !d.Uncertain) clears.emplace_back(key, d);
    });
  }
  for (const auto& [key, copy] : clears) {
    const std::string thread(SplitKey(key).second);
    // A clear with an invalid thread or ID is passed over and stays pending, without holding up
    // the others.
    if (!validThreadID(thread) || !validDraftID(copy.ClearID)) continue;
    Json params = Json::object();
    params["threadId"] = thread;
    params["id"] = copy.ClearID;
    params["text"] = "";
    params["files"] = Json::array();
    params["clearId"] = copy.ClearID;
    params["clearRevision"] = copy.ClearRevision;
    auto reply = callObject(link, kPutMethod, params);
    if (!reply) return;
    const bool conflict = BoolAt(*reply, "conflict");
    remoteDraft theirs;
    if (conflict) {
      const Json* d = ObjAt(*reply, "draft");
      // On a conflict the agent's draft may replace the local one, so it must decode, name the
      // same thread and pass the remote rules before anything local is touched.
      if (d == nullptr || !d->is_object() || !DecodeJsonValue(*d, theirs, kGoDecode) || theirs.ThreadID != thread ||
          !validRemoteDraft(theirs.ThreadID, theirs.ID, theirs.Text, theirs.Files, theirs.Revision, theirs.Updated)) {
        return;  // the clear stays pending
      }
    }
    std::unique_lock lock(Mu);
    if (!sameLinkLocked(server_id, link)) return;
    auto it = state.Drafts.find(key);
    // A different ClearID means a newer clear was set during the call. This reply does not answer
    // it, so it stays pending.
    if (it == state.Drafts.end() || it->second.ClearID != copy.ClearID) continue;
    core::Draft& d = it->second;
    d.ClearID.clear();
    d.ClearRevision = 0;
    // Text typed during the call must survive: if Changes went from 4 to 5, or the draft has
    // content, the clear is ticked off while Dirty and Revision stay as they are.
    if (d.Changes == copy.Changes && !draftHasContent(d)) {
      d.Dirty = false;
      d.Revision = NumAt(*reply, "revision");
      // Comes after the revision is set, because the agent's draft replaces the whole record.
      if (conflict) d = theirs.localCopy(&d);
    }
    changed(true);
  }

  // Stores of changed drafts.
  std::vector<std::pair<std::string, core::Draft>> stores;
  {
    std::unique_lock lock(Mu);
    if (!sameLinkLocked(server_id, link)) return;
    for (auto it = state.Drafts.lower_bound(prefix); it != state.Drafts.end() && it->first.starts_with(prefix);
         ++it) {
      core::Draft& d = it->second;
      // A draft whose clear is still pending is not stored yet; the clear has to reach the agent
      // first.
      if (!d.ClearID.empty() || d.Sending || d.Uncertain) continue;
      if (!d.Dirty && !(d.Revision == 0 && draftHasContent(d))) continue;
      d.Dirty = true;  // a never stored draft with content counts as changed
      stores.emplace_back(it->first, d);
    }
  }
  for (const auto& [key, copy] : stores) {
    bool waiting = false;
    // A file without a Path has not been placed on the agent, so a store naming it would be
    // premature. The uploads are started and the pass goes on with the other drafts.
    for (const DraftFile& f : copy.Files) waiting = waiting || f.Path.empty() || f.Uploading;
    if (waiting) {
      startDraftUploads(key);
      continue;
    }
    // Held back until it passes the agent's rules; it stays changed here.
    if (!storableDraft(SplitKey(key).second, copy)) continue;
    auto reply = callObject(link, kPutMethod, storeParams(SplitKey(key).second, copy));
    if (!reply) return;
    const int64_t revision = storedRevision(*reply);
    std::unique_lock lock(Mu);
    if (!sameLinkLocked(server_id, link)) return;
    auto it = state.Drafts.find(key);
    if (it == state.Drafts.end()) continue;
    core::Draft& d = it->second;
    // If the user typed during the call, Changes is for example 8 against 7 in the copy. The reply
    // then describes old text, so Dirty stays set and the revision is not recorded.
    if (d.Changes == copy.Changes && !d.Sending && !d.Uncertain) {
      d.Dirty = false;
      d.Updated = std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
      d.Incoming = false;
      d.Revision = revision;
      changed(true);
    } else if (d.Dirty && !d.Sending && !d.Uncertain) {
      // The host is still marked busy here, so syncDrafts reads this flag at the end of the pass
      // and starts the next one.
      link.host->draftAgain = true;
    }
  }

  // Take over what the agent holds.
  auto list = listDrafts(link);
  if (!list) return;
  std::vector<std::pair<std::string, std::vector<DraftFile>>> replaced;  // files the local copies held
  struct Discard {
    Core* core;
    std::vector<std::pair<std::string, std::vector<DraftFile>>>& replaced;
    ~Discard() {
      for (const auto& [key, files] : replaced) core->discardCopies(key, files);
    }
  } discard{this, replaced};
  // Declared after discard, so it is destroyed first: on every return path discardCopies runs once
  // Mu has been released.
  std::unique_lock lock(Mu);
  if (!sameLinkLocked(server_id, link)) return;
  std::set<std::string> listed;
  for (const remoteDraft& r : list->Drafts) {
    if (!validThreadID(r.ThreadID)) continue;
    const std::string key = ThreadKey(server_id, r.ThreadID);
    listed.insert(key);
    auto it = state.Drafts.find(key);
    if (it == state.Drafts.end()) {
      state.Drafts.emplace(key, r.localCopy(nullptr));
      changed(true);
      continue;
    }
    core::Draft& d = it->second;
    // Any difference counts, not just a higher number: with 5 here, a listed 3 or 8 replaces the
    // draft and 5 leaves it alone. Unsent local changes win over the agent's version.
    if (!d.Dirty && !d.Sending && !d.Uncertain && d.Revision != r.Revision) {
      replaced.emplace_back(key, d.Files);
      d = r.localCopy(&d);
      changed(true);
    }
  }
  // Drop what the agent dropped.
  for (auto it = state.Drafts.lower_bound(prefix); it != state.Drafts.end() && it->first.starts_with(prefix); ++it) {
    core::Draft& d = it->second;
    // A draft missing from the list is dropped if it was once stored and has not changed since.
    // With Revision 0 it was never on the agent, so its absence says nothing.
    if (listed.contains(it->first) || d.Dirty || d.Sending || d.Uncertain || d.Revision <= 0 || !draftHasContent(d)) {
      continue;
    }
    replaced.emplace_back(it->first, d.Files);
    core::Draft fresh;
    fresh.ID = newID(*clock_);
    fresh.Revision = list->Revision;
    // Raising Applied makes copies taken before the drop fail MatchLiteralDraft.
    fresh.Applied = d.Applied + 1;
    d = std::move(fresh);
    changed(true);
  }
}

void Core::FlushDraft(const std::string& key) {
  const std::string server_id(SplitKey(key).first);
  syncDrafts(server_id);
  // One deadline covers the whole wait, however many passes it spans.
  auto [wait, cancel] = Context::WithDeadline(ctx, clock_->Now() + kDraftFlushWait);
  for (;;) {
    std::shared_ptr<Chan<int>> done;
    {
      std::shared_lock lock(Mu);
      auto it = hosts.find(server_id);
      // Checked anew each round, because syncDrafts returns at once when another pass is running
      // and a follow-up pass may have begun since the last wake.
      if (it == hosts.end() || !it->second->draftBusy || !it->second->draftDone) break;
      done = it->second->draftDone;
    }
    auto r = done->Recv(wait);
    // A closed channel is the normal end of a pass, so the loop looks again; other errors stop the
    // waiting.
    if (!r && !IsChanClosed(r.error())) break;  // the deadline, or shutdown
  }
  cancel();
}

void Core::FlushDrafts() {
  // A set, so a server with several pending drafts gets one pass. The passes run in turn, and
  // flush() follows because they change drafts.
  std::set<std::string> servers;
  {
    std::shared_lock lock(Mu);
    for (const auto& [key, d] : state.Drafts) {
      if (pendingForAgent(d)) servers.insert(std::string(SplitKey(key).first));
    }
  }
  for (const std::string& id : servers) syncDrafts(id);
  flush();
}

// Stores one draft outside the regular pass. It returns without an error when it cannot, so the
// caller sees the outcome in snap: Dirty cleared and a new Revision mean the agent has it.
void Core::syncSendingDraft(const std::string& key, core::Draft& snap) {
  if (!snap.Dirty && snap.Revision >= 1) return;
  const auto [server_view, thread] = SplitKey(key);
  const std::string server_id(server_view);
  {
    std::shared_lock lock(Mu);
    auto it = state.Drafts.find(key);
    // The snapshot must still equal the live draft, or an outdated text would be stored.
    if (it == state.Drafts.end() || !draftUnchanged(it->second, snap)) return;
    auto host = hosts.find(server_id);
    if (host == hosts.end() || !host->second->draftSupported || host->second->draftUnsupported) return;
  }
  for (const DraftFile& f : snap.Files) {
    if (f.Path.empty()) return;
  }
  if (!storableDraft(thread, snap)) return;
  auto link = hostLink(server_id);
  if (!link) return;
  auto reply = callObject(*link, kPutMethod, storeParams(thread, snap));
  if (!reply) return;
  // Set before the live draft is checked again, since the agent holds this snapshot whatever
  // happened here meanwhile.
  snap.Revision = storedRevision(*reply);
  snap.Dirty = false;

  std::unique_lock lock(Mu);
  auto it = state.Drafts.find(key);
  if (!sameLinkLocked(server_id, *link) || it == state.Drafts.end() || it->second.ID != snap.ID) return;
  core::Draft& d = it->second;
  for (DraftFile& f : d.Files) {
    for (const DraftFile& s : snap.Files) {
      // Paths gained by the snapshot are carried to the live draft even if its text has changed,
      // so the same file need not be uploaded again. ID and SHA256 must both match.
      if (s.ID == f.ID && s.SHA256 == f.SHA256 && !s.Path.empty()) {
        f.Path = s.Path;
        f.Available = s.Available;
        f.Progress = 100;
        break;
      }
    }
  }
  // After an edit during the call, the live draft stays Dirty and keeps its old revision, so a
  // later pass stores the newer text.
  if (draftUnchanged(d, snap)) {
    d.Revision = snap.Revision;
    d.Dirty = false;
  }
  changed(true);
}

}  // namespace nolt::core
