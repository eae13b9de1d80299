// The library exchange with each server: the snapshot sent, one exchange
// in flight per server, and the merge of the reply (all or nothing).
#include "core/macros/macros_library.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

// Writes the marks of all servers and the whole macro list as one JSON object and only measures
// it; the text is then dropped. Each call encodes the full library, so its cost grows with the
// library and not with the size of the change being checked.
bool validLibrarySize(const State& doc) {
  JsonWriter w;
  w.BeginObject();
  w.Key("Reads");
  WriteReadMarks(w, doc.Marks, ReadMark::kReadAt);
  w.Key("Versions");
  WriteReadMarks(w, doc.Marks, ReadMark::kVersion);
  w.Key("IDs");
  WriteReadMarks(w, doc.Marks, ReadMark::kReadTurns);
  w.Key("Unread");
  WriteReadMarks(w, doc.Marks, ReadMark::kReadUnread);
  w.Key("Macros");
  JsonCodec<std::vector<TextMacro>>::Write(w, doc.TextMacros);
  w.EndObject();
  return w.str().size() <= kMaxLibraryBytes;
}

// Needs Mu, shared or exclusive. Both optionals are filled at once, so an empty list means
// "nothing to share". Reads that are absent in the result mean "too many", and
// validLibrarySnapshot turns such a snapshot down before it is sent.
LibrarySnapshot Core::librarySnapshotLocked(const std::string& server_id) const {
  Mu.AssertHeld();
  LibrarySnapshot out;
  out.Reads.emplace();
  out.Macros.emplace();
  // The server's keys are one range of the marks (its identifier, NUL, the
  // thread), walked in key order, so the reads come out sorted; the walk
  // stops once they are more than a snapshot may carry (it is not sent then).
  if (server_id.find('\0') == std::string::npos) {
    // NUL ends the identifier, so the half-open range [id NUL, id \1) holds one server. For "a" it
    // takes in "a\0t1" but not "ab\0t1", because "b" sorts after \1. An identifier with a NUL
    // inside would blur that border, hence the test above.
    const std::string lo = server_id + '\0', hi = server_id + '\1';
    // kUnreadTurns is not in this mask and LibraryRead has no field for it: the list of unread
    // turns stays local.
    constexpr unsigned kShared = ReadMark::kReadAt | ReadMark::kReadTurns | ReadMark::kReadUnread | ReadMark::kVersion;
    for (auto it = state.Marks.lower_bound(lo), end = state.Marks.lower_bound(hi); it != end; ++it) {
      const ReadMark& mark = it->second;
      if (!mark.Has(ReadMark::Member(kShared))) continue;
      if (out.Reads->size() >= kMaxLibraryReads) {
        out.Reads.reset();
        return out;
      }
      LibraryRead r;
      r.ReadAt = mark.ReadAt();
      r.ReadTurnIDs = mark.ReadTurns().Texts();
      if (r.ReadTurnIDs.size() > kMaxReadTurnIDs) {
        std::sort(r.ReadTurnIDs.begin(), r.ReadTurnIDs.end());
        r.ReadTurnIDs.resize(kMaxReadTurnIDs);
      }
      r.Unread = mark.ReadUnread();
      r.Version = mark.Version();
      // The prefix is cut off, so the snapshot is keyed by the bare thread. The walk is ascending,
      // which makes the end the right hint for each insert.
      out.Reads->emplace_hint(out.Reads->end(), it->first.view().substr(lo.size()), std::move(r));
    }
  }
  for (const TextMacro& m : state.TextMacros) {
    // A macro without a server goes to each server, a project macro only to its own. The copy
    // loses its ServerID, and the merge derives it again from the project path and the server that
    // answered.
    if (!m.ServerID.empty() && m.ServerID != server_id) continue;
    TextMacro copy = m;
    copy.ServerID.clear();
    out.Macros->push_back(std::move(copy));
  }
  return out;
}

// An empty server_id asks for an exchange with each connected host; otherwise only the named one
// is asked.
void Core::queueLibraryLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  for (const auto& [id, host] : hosts) {
    if (!server_id.empty() && id != server_id) continue;
    if (host->Status != HostOnline || !host->client) continue;
    requestLibrarySyncLocked(id);
  }
}

// Folds many requests into few exchanges. While one runs, a request only sets libraryAgain; while
// one is queued, it does nothing, since the queued run takes its snapshot later and will see the
// change. Three edits during a running exchange thus lead to one more exchange, not three.
void Core::requestLibrarySyncLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  auto it = hosts.find(server_id);
  if (it == hosts.end()) return;
  Host& host = *it->second;
  if (host.libraryBusy) {
    host.libraryAgain = true;
  } else if (!std::exchange(host.libraryQueued, true)) {
    spawn([this, server_id] { syncLibrary(server_id); });
  }
}

