// Pins and project names kept in step with the agent. A local change is
// written at once and queued in a pending map saved with the state. An
// exchange sends this server's entries ("seed") and its pending changes,
// takes the agent's whole set in reply, replaces this server's entries with
// it and lays the changes still pending on top; while any is left it passes
// again. A failed call keeps everything pending and is tried again after
// kSharedSyncRetry while the connection lasts; the refresh of every new
// connection starts an exchange as well.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <shared_mutex>

#include "base/json/json.h"
#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Each exchange call must answer within this.
constexpr Duration kSharedSyncTimeout = std::chrono::seconds(5);
// The wait before a failed exchange is tried again.
constexpr Duration kSharedSyncRetry = std::chrono::seconds(30);

constexpr std::string_view kPinsMethod = "nolt/pins/sync";
constexpr std::string_view kNamesMethod = "nolt/projectNames/sync";

// The part after the NUL of a key of this server; none for other keys.
std::optional<std::string> localPart(const std::string& key, const std::string& server_id) {
  const size_t nul = key.find('\0');
  if (nul == std::string::npos || std::string_view(key).substr(0, nul) != server_id) return std::nullopt;
  return key.substr(nul + 1);
}

}  // namespace

void Core::syncPins(const std::string& server_id) { syncShared(server_id, SharedSync::kPins); }

void Core::syncProjectNames(const std::string& server_id) { syncShared(server_id, SharedSync::kNames); }

