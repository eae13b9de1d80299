// Draft store: one draft per dialogue in the state file, consistent copies for
// readers, and the change marking with its save and its one-second debounced
// flush to the server.
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/drafts/drafts.h"
#include "core/send/send.h"

namespace nolt::core {

// [SECTION] Records

const JsonFields<DraftFile>& DraftFile::JsonFieldsOf() {
  // Error, Uploading and Progress have no key here, so the state of an upload is not written with
  // the draft.
  static const JsonFields<DraftFile> f = JsonFields<DraftFile>()
                                             .Add("id", &DraftFile::ID)
                                             .Add("name", &DraftFile::Name)
                                             .Add("mime", &DraftFile::Mime)
                                             .Add("bytes", &DraftFile::Bytes)
                                             .Add("sha256", &DraftFile::SHA256)
                                             .Add("path", &DraftFile::Path, kFieldOmitEmpty)
                                             .Add("local", &DraftFile::Local, kFieldOmitEmpty)
                                             .Add("pasted", &DraftFile::Pasted, kFieldOmitEmpty)
                                             .Add("available", &DraftFile::Available);
  return f;
}

const JsonFields<Draft>& Draft::JsonFieldsOf() {
  // Applied, Incoming, Sending and SyncAvailable have no key and live in memory. Dirty and the
  // clear fields are stored, so work the agent has not confirmed is still known after the state is
  // read back.
  static const JsonFields<Draft> f = JsonFields<Draft>()
                                         .Add("id", &Draft::ID)
                                         .Add("text", &Draft::Text)
                                         .Add("files", &Draft::Files, kFieldOmitEmpty)
                                         .Add("revision", &Draft::Revision, kFieldOmitEmpty)
                                         .Add("dirty", &Draft::Dirty, kFieldOmitEmpty)
                                         .Add("uncertain", &Draft::Uncertain, kFieldOmitEmpty)
                                         .Add("clearId", &Draft::ClearID, kFieldOmitEmpty)
                                         .Add("clearRevision", &Draft::ClearRevision, kFieldOmitEmpty)
                                         .Add("sentId", &Draft::SentID, kFieldOmitEmpty)
                                         .Add("sentRevision", &Draft::SentRevision, kFieldOmitEmpty)
                                         .Add("sentChanges", &Draft::SentChanges, kFieldOmitEmpty)
                                         .Add("updated", &Draft::Updated, kFieldOmitEmpty)
                                         .Add("changes", &Draft::Changes, kFieldOmitEmpty);
  return f;
}

// Compares files by ID and SHA256 in order and ignores Path and Progress, so an upload that
// finishes does not count as an edit. A draft edited and then restored to the same text still
// differs, because Changes has grown.
bool draftUnchanged(const Draft& stored, const Draft& copy) {
  if (stored.ID != copy.ID || stored.Changes != copy.Changes || stored.Text != copy.Text) return false;
  if (stored.Files.size() != copy.Files.size()) return false;
  for (size_t i = 0; i < stored.Files.size(); ++i) {
    if (stored.Files[i].ID != copy.Files[i].ID || stored.Files[i].SHA256 != copy.Files[i].SHA256) return false;
  }
  return true;
}

// Stricter than draftUnchanged: a new Revision or Applied also breaks the match, and files are
// compared whole. A draft replaced by a sync pass therefore no longer matches a copy taken before,
// even if the text is the same.
bool MatchLiteralDraft(const Draft& expected, const Draft& current) {
  return expected.ID == current.ID && expected.Changes == current.Changes && expected.Applied == current.Applied &&
         expected.Revision == current.Revision && expected.Text == current.Text && expected.Files == current.Files;
}

// [SECTION] Store

core::Draft& Core::draftLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  // A missing draft is created here with a new ID, which is why the write lock is required. The
  // reference points into the map and must not be used once Mu is released.
  auto it = state.Drafts.find(key);
  if (it == state.Drafts.end()) {
    core::Draft fresh;
    fresh.ID = newID(*clock_);
    it = state.Drafts.emplace(key, std::move(fresh)).first;
  }
  return it->second;
}

