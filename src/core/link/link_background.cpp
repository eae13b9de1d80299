// Background mode: while the window is not visible the servers stay
// connected for a grace period, then every connection is stopped until the
// window is shown again, when live connections are probed and stopped ones
// restarted.
#include "core/link/link_background.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

bool Core::connectionsAllowedLocked() const {
  Mu.AssertHeld();
  if (stopped) return false;
  if (WindowVisible) return true;
  if (backgroundExpired) return false;
  if (backgroundDeadline == TimePoint{}) return true;
  return clock_->Now() < backgroundDeadline;
}

void Core::stopBackgroundTimerLocked() {
  Mu.AssertWriteHeld();
  if (!backgroundTimer) return;
  // A timer stopped before it ran will not count itself out.
  if (backgroundTimer->Stop()) tasks_.Done();
  backgroundTimer.reset();
}

void Core::SetWindowVisible(bool visible) {
  std::vector<std::shared_ptr<rpc::Client>> kept;
  bool resume = false;
  {
    std::unique_lock lock(Mu);
    if (stopped) return;
    // A window that hides has its drafts and the state written; the start's
    // hide (no window shown yet) has nothing new to write.
    if (!visible && WindowVisible) spawn([this] { FlushDrafts(); });
    const TimePoint now = clock_->Now();
    if (!WindowVisible && backgroundDeadline != TimePoint{} && !(now < backgroundDeadline)) {
      kept = expireBackgroundLocked(backgroundEpoch);
    }
    if (visible == WindowVisible && (visible || backgroundDeadline != TimePoint{})) {
      // A repeated hide does not extend a running grace period.
      lock.unlock();
      closeBackgroundClients(std::move(kept));
      return;
    }
    const bool was_visible = WindowVisible;
    WindowVisible = visible;
    if (visible) {
      stopBackgroundTimerLocked();
      backgroundEpoch += 1;
      backgroundDeadline = TimePoint{};
      backgroundExpired = false;
    } else {
      backgroundDeadline = now + std::chrono::duration_cast<TimePoint::duration>(kBackgroundGrace);
      backgroundExpired = false;
      backgroundEpoch += 1;
      stopBackgroundTimerLocked();
      const int64_t epoch = backgroundEpoch;
      tasks_.Add();
      backgroundTimer = clock_->AfterFunc(kBackgroundGrace, [this, epoch] {
        std::vector<std::shared_ptr<rpc::Client>> clients;
        {
          std::unique_lock inner(Mu);
          clients = expireBackgroundLocked(epoch);
        }
        closeBackgroundClients(std::move(clients));
        tasks_.Done();
      });
    }
    changed(false);
    resume = visible && !was_visible;
  }
  closeBackgroundClients(std::move(kept));
  if (resume) resumeVisibleConnections();
}

std::vector<std::shared_ptr<rpc::Client>> Core::expireBackgroundLocked(int64_t epoch) {
  Mu.AssertWriteHeld();
  if (stopped || WindowVisible || epoch != backgroundEpoch || backgroundExpired) return {};
  backgroundExpired = true;
  expireClaudeRuntimesLocked();
  stopBackgroundTimerLocked();
  std::vector<std::shared_ptr<rpc::Client>> clients;
  for (auto& [id, host] : hosts) {
    if (auto c = stopHostLocked(id, *host)) clients.push_back(std::move(c));
  }
  changed(false);
  return clients;
}

void Core::closeBackgroundClients(std::vector<std::shared_ptr<rpc::Client>> clients) {
  for (auto& c : clients) closeClientSoon(std::move(c));
}

std::shared_ptr<rpc::Client> Core::stopHostLocked(const std::string& server_id, Host& host) {
  Mu.AssertWriteHeld();
  if (host.cancel) host.cancel();
  if (host.localCancel) host.localCancel();
  std::shared_ptr<rpc::Client> taken = std::exchange(host.client, nullptr);
  host.cancel = nullptr;
  host.run.reset();
  host.Generation += 1;
  host.Status = HostDisconnected;
  host.Step.clear();
  host.Error.clear();
  host.Attempt = 0;
  host.NextRetry = TimePoint{};
  host.Load.reset();
  host.LostAt = TimePoint{};  // no "restored" toast after a stop
  host.subscribed.clear();
  host.executorRevision = 0;
  stopExecutorTimerLocked(host);
  clearExecutorApprovalsLocked(server_id);
  std::erase_if(Requests, [&](const auto& entry) { return entry.second.ServerID == server_id; });
  return taken;
}

void Core::resumeVisibleConnections() {
  std::vector<std::string> claude;
  std::vector<std::string> start;
  {
    std::unique_lock lock(Mu);
    if (!WindowVisible || stopped) return;
    for (const Server& s : state.Servers) {
      if (s.Disabled) continue;
      claude.push_back(s.ID);
      auto it = hosts.find(s.ID);
      if (it == hosts.end()) continue;
      std::shared_ptr<Host> host = it->second;
      if (host->client && host->Status == HostOnline) {
        if (host->visibilityProbe != host->client) {
          host->visibilityProbe = host->client;
          spawn([this, id = s.ID, host, c = host->client, generation = host->Generation] {
            probeVisibleConnection(id, host, c, generation);
          });
        }
      } else if (!host->cancel) {
        start.push_back(s.ID);
      } else {
        (void)host->wake->TrySend(1);
      }
    }
  }
  for (const std::string& id : claude) StartClaude(id);
  for (const std::string& id : start) startHost(id);
}

void Core::probeVisibleConnection(const std::string& server_id, std::shared_ptr<Host> host,
                                  std::shared_ptr<rpc::Client> c, int64_t generation) {
  auto [probe_ctx, cancel_probe] = Context::WithTimeout(ctx, kProbeTimeout);
  auto r = c->Call(probe_ctx, rpc::kPingMethod);
  cancel_probe();
  bool counts = false;
  bool visible = false;
  bool fresh = false;
  {
    std::unique_lock lock(Mu);
    if (host->visibilityProbe == c) host->visibilityProbe = nullptr;
    auto it = hosts.find(server_id);
    counts = !stopped && it != hosts.end() && it->second == host && host->client == c &&
             host->Generation == generation;
    visible = WindowVisible;
    // A list being read or read lately is not read again, nor one still to
    // begin: the connection's first list, asked for as it went online, may
    // not have reached its lock yet when the window's first show comes.
    std::unique_lock listing(host->indexSync->mu, std::try_to_lock);
    fresh = !listing.owns_lock() || host->indexSync->listedGeneration != generation ||
            (host->SyncedAt != TimePoint{} && clock_->Now() - host->SyncedAt < kProbeFreshList);
  }
  if (!counts) return;
  if (!r && !IsRPCError(r.error())) {
    // The connection task sees the end and reconnects after its pause.
    c->Close();
    return;
  }
  if (visible && !fresh) (void)refresh(server_id, false);
}

void Core::WakeAll() {
  std::shared_lock lock(Mu);
  for (const auto& [id, host] : hosts) (void)host->wake->TrySend(1);
}

}  // namespace nolt::core