// Mu is held to claim the host, to take the snapshot and to merge, but not during the remote call,
// so whatever was true before the call is tested again after it.
void Core::syncLibrary(const std::string& server_id) {
  std::shared_ptr<Host> host;
  {
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    // Cleared before the tests that may return, or a request after an early return would find the
    // flag set and start nothing.
    it->second->libraryQueued = false;
    if (stopped || !it->second->client || it->second->Status != HostOnline) return;
    // Only requestLibrarySyncLocked starts this, never while an exchange runs.
    it->second->libraryBusy = true;
    // The shared pointer keeps this Host alive, so its busy flag can be reset at the end even if
    // the map has dropped or replaced it meanwhile.
    host = it->second;
  }
  // The exchange is a lambda so that each of its early returns still reaches the reset of
  // libraryBusy below. A plain return from the method would leave the host busy and block later
  // exchanges.
  auto exchange = [&] {
    HostLink link;
    LibrarySnapshot snapshot;
    {
      std::shared_lock lock(Mu);
      auto now = hostLinkLocked(server_id);
      // The identifier may by now belong to another Host object; its link must not be used under
      // this one's busy flag.
      if (!now || now->host != host) return;
      link = *now;
      snapshot = librarySnapshotLocked(server_id);
    }
    if (!validLibrarySnapshot(snapshot)) return;
    auto raw = callUnlessRefused(server_id, link.client, kLibrarySyncMethod, RawJson::FromValid(EncodeJson(snapshot)),
                                 kLibraryCallTimeout);
    if (!raw) return;
    LibrarySnapshot reply;
    // The reply passes the same check as the snapshot sent, so the merge can rely on unique macro
    // identifiers, bounded sizes and well-formed stamps.
    if (!DecodeJson(raw->bytes(), reply, kGoDecode) || !validLibrarySnapshot(reply)) return;
    std::unique_lock lock(Mu);
    // If the link changed during the call, the reply belongs to an old connection and is dropped.
    if (stopped || !sameLinkLocked(server_id, link)) return;
    mergeLibraryLocked(server_id, reply);
  };
  exchange();
  std::unique_lock lock(Mu);
  // The order matters: with libraryBusy still set, the request below would only raise libraryAgain
  // again, and nobody would be left to start the exchange.
  host->libraryBusy = false;
  if (std::exchange(host->libraryAgain, false) && !stopped) requestLibrarySyncLocked(server_id);
}

namespace {

// What a merge may change, kept for its rollback: the library keys and the
// unread set, nothing else of the state (drafts keep their runtime marks).
struct LibraryBackup {
  ReadMarks marks;
  std::vector<TextMacro> macros;
  std::map<std::string, bool> unread;
};

bool finishedTurn(const Json& turn) {
  const std::string status = StrAt(turn, "status");
  return status == "completed" || status == "failed" || status == "interrupted";
}

}  // namespace