core::Draft Core::Draft(const std::string& key) {
  std::shared_lock lock(Mu);
  return DraftLocked(key);
}

// The read-only counterpart of draftLocked: a missing key gives an empty draft without an ID and
// adds nothing to the map, so a shared lock is enough.
core::Draft Core::DraftLocked(const std::string& key) const {
  Mu.AssertHeld();
  auto it = state.Drafts.find(key);
  if (it == state.Drafts.end()) return {};
  core::Draft copy = it->second;  // the file list is a copy of its own
  auto host = hosts.find(std::string(SplitKey(key).first));
  // Worked out for the copy alone. A sync pass sets draftSupported after a successful probe and
  // draftUnsupported when the agent refuses the method.
  copy.SyncAvailable = host != hosts.end() && host->second->draftSupported && !host->second->draftUnsupported;
  return copy;
}

void Core::SetDraftText(const std::string& key, const std::string& text) {
  std::unique_lock lock(Mu);
  core::Draft& d = draftLocked(key);
  // Equal text must not count as a change, or it would raise Changes and restart the flush timer.
  if (d.Text == text) return;
  d.Text = text;
  draftChangedLocked(key, d);
}

// Takes the exclusive lock because draftLocked may create the draft. The copy keeps its Changes
// count, against which later edits can be detected.
core::Draft Core::CaptureDraft(const std::string& key) {
  std::unique_lock lock(Mu);
  return draftLocked(key);
}

void Core::draftChangedLocked(const std::string& key, core::Draft& d) {
  Mu.AssertWriteHeld();
  d.Dirty = true;
  d.Incoming = false;
  // Changes is what a sync pass compares after each call: a copy taken at 4 while the draft is now
  // at 5 means the user edited during the call.
  d.Changes += 1;
  changed(true);
  // Stopping the previous timer makes the delay run from the latest edit: with a one-second delay,
  // edits at 0, 0.4 and 0.8 s lead to one flush at 1.8 s.
  if (auto it = draftTimers.find(key); it != draftTimers.end() && it->second) it->second->Stop();
  if (stopped) return;  // kept in memory only
  draftTimers[key] = clock_->AfterFunc(kDraftFlushDelay, [this, key, gate = draftGate_] {
    // The gate outlives a destroyed core; a closed gate starts nothing.
    if (!gate->Enter()) return;
    // Enter has already counted this work, and Leave ends the count after the flush, so
    // waitDraftTasks also waits for a flush that was spawned but has not begun.
    spawn([this, key, gate] {
      FlushDraft(key);
      gate->Leave();
    });
  });
}

void Core::clearDraftUploadErrorsLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  // Keys are the server ID, a NUL and the thread, so the prefix must include the NUL: without it
  // "srv1" would also match the drafts of "srv10". Error is not stored, so no save is needed here.
  const std::string prefix = server_id + '\0';
  for (auto it = state.Drafts.lower_bound(prefix); it != state.Drafts.end() && it->first.starts_with(prefix); ++it) {
    for (DraftFile& f : it->second.Files) f.Error.clear();
  }
}

// [SECTION] Draft tasks

bool Core::DraftGate::Enter() {
  // The closed test and the count share one lock, so no task can enter once closeDraftTasks has
  // set closed. Each successful Enter needs exactly one Leave.
  std::lock_guard g(mu);
  if (closed) return false;
  running += 1;
  return true;
}

void Core::DraftGate::Leave() {
  std::lock_guard g(mu);
  running -= 1;
  idle.notify_all();
}

// Work offered after the gate has closed is dropped silently, and the caller is not told.
void Core::goDraft(std::function<void()> fn) {
  if (!draftGate_->Enter()) return;
  spawn([gate = draftGate_, fn = std::move(fn)] {
    fn();
    gate->Leave();
  });
}

