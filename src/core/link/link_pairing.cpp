// Pairing with a server from its invitation link, and the actions of the
// servers screen: connect, disconnect, remove, rename, archive refresh.
#include "core/link/link_pairing.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/text/strings.h"
#include "core/core.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/cloud/cloud_ws_dial.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Whether a key (dialogue, project, reminder notice) belongs to a server.
bool belongs(const std::string& key, const std::string& server_id) {
  // Compares the whole first part of the split key, so a server whose id merely begins with
  // another server's id is not matched.
  return SplitKey(key).first == server_id;
}

// Works for maps keyed by a composite string whose first part is the server id. Maps keyed by the
// bare server id are erased directly in Remove.
template <class Map>
void eraseServerKeys(Map& map, const std::string& server_id) {
  std::erase_if(map, [&](const auto& entry) { return belongs(entry.first, server_id); });
}

}  // namespace

// saveMu is held from the snapshot through the write, so a later save cannot be overtaken by an
// older snapshot. Mu is held only for the copy, which keeps slow disk work from blocking the core.
// The caller must not hold Mu, since it is taken here. Ok does not prove a write happened: an
// empty path or a stopped core also gives Ok.
Status Core::saveNow() {
  if (path_.empty()) return Ok();
  std::lock_guard save(saveMu);
  State snapshot;
  {
    std::shared_lock lock(Mu);
    if (stopped) return Ok();
    snapshot = snapshotStateLocked();
  }
  return saveState(path_, snapshot);
}

// Works in stages: record the server and its host under Mu, save to disk, dial without the lock,
// then clear the pending invitation and hand the channel to startHost. A failure after the record
// is stored leaves it there with its invitation still pending, and a later attempt with the same
// link finds it by id.
Result<Server> Core::Pair(const Context& pair_ctx, std::string_view link, std::string_view name_in,
                          const DialStep& step) {
  auto invitation = cloud::ParseInvitation(link);
  if (!invitation) return Fail(invitation.error());
  std::string name(TrimSpace(name_in));
  // The name is used only for a new record; pairing a stored server again keeps the name it
  // already has.
  if (name.empty()) name = std::string(kDefaultServerName);

  const std::string id = invitation->ProfileID();
  Server record;
  cloud::Identity identity;
  Dialer dial;
  {
    std::unique_lock lock(Mu);
    Server* stored = findServerLocked(id);
    // Checked before anything is changed, so a link with a different key leaves the stored record,
    // its host and a running connection as they were.
    if (stored != nullptr && stored->PublicKey != invitation->PublicKey) {
      return Fail(Error::New(std::string(kServerKeyChanged)));
    }
    std::shared_ptr<Host>& host = hosts[id];
    if (!host) host = std::make_shared<Host>();
    if (stored != nullptr) {
      stored->PendingInvitation = invitation->URL;
      stored->Disabled = false;
      // The task ends at its next check and forgets itself; the channel
      // opened here replaces it.
      if (host->cancel) host->cancel();
    } else {
      // Only the seed goes into the record. The working identity is rebuilt from it below, on the
      // same path for new and stored servers, so a stored server keeps its device identity.
      const cloud::Identity fresh = cloud::GenerateIdentity();
      Server s;
      s.ID = id;
      s.Name = name;
      s.Relay = invitation->Relay;
      s.ServerID = invitation->ServerID;
      s.PublicKey = invitation->PublicKey;
      s.Seed = fresh.Seed();
      s.PairedAt = WallTime::Local(clock_->Now());
      s.PendingInvitation = invitation->URL;
      state.Servers.push_back(std::move(s));
      // Taken after push_back, which may move the vector's elements. The pointer is valid only
      // while Mu is held, hence the copy into record below.
      stored = &state.Servers.back();
    }
    record = *stored;
    auto made = cloud::NewIdentity(record.Seed);
    if (!made) {
      host->Status = HostDisconnected;
      host->Error = made.error().Message();
      changed(true);
      return Fail(made.error());
    }
    identity = *made;
    host->Status = HostConnecting;
    host->Error.clear();
    changed(true);
    dial = dial_;
  }

  // The claim registers this device's key at the relay: the seed must be on
  // disk before, or a crash in between loses the identity for good.
  if (auto saved = saveNow(); !saved) {
    // Mu was free during the save and the server may have been removed, so the host is looked up
    // again instead of reusing the earlier reference.
    std::unique_lock lock(Mu);
    if (auto it = hosts.find(id); it != hosts.end()) {
      it->second->Status = HostDisconnected;
      it->second->Error = saved.error().Message();
      changed(false);
    }
    return Fail(saved.error());
  }

  std::string reached;  // the last step reported
  // Captures reached by reference, so the dialer may call this only while Pair is still running.
  // The caller's step runs after Mu is released, which lets it call back into the core without
  // deadlocking.
  const DialStep report = [this, id, step, &reached](std::string_view s) {
    reached = std::string(s);
    {
      std::unique_lock lock(Mu);
      if (auto it = hosts.find(id); it != hosts.end()) {
        it->second->Step = std::string(s);
        changed(false);
      }
    }
    if (step) step(s);
  };
  const cloud::Server address{record.Relay, record.ServerID, record.PublicKey};
  auto channel = dial(pair_ctx, address, identity, &*invitation, report);
  if (!channel) {
    // The relay never answered (its clock check is silent, the claim is its
    // first answer): the failed step is the relay's, not the invitation's.
    if (reached == cloud::kStepInvite && channel.error().text() == cloud::kRelayUnreachable) {
      report(cloud::kStepRelay);
    }
    std::unique_lock lock(Mu);
    if (auto it = hosts.find(id); it != hosts.end()) {
      it->second->Status = HostDisconnected;
      it->second->Error = channel.error().Message();
      changed(false);
    }
    return Fail(channel.error());
  }

  {
    std::unique_lock lock(Mu);
    // Read again because the record can change during the dial, for example through RenameServer.
    // If it is gone, only the local copy is cleared.
    if (Server* stored = findServerLocked(id)) {
      stored->PendingInvitation.clear();
      record = *stored;
    } else {
      record.PendingInvitation.clear();
    }
    changed(true);
  }
  startHost(id, std::move(*channel));
  // A server paired again connects its Claude runtime with the record as it
  // is now.
  StopClaude(id);
  StartClaude(id);
  return record;
}