// Each part has its own rule: the read time moves only forward, read turns are united, and the
// unread flag and macros follow the newer stamp. The state is edited in place and any notes
// whether something differed, so a reply without news ends without changed().
void Core::mergeLibraryLocked(const std::string& server_id, const LibrarySnapshot& reply) {
  Mu.AssertWriteHeld();
  if (!reply.Reads || !reply.Macros) return;
  LibraryBackup backup{state.Marks, state.TextMacros, Unread};
  bool any = false;

  // The reads come in key order: the records they lack are made in one pass.
  std::vector<std::string> keys;
  for (const auto& [thread, r] : *reply.Reads) {
    if (acceptedLibraryVersion(r.Version)) keys.push_back(ThreadKey(server_id, thread));
  }
  state.Marks.Make(std::vector<std::string_view>(keys.begin(), keys.end()));
  keys = {};
  for (const auto& [thread, r] : *reply.Reads) {
    // A stamp too large to be followed would stop every later local stamp.
    if (!acceptedLibraryVersion(r.Version)) continue;
    const std::string key = ThreadKey(server_id, thread);
    ReadMark& mark = state.Marks.Edit(key);
    // With 500 held, a reply of 400 is ignored and 700 is taken. A missing read time is set only
    // by a value above zero.
    if (mark.Has(ReadMark::kReadAt) ? mark.ReadAt() < r.ReadAt : r.ReadAt > 0) {
      mark.SetReadAt(r.ReadAt);
      any = true;
    }
    std::vector<std::string> turns = mark.ReadTurns().Texts();
    // This set keeps the full union even if turns is trimmed below, so the unread tests further
    // down still know each turn that either side has read.
    std::set<std::string> read(turns.begin(), turns.end());
    for (const std::string& t : r.ReadTurnIDs) {
      if (read.insert(t).second) {
        turns.push_back(t);
        any = true;
      }
    }
    std::sort(turns.begin(), turns.end());
    // Two devices' read turns together may pass the limit: keep the newest.
    if (turns.size() > kMaxReadTurnIDs) turns.erase(turns.begin(), turns.end() - kMaxReadTurnIDs);
    if (turns.empty()) {
      mark.Clear(ReadMark::kReadTurns);
    } else {
      mark.SetReadTurns(TextList(turns));
    }

    const std::string held_version(mark.Version());
    const bool held_unread = mark.ReadUnread();
    // Stamps start with 20 digits, so comparing them as strings compares their numbers first. On
    // equal stamps unread wins: a reply with unread true replaces a held false, but not the
    // reverse.
    if (r.Version > held_version || (r.Version == held_version && r.Unread && !held_unread)) {
      if (r.Version != held_version || r.Unread != held_unread || !mark.Has(ReadMark::kVersion)) any = true;
      mark.SetVersion(r.Version);
      mark.SetReadUnread(r.Unread);
    }

    // The shown state is worked out anew from three sources, any of which suffices: the shared
    // flag, local unread turns that are left, and finished turns of the loaded history that nobody
    // has read.
    bool unread = mark.ReadUnread();
    if (mark.Has(ReadMark::kUnreadTurns)) {
      std::vector<std::string>& held_unread_turns = mark.EditUnreadTurns();
      const size_t before = held_unread_turns.size();
      // Turns read on another device leave the local list; once that empties it, the member is
      // cleared as well.
      std::erase_if(held_unread_turns, [&](const std::string& t) { return read.contains(t); });
      if (held_unread_turns.size() != before) any = true;
      if (!held_unread_turns.empty())
        unread = true;
      else if (before != 0)
        mark.Clear(ReadMark::kUnreadTurns);
    }
    // A finished turn "t9" missing from read makes the dialogue unread even if the reply says
    // unread false. A turn with another status does not count.
    if (auto h = Histories.find(key); h != Histories.end() && h->second.Loaded) {
      for (const Json& turn : h->second.Turns) {
        const std::string id = StrAt(turn, "id");
        if (finishedTurn(turn) && !id.empty() && !read.contains(id)) unread = true;
      }
    }
    const bool was = Unread.contains(key);
    if (unread && !was) Unread[key] = true;
    if (!unread && was) Unread.erase(key);
    if (unread != was) any = true;
  }

  bool global = false;
  std::set<std::string> held_tombstones;
  for (TextMacro m : *reply.Macros) {
    // The scope comes from the path alone: no path means a global macro, otherwise it belongs to
    // the server that answered.
    m.ServerID = m.ProjectPath.empty() ? "" : server_id;
    // The mark joins identifier, NUL and stamp exactly as purgeTombstonesLocked looks it up, so
    // holding an older tombstone does not acknowledge a newer one.
    if (m.Deleted) held_tombstones.insert(m.ID + '\0' + m.Version);
    if (!acceptedLibraryVersion(m.Version)) continue;
    // The same ID under another server is a different record, so both parts must match.
    auto held = std::find_if(state.TextMacros.begin(), state.TextMacros.end(),
                             [&](const TextMacro& h) { return h.ID == m.ID && h.ServerID == m.ServerID; });
    if (held != state.TextMacros.end()) {
      if (!newerLibraryMacro(m, *held)) continue;
      *held = m;
    } else {
      state.TextMacros.push_back(m);
    }
    any = true;
    global = global || m.ServerID.empty();
  }

  // The tombstones this server holds count as acknowledged from now on; a
  // rollback takes that back too.
  std::set<std::string> acks_before;
  // A missing entry and an empty set are kept apart, so the rollback restores exactly what was
  // there.
  const bool had_acks = libraryAcks.contains(server_id);
  if (had_acks) acks_before = libraryAcks[server_id];
  libraryAcks[server_id] = std::move(held_tombstones);
  const size_t macros_before = state.TextMacros.size();
  // Must follow the new acknowledgements, because the purge reads them to decide which tombstones
  // may go.
  purgeTombstonesLocked(state.TextMacros, kMaxMacros);
  any = any || state.TextMacros.size() != macros_before;

  // The limits can only be judged on the merged result, so a merge that breaks one is undone as a
  // whole and announces nothing.
  if (state.Marks.Count(ReadMark::kReadAt) > kMaxLibraryReads || state.Marks.Count(ReadMark::kVersion) > kMaxLibraryReads ||
      state.TextMacros.size() > kMaxMacros || !validLibrarySize(state)) {
    state.Marks = std::move(backup.marks);
    state.TextMacros = std::move(backup.macros);
    Unread = std::move(backup.unread);
    if (had_acks)
      libraryAcks[server_id] = std::move(acks_before);
    else
      libraryAcks.erase(server_id);
    return;
  }
  if (!any) return;
  changed(true);
  if (!global) return;
  // A changed global macro concerns the other servers too, so each connected one gets an exchange.
  // The sender is left out, as the change came from it.
  for (const auto& [id, host] : hosts) {
    if (id == server_id || host->Status != HostOnline || !host->client) continue;
    requestLibrarySyncLocked(id);
  }
}

}  // namespace nolt::core
