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

bool validLibrarySize(const State& doc) {
  JsonWriter w;
  w.BeginObject();
  w.Key("Reads");
  JsonCodec<DialogueMap<int64_t>>::Write(w, doc.ReadAt);
  w.Key("Versions");
  JsonCodec<DialogueMap<std::string>>::Write(w, doc.ReadVersions);
  w.Key("IDs");
  JsonCodec<DialogueMap<TextList>>::Write(w, doc.ReadTurnIDs);
  w.Key("Unread");
  JsonCodec<DialogueMap<bool>>::Write(w, doc.ReadUnread);
  w.Key("Macros");
  JsonCodec<std::vector<TextMacro>>::Write(w, doc.TextMacros);
  w.EndObject();
  return w.str().size() <= kMaxLibraryBytes;
}

LibrarySnapshot Core::librarySnapshotLocked(const std::string& server_id) const {
  Mu.AssertHeld();
  LibrarySnapshot out;
  out.Reads.emplace();
  out.Macros.emplace();
  // The server's keys are one range of each map (its identifier, NUL, the
  // thread): the four ranges are walked side by side in key order, so the
  // reads come out sorted, and the walk stops once they are more than a
  // snapshot may carry (it is not sent then).
  if (server_id.find('\0') == std::string::npos) {
    const std::string lo = server_id + '\0', hi = server_id + '\1';
    auto range = [&](const auto& map) { return std::pair(map.lower_bound(lo), map.lower_bound(hi)); };
    auto [at, at_end] = range(state.ReadAt);
    auto [turns, turns_end] = range(state.ReadTurnIDs);
    auto [unread, unread_end] = range(state.ReadUnread);
    auto [version, version_end] = range(state.ReadVersions);
    for (;;) {
      const SharedText* key = nullptr;
      auto least = [&key](const auto& it, const auto& end) {
        if (it != end && (key == nullptr || it->first < *key)) key = &it->first;
      };
      least(at, at_end);
      least(turns, turns_end);
      least(unread, unread_end);
      least(version, version_end);
      if (key == nullptr) break;
      if (out.Reads->size() >= kMaxLibraryReads) {
        out.Reads.reset();
        return out;
      }
      const std::string thread = key->str().substr(lo.size());
      LibraryRead r;
      if (at != at_end && at->first == *key) r.ReadAt = (at++)->second;
      if (turns != turns_end && turns->first == *key) {
        r.ReadTurnIDs = (turns++)->second.Texts();
        if (r.ReadTurnIDs.size() > kMaxReadTurnIDs) {
          std::sort(r.ReadTurnIDs.begin(), r.ReadTurnIDs.end());
          r.ReadTurnIDs.resize(kMaxReadTurnIDs);
        }
      }
      if (unread != unread_end && unread->first == *key) r.Unread = (unread++)->second;
      if (version != version_end && version->first == *key) r.Version = (version++)->second;
      out.Reads->emplace_hint(out.Reads->end(), thread, std::move(r));
    }
  }
  for (const TextMacro& m : state.TextMacros) {
    if (!m.ServerID.empty() && m.ServerID != server_id) continue;
    TextMacro copy = m;
    copy.ServerID.clear();
    out.Macros->push_back(std::move(copy));
  }
  return out;
}

void Core::queueLibraryLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  for (const auto& [id, host] : hosts) {
    if (!server_id.empty() && id != server_id) continue;
    if (host->Status != HostOnline || !host->client) continue;
    requestLibrarySyncLocked(id);
  }
}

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

void Core::syncLibrary(const std::string& server_id) {
  std::shared_ptr<Host> host;
  {
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    it->second->libraryQueued = false;
    if (stopped || !it->second->client || it->second->Status != HostOnline) return;
    // Only requestLibrarySyncLocked starts this, never while an exchange runs.
    it->second->libraryBusy = true;
    host = it->second;
  }
  auto exchange = [&] {
    HostLink link;
    LibrarySnapshot snapshot;
    {
      std::shared_lock lock(Mu);
      auto now = hostLinkLocked(server_id);
      if (!now || now->host != host) return;
      link = *now;
      snapshot = librarySnapshotLocked(server_id);
    }
    if (!validLibrarySnapshot(snapshot)) return;
    auto raw = callUnlessRefused(server_id, link.client, kLibrarySyncMethod, RawJson::FromValid(EncodeJson(snapshot)),
                                 kLibraryCallTimeout);
    if (!raw) return;
    LibrarySnapshot reply;
    if (!DecodeJson(raw->bytes(), reply, kGoDecode) || !validLibrarySnapshot(reply)) return;
    std::unique_lock lock(Mu);
    if (stopped || !sameLinkLocked(server_id, link)) return;
    mergeLibraryLocked(server_id, reply);
  };
  exchange();
  std::unique_lock lock(Mu);
  host->libraryBusy = false;
  if (std::exchange(host->libraryAgain, false) && !stopped) requestLibrarySyncLocked(server_id);
}