// A set cancel means a connection task already exists: it is woken rather than joined by a second
// one. Otherwise startHost begins a task without a ready channel, so it has to dial. An unknown id
// skips both.
void Core::Connect(const std::string& server_id) {
  std::shared_ptr<Host> host;
  bool known = false;
  bool running = false;
  {
    std::unique_lock lock(Mu);
    if (Server* s = findServerLocked(server_id)) {
      known = true;
      s->Disabled = false;
      if (auto it = hosts.find(server_id); it != hosts.end()) {
        host = it->second;
        running = static_cast<bool>(host->cancel);
      }
      changed(true);
    }
  }
  if (known) {
    if (running) {
      (void)host->wake->TrySend(1);
    } else {
      startHost(server_id);
    }
  }
  StartClaude(server_id);
}

// Marks the server Disabled and detaches its client in one locked step, then passes the client on
// for closing after Mu is released. With no host, taken stays null.
void Core::Disconnect(const std::string& server_id) {
  StopClaude(server_id);
  std::shared_ptr<rpc::Client> taken;
  {
    std::unique_lock lock(Mu);
    if (Server* s = findServerLocked(server_id)) s->Disabled = true;
    if (auto it = hosts.find(server_id); it != hosts.end()) taken = stopHostLocked(server_id, *it->second);
    changed(true);
  }
  closeClientSoon(std::move(taken));
}

// Disconnect locks Mu itself, so it must run before the lock here. Everything after it happens
// under one lock, so readers never see a half-removed server.
void Core::Remove(const std::string& server_id) {
  Disconnect(server_id);
  std::unique_lock lock(Mu);
  std::erase_if(state.Servers, [&](const Server& s) { return s.ID == server_id; });
  hosts.erase(server_id);
  eraseServerKeys(state.HiddenThreadProjects, server_id);
  state.Reminders.erase(server_id);
  reminderErrors.erase(server_id);
  eraseServerKeys(state.ReminderNotified, server_id);
  eraseServerKeys(state.Names, server_id);
  eraseServerKeys(state.PendingProjectNames, server_id);
  // Hidden holds bare keys rather than key and value pairs, so eraseServerKeys does not fit.
  std::erase_if(state.Hidden, [&](const std::string& key) { return belongs(key, server_id); });
  for (auto it = Threads.begin(); it != Threads.end();) {
    if (it->second.ServerID == server_id) {
      // The history goes first because its key is read from the thread entry, which the next line
      // destroys.
      Histories.erase(std::string(it->first.view()));
      it = Threads.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(Requests, [&](const auto& entry) { return entry.second.ServerID == server_id; });
  eraseServerKeys(state.WorkspaceSnapshots, server_id);
  forgetServerWorkspacesLocked(server_id);
  eraseServerKeys(state.TaskSnapshots, server_id);
  eraseServerKeys(state.SkillDrafts, server_id);
  forgetServerTasksLocked(server_id);
  eraseServerKeys(state.Drafts, server_id);
  Models.erase(server_id);
  ModelsRev += 1;
  Limits.erase(server_id);
  forgetClaudeServerLocked(server_id);
  eraseServerKeys(subagentParents, server_id);
  changed(true);
}

// An unknown server or a name of nothing but whitespace is ignored without an error, so the old
// name stays.
void Core::RenameServer(const std::string& server_id, std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  std::unique_lock lock(Mu);
  Server* s = findServerLocked(server_id);
  if (s == nullptr || trimmed.empty()) return;
  s->Name = std::string(trimmed);
  changed(true);
}

// Only resets the host's archive generation; no request is sent from here, and a server without a
// host is ignored.
void Core::RefreshArchive(const std::string& server_id) {
  std::unique_lock lock(Mu);
  if (auto it = hosts.find(server_id); it != hosts.end()) it->second->archiveGen = 0;
}

}  // namespace nolt::core