void Core::syncShared(const std::string& server_id, SharedSync kind) {
  const bool pins = kind == SharedSync::kPins;
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    host = it->second;
  }
  std::lock_guard serial(pins ? *host->pinSync : *host->projectNamesSync);
  for (;;) {
    auto link = client(server_id);
    if (!link) return;
    // The seed and the changes of this server.
    Json seed = pins ? Json::array() : Json::object();
    Json changes = Json::object();
    {
      std::shared_lock lock(Mu);
      if (pins) {
        for (const std::string& key : state.Pinned) {
          if (auto id = localPart(key, server_id)) seed.push_back(*id);
        }
        for (const auto& [key, value] : state.PendingPins) {
          if (auto id = localPart(key, server_id)) changes[*id] = value;
        }
      } else {
        for (const auto& [key, name] : state.Names) {
          if (auto path = localPart(key, server_id)) seed[*path] = name;
        }
        for (const auto& [key, name] : state.PendingProjectNames) {
          if (auto path = localPart(key, server_id)) changes[*path] = name;
        }
      }
    }
    auto reply = callUnlessRefused(server_id, link->client, pins ? kPinsMethod : kNamesMethod,
                                   RawJson::Of(Json{{"seed", seed}, {"changes", changes}}), kSharedSyncTimeout);
    // The agent's set, read before the lock; none when the reply lacks it.
    std::optional<Json> set;
    if (reply) {
      if (auto parsed = ParseJson(reply->bytes()); parsed && parsed->is_object()) {
        if (const Json* m = Member(*parsed, pins ? "pins" : "names"); m != nullptr && m->is_object()) set = *m;
      }
    }
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end() || it->second != host || host->client != link->client ||
        host->Generation != link->generation) {
      return;
    }
    if (!set) {
      // An agent without the method has nothing to retry against.
      if (reply || !IsUnsupported(reply.error())) armSyncRetryLocked(server_id, kind);
      return;
    }
    bool again = false;
    // What the exchange may change in the document: saved only when it did.
    const std::vector<std::string> pinned_before = pins ? state.Pinned : std::vector<std::string>();
    const std::map<std::string, bool> pending_pins_before = pins ? state.PendingPins : std::map<std::string, bool>();
    const std::map<std::string, std::string> names_before = pins ? std::map<std::string, std::string>() : state.Names;
    const std::map<std::string, std::string> pending_names_before =
        pins ? std::map<std::string, std::string>() : state.PendingProjectNames;
    // The dialogues whose pin the reply turned; the rest of a pin sync
    // changes no dialogue.
    std::vector<std::string> turned;
    if (pins) {
      std::vector<std::string> before;
      for (const std::string& key : state.Pinned) {
        if (localPart(key, server_id)) before.push_back(key);
      }
      // Acknowledgement: a pending value still equal to the one sent goes;
      // keys without a NUL byte never reach a server and go as well.
      for (auto p = state.PendingPins.begin(); p != state.PendingPins.end();) {
        const size_t nul = p->first.find('\0');
        bool ack = nul == std::string::npos;
        if (auto id = localPart(p->first, server_id)) {
          const Json* sent = Member(changes, *id);
          ack = sent != nullptr && sent->is_boolean() && sent->get<bool>() == p->second;
        }
        p = ack ? state.PendingPins.erase(p) : std::next(p);
      }
      // Replacement.
      std::erase_if(state.Pinned, [&](const std::string& key) { return localPart(key, server_id).has_value(); });
      for (const auto& [id, value] : set->items()) {
        if (value.is_boolean() && value.get<bool>()) state.Pinned.push_back(ThreadKey(server_id, id));
      }
      // Overlay of what the user changed meanwhile.
      for (const auto& [key, value] : state.PendingPins) {
        if (!localPart(key, server_id)) continue;
        again = true;
        auto at = std::find(state.Pinned.begin(), state.Pinned.end(), key);
        if (value && at == state.Pinned.end()) state.Pinned.push_back(key);
        if (!value && at != state.Pinned.end()) state.Pinned.erase(at);
      }
      std::vector<std::string> after;
      for (const std::string& key : state.Pinned) {
        if (localPart(key, server_id)) after.push_back(key);
      }
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                    std::back_inserter(turned));
    } else {
      for (auto p = state.PendingProjectNames.begin(); p != state.PendingProjectNames.end();) {
        bool ack = false;
        if (auto path = localPart(p->first, server_id)) {
          const Json* sent = Member(changes, *path);
          ack = sent != nullptr && sent->is_string() && sent->get<std::string>() == p->second;
        }
        p = ack ? state.PendingProjectNames.erase(p) : std::next(p);
      }
      std::erase_if(state.Names, [&](const auto& e) { return localPart(e.first, server_id).has_value(); });
      for (const auto& [path, value] : set->items()) {
        const std::string name = Str(value);
        if (!name.empty()) state.Names[ProjectKey(server_id, path)] = name;
      }
      for (const auto& [key, name] : state.PendingProjectNames) {
        if (!localPart(key, server_id)) continue;
        again = true;
        if (name.empty()) {
          state.Names.erase(key);
        } else {
          state.Names[key] = name;
        }
      }
    }
    if (!pins) ++ProjectNamesRev;
    const bool save = pins ? state.Pinned != pinned_before || state.PendingPins != pending_pins_before
                           : state.Names != names_before || state.PendingProjectNames != pending_names_before;
    // Names change no dialogue either.
    changedDialogues({turned.begin(), turned.end()}, save);
    if (!again) return;
  }
}

void Core::armSyncRetryLocked(const std::string& server_id, SharedSync kind) {
  Mu.AssertWriteHeld();
  if (stopped) return;
  std::lock_guard lock(syncRetries_->mu);
  if (syncRetries_->closed) return;
  auto& slot = syncRetries_->armed[{server_id, kind}];
  if (slot) return;  // one retry armed per server and kind
  slot = clock_->AfterFunc(kSharedSyncRetry, [this, retries = syncRetries_, server_id, kind] {
    std::lock_guard inner(retries->mu);
    if (retries->closed) return;
    retries->armed.erase({server_id, kind});
    spawn([this, server_id, kind] { syncShared(server_id, kind); });
  });
}

void Core::stopSyncRetriesLocked() {
  Mu.AssertWriteHeld();
  std::lock_guard lock(syncRetries_->mu);
  syncRetries_->closed = true;
  for (auto& [which, timer] : syncRetries_->armed) {
    if (timer) timer->Stop();
  }
  syncRetries_->armed.clear();
}

}  // namespace nolt::core