// Waits for a count of zero but does not close the gate. New tasks can still enter unless
// closeDraftTasks ran first.
void Core::waitDraftTasks() {
  std::unique_lock g(draftGate_->mu);
  draftGate_->idle.wait(g, [&] { return draftGate_->running == 0; });
}

void Core::closeDraftTasks() {
  {
    std::unique_lock lock(Mu);
    for (auto& [key, timer] : draftTimers) {
      if (timer) timer->Stop();
    }
  }
  // The timers are stopped before this, but one that has already fired, or was armed in between,
  // still meets the closed gate. Tasks that entered earlier keep running; waitDraftTasks is what
  // waits for them.
  std::lock_guard g(draftGate_->mu);
  draftGate_->closed = true;
}

void Core::SetTurnSender(std::shared_ptr<TurnSender> sender) {
  std::lock_guard lock(turnSenderMu_);
  turnSender_ = std::move(sender);
}

std::shared_ptr<TurnSender> Core::turns() {
  std::lock_guard lock(turnSenderMu_);
  // The default sender is built on first use under the mutex, so concurrent callers share one.
  // Callers get a shared pointer, so a later SetTurnSender does not destroy a sender still in use.
  if (!turnSender_) turnSender_ = CoreTurnSender(*this);
  return turnSender_;
}

// [SECTION] Connection of a server

Result<HostLink> Core::hostLinkLocked(const std::string& server_id) const {
  Mu.AssertHeld();
  auto it = hosts.find(server_id);
  if (it == hosts.end() || !it->second->client || it->second->Status != HostOnline) {
    return Fail(std::string(kNoConnection));
  }
  // A snapshot of host, client and generation, so that a call can run without Mu and its reply can
  // later be checked with sameLinkLocked.
  return HostLink{it->second, it->second->client, it->second->Generation};
}

Result<HostLink> Core::hostLink(const std::string& server_id) const {
  std::shared_lock lock(Mu);
  return hostLinkLocked(server_id);
}

// Also false when the server is gone or offline by now. Callers use it after retaking Mu, to throw
// away a reply that belongs to an earlier connection.
bool Core::sameLinkLocked(const std::string& server_id, const HostLink& link) const {
  auto now = hostLinkLocked(server_id);
  return now && now->Same(link);
}

}  // namespace nolt::core

namespace nolt {

Status JsonCodec<std::map<std::string, core::Draft>>::Decode(std::string_view raw,
                                                              std::map<std::string, core::Draft>& out,
                                                              const DecodeOptions& options) {
  const RawKind kind = KindOf(raw);
  if (kind == RawKind::kNull) {
    out.clear();
    return Ok();
  }
  if (kind != RawKind::kObject) return Fail(json_detail::TypeError("объект"));
  auto members = SplitObject(raw);
  if (!members) return Fail(members.error());
  // Unlike null, an object does not clear the map first: its entries overwrite equal keys and
  // other keys stay. An error leaves the entries decoded so far in place.
  for (const auto& [name, value] : *members) {
    if (value.IsNull()) continue;  // an entry without a record
    // A new record for each entry, so absent fields get their defaults and not the values of an
    // earlier draft.
    core::Draft d;
    if (auto st = JsonCodec<core::Draft>::Decode(value.bytes(), d, options); !st) {
      return Fail(json_detail::FieldError(name, st.error()));
    }
    out[name] = std::move(d);
  }
  return Ok();
}

void JsonCodec<std::map<std::string, core::Draft>>::Write(JsonWriter& w, const std::map<std::string, core::Draft>& v) {
  w.BeginObject();
  for (const auto& [name, d] : v) {
    w.Key(name);
    JsonCodec<core::Draft>::Write(w, d);
  }
  w.EndObject();
}

}  // namespace nolt