namespace {

// What a merge may change, kept for its rollback: the library keys and the
// unread set, nothing else of the state (drafts keep their runtime marks).
struct LibraryBackup {
  DialogueMap<int64_t> readAt;
  DialogueMap<TextList> readTurnIDs;
  DialogueMap<std::string> readVersions;
  DialogueMap<bool> readUnread;
  DialogueMap<std::vector<std::string>> unreadTurnIDs;
  std::vector<TextMacro> macros;
  std::map<std::string, bool> unread;
};

bool finishedTurn(const Json& turn) {
  const std::string status = StrAt(turn, "status");
  return status == "completed" || status == "failed" || status == "interrupted";
}

}  // namespace

void Core::mergeLibraryLocked(const std::string& server_id, const LibrarySnapshot& reply) {
  Mu.AssertWriteHeld();
  if (!reply.Reads || !reply.Macros) return;
  LibraryBackup backup{
      state.ReadAt, state.ReadTurnIDs, state.ReadVersions, state.ReadUnread, state.UnreadTurnIDs, state.TextMacros,
      Unread};
  bool any = false;

  for (const auto& [thread, r] : *reply.Reads) {
    // A stamp too large to be followed would stop every later local stamp.
    if (!acceptedLibraryVersion(r.Version)) continue;
    const std::string key = ThreadKey(server_id, thread);
    if (auto at = state.ReadAt.find(key); at == state.ReadAt.end() ? r.ReadAt > 0 : at->second < r.ReadAt) {
      state.ReadAt[key] = r.ReadAt;
      any = true;
    }
    auto held_turns = state.ReadTurnIDs.find(key);
    std::vector<std::string> turns =
        held_turns != state.ReadTurnIDs.end() ? held_turns->second.Texts() : std::vector<std::string>();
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
      state.ReadTurnIDs.erase(key);
    } else {
      state.ReadTurnIDs[key] = TextList(turns);
    }

    const std::string held_version = state.ReadVersions.contains(key) ? state.ReadVersions[key] : "";
    const bool held_unread = state.ReadUnread.contains(key) && state.ReadUnread[key];
    if (r.Version > held_version || (r.Version == held_version && r.Unread && !held_unread)) {
      if (r.Version != held_version || r.Unread != held_unread || !state.ReadVersions.contains(key)) any = true;
      state.ReadVersions[key] = r.Version;
      state.ReadUnread[key] = r.Unread;
    }

    bool unread = state.ReadUnread.contains(key) && state.ReadUnread[key];
    if (auto it = state.UnreadTurnIDs.find(key); it != state.UnreadTurnIDs.end()) {
      const size_t before = it->second.size();
      std::erase_if(it->second, [&](const std::string& t) { return read.contains(t); });
      if (it->second.size() != before) any = true;
      if (!it->second.empty())
        unread = true;
      else if (before != 0)
        state.UnreadTurnIDs.erase(it);
    }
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
    m.ServerID = m.ProjectPath.empty() ? "" : server_id;
    if (m.Deleted) held_tombstones.insert(m.ID + '\0' + m.Version);
    if (!acceptedLibraryVersion(m.Version)) continue;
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
  const bool had_acks = libraryAcks.contains(server_id);
  if (had_acks) acks_before = libraryAcks[server_id];
  libraryAcks[server_id] = std::move(held_tombstones);
  const size_t macros_before = state.TextMacros.size();
  purgeTombstonesLocked(state.TextMacros, kMaxMacros);
  any = any || state.TextMacros.size() != macros_before;

  if (state.ReadAt.size() > kMaxLibraryReads || state.ReadVersions.size() > kMaxLibraryReads ||
      state.TextMacros.size() > kMaxMacros || !validLibrarySize(state)) {
    state.ReadAt = std::move(backup.readAt);
    state.ReadTurnIDs = std::move(backup.readTurnIDs);
    state.ReadVersions = std::move(backup.readVersions);
    state.ReadUnread = std::move(backup.readUnread);
    state.UnreadTurnIDs = std::move(backup.unreadTurnIDs);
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
  for (const auto& [id, host] : hosts) {
    if (id == server_id || host->Status != HostOnline || !host->client) continue;
    requestLibrarySyncLocked(id);
  }
}

}  // namespace nolt::core
