// The executor approval store: the per-server load of waiting approvals,
// the merge of records from several replies, the first announcement of a
// new request, the reload timer and the queries the interface reads.
#include <algorithm>
#include <chrono>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

constexpr Duration kPendingTimeout = std::chrono::seconds(15);
constexpr Duration kReloadWaiting = std::chrono::seconds(15);
constexpr Duration kReloadFailed = std::chrono::seconds(30);

int64_t unixNow(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

void sortApprovals(std::vector<const ExecutorApproval*>& list) {
  std::sort(list.begin(), list.end(), [](const ExecutorApproval* a, const ExecutorApproval* b) {
    if (a->Job.CreatedAt != b->Job.CreatedAt) return a->Job.CreatedAt < b->Job.CreatedAt;
    return a->Approval.ID < b->Approval.ID;
  });
}

bool sameRecord(const ExecutorApproval& a, const ExecutorApproval& b) {
  return a.Generation == b.Generation && a.ReceivedAt == b.ReceivedAt && a.Approval == b.Approval &&
         a.Job == b.Job && a.SnapshotAt == b.SnapshotAt;
}

ExecutorApproval approvalFrom(const std::string& server_id, int64_t generation, const ExecutorApprovalView& view,
                              ExecutorApprovalItem item, TimePoint now) {
  ExecutorApproval a;
  a.ServerID = server_id;
  a.Generation = generation;
  a.Approval = std::move(item.Approval);
  a.Job = std::move(item.Job);
  a.Executor = std::move(item.Executor);
  if (a.Executor.Name.empty()) a.Executor.Name = a.Job.ExecutorName;
  a.RuleHint = std::move(item.RuleHint);
  a.SnapshotAt = view.SnapshotAt;
  a.ReceivedAt = now;
  a.ExecRulesVersion = view.ExecRulesVersion;
  a.SystemPowerShellVersion = view.SystemPowerShellVersion;
  return a;
}

}  // namespace

ExecutorApproval ExecutorApprovalFrom(const std::string& server_id, int64_t generation,
                                      const ExecutorApprovalView& view, ExecutorApprovalItem item, TimePoint now) {
  return approvalFrom(server_id, generation, view, std::move(item), now);
}

bool Core::executorShownLocked(const std::string& server_id, const std::string& thread_id) const {
  const std::string key = dialogueKeyLocked(server_id, thread_id);
  return !Archived.contains(key) && !ThreadProjectExcluded(key);
}

void Core::LoadExecutorApprovals(const std::string& server_id) {
  std::shared_ptr<Host> host;
  {
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    host = it->second;
    if (host->executorLoading) {
      host->executorDirty = true;
      return;
    }
    host->executorLoading = true;
  }
  for (;;) {
    loadExecutorApprovalsOnce(server_id, host);
    std::unique_lock lock(Mu);
    const bool again = std::exchange(host->executorDirty, false);
    if (!again) {
      host->executorLoading = false;
      return;
    }
  }
}

void Core::loadExecutorApprovalsOnce(const std::string& server_id, const std::shared_ptr<Host>& host) {
  std::lock_guard sync(*host->executorSync);
  auto link = client(server_id);
  if (!link) return;
  {
    std::shared_lock lock(Mu);
    if (host->executorUnsupported) return;
  }
  const TimePoint start = clock_->Now();
  Json params = Json::object();
  params["execRulesVersion"] = executor::kExecRulesVersion;
  params["systemPowerShellVersion"] = executor::kSystemPowerShellVersion;
  ExecutorApprovalView view;
  const Status st =
      link->client->CallTimeout("nolt/executors/approvals/pending", RawJson::Of(params), &view, kPendingTimeout);

  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  if (it == hosts.end() || it->second != host) return;
  if (host->client != link->client || host->Generation != link->generation || host->Status != HostOnline) {
    if (host->Status == HostOnline) host->executorDirty = true;
    return;
  }
  host->executorReadTried = start;
  if (!st) {
    if (ExecutorMethodMissing(st.error())) host->executorUnsupported = true;
    const bool any = std::any_of(ExecutorApprovals.begin(), ExecutorApprovals.end(),
                                 [&](const auto& e) { return e.second.ServerID == server_id; });
    if (any) scheduleExecutorApprovalsLocked(server_id, host, kReloadFailed);
    return;
  }
  const bool gui = view.GUISessionsVersion == executor::kGUISessionsVersion;
  if (applyExecutorApprovalViewLocked(server_id, *host, link->generation, start, std::move(view)) && gui) {
    spawn([this, server_id] { LoadGUISessions(server_id); });
  }
}

bool Core::applyExecutorApprovalViewLocked(const std::string& server_id, Host& host, int64_t generation,
                                           TimePoint start, ExecutorApprovalView view) {
  Mu.AssertWriteHeld();
  if (!view.Items) return false;
  if (view.Revision < host.executorRevision) return false;
  std::vector<SharedText> touched = executorDialoguesLocked(server_id);
  host.executorRevision = view.Revision;
  if (start > host.executorReadAt) host.executorReadAt = start;

  const TimePoint now = clock_->Now();
  const int64_t now_s = unixNow(*clock_);
  std::set<std::string> present;
  std::optional<ExecutorApproval> first_new;
  for (ExecutorApprovalItem& item : *view.Items) {
    if (item.Approval.ID.empty() || item.Job.ThreadID.empty()) continue;
    ExecutorApproval a = approvalFrom(server_id, generation, view, std::move(item), now);
    const std::string key = a.Key();
    if (a.Waiting(now_s) && executorShownLocked(server_id, a.Job.ThreadID) && !executorAnnounced.contains(key)) {
      executorAnnounced[key] = a.Approval.ExpiresAt;
      if (!first_new) first_new = a;
    }
    present.insert(key);
    mergeExecutorCardLocked(std::move(a), view.Revision, false);
  }
  std::vector<std::string> gone;
  for (const auto& [key, a] : ExecutorApprovals) {
    if (a.ServerID != server_id || present.contains(key)) continue;
    const bool listed = std::any_of(executorHistory.begin(), executorHistory.end(),
                                    [&](const auto& h) { return h.second.keys.contains(key); });
    if (!listed) gone.push_back(key);
  }
  for (const std::string& key : gone) removeExecutorApprovalLocked(key);
  // A mark outlives its approval only while the approval could still wait.
  std::erase_if(executorAnnounced, [&](const auto& m) {
    return m.second <= now_s && !ExecutorApprovals.contains(m.first);
  });

  if (first_new) {
    if (!state.Settings.MuteSounds) {
      if (auto* chimer = dynamic_cast<Chimer*>(notifier.get())) chimer->Chime("request");
    }
    if (state.Settings.NotifyRequests) {
      const Server* server = findServerLocked(server_id);
      notifyAlertLocked("Нужен ответ · " + (server != nullptr ? server->Name : server_id),
                        ExecutorApprovalTitle(*first_new));
    }
  }
  const bool waiting = std::any_of(ExecutorApprovals.begin(), ExecutorApprovals.end(), [&](const auto& e) {
    return e.second.ServerID == server_id && e.second.Waiting(now_s);
  });
  if (waiting) {
    if (auto it = hosts.find(server_id); it != hosts.end()) scheduleExecutorApprovalsLocked(server_id, it->second, kReloadWaiting);
  }
  changedExecutorDialoguesLocked(server_id, std::move(touched));
  return true;
}

std::vector<SharedText> Core::executorDialoguesLocked(const std::string& server_id) const {
  Mu.AssertHeld();
  std::vector<SharedText> keys;
  for (const auto& [k, a] : ExecutorApprovals) {
    if (a.ServerID == server_id) keys.emplace_back(dialogueKeyLocked(server_id, a.Job.ThreadID));
  }
  for (const auto& [k, s] : GUISessions) {
    if (s->ServerID == server_id) keys.emplace_back(dialogueKeyLocked(server_id, s->Session.ThreadID));
  }
  return keys;
}

void Core::changedExecutorDialoguesLocked(const std::string& server_id, std::vector<SharedText> before) {
  std::vector<SharedText> now = executorDialoguesLocked(server_id);
  before.insert(before.end(), now.begin(), now.end());
  changedDialogues(std::move(before), false);
}

void Core::mergeExecutorCardLocked(ExecutorApproval approval, int64_t revision, bool from_history) {
  Mu.AssertWriteHeld();
  const std::string key = approval.Key();
  auto it = ExecutorApprovals.find(key);
  auto rev = executorCardRevisions.find(key);
  const bool older = it == ExecutorApprovals.end() || rev == executorCardRevisions.end() || rev->second <= revision;
  auto blankWrite = [](const ExecutorApproval& a) {
    return a.Job.Operation.Kind == executor::kKindWrite && a.Job.Operation.Data.empty();
  };
  if (older) {
    if (!from_history && it != ExecutorApprovals.end() && blankWrite(approval) &&
        approval.Job.RequestHash == it->second.Job.RequestHash) {
      approval.Job.Operation = it->second.Job.Operation;
    }
    ExecutorApprovals[key] = std::move(approval);
    executorCardRevisions[key] = revision;
    return;
  }
  if (from_history && blankWrite(it->second) && !approval.Job.Operation.Data.empty() &&
      approval.Job.RequestHash == it->second.Job.RequestHash) {
    ExecutorApproval copy = it->second;
    copy.Job.Operation = std::move(approval.Job.Operation);
    it->second = std::move(copy);
  }
}

void Core::removeExecutorApprovalLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  auto it = ExecutorApprovals.find(key);
  if (it == ExecutorApprovals.end()) return;
  ExecutorApprovals.erase(it);
  executorCardRevisions.erase(key);
  if (auto m = executorAnnounced.find(key); m != executorAnnounced.end() && m->second <= unixNow(*clock_)) {
    executorAnnounced.erase(m);
  }
}

void Core::scheduleExecutorApprovalsLocked(const std::string& server_id, const std::shared_ptr<Host>& host,
                                           Duration delay) {
  Mu.AssertWriteHeld();
  if (host->executorTimer || host->executorUnsupported) return;
  const int64_t generation = host->Generation;
  auto self = std::make_shared<std::weak_ptr<Timer>>();  // no cycle through the callback
  std::weak_ptr<Host> weak = host;
  auto timer = clock_->AfterFunc(std::chrono::duration_cast<Duration>(delay), [this, self, weak, server_id,
                                                                              generation] {
    bool run = false;
    {
      std::unique_lock lock(Mu);
      auto h = weak.lock();
      if (h && h->executorTimer && h->executorTimer == self->lock()) {
        h->executorTimer.reset();
        auto it = hosts.find(server_id);
        run = it != hosts.end() && it->second == h && h->Generation == generation && h->Status == HostOnline &&
              !stopped;
      }
    }
    if (run) {
      spawn([this, server_id] {
        LoadExecutorApprovals(server_id);
        refreshExecutorHistories(server_id);
      });
    }
  });
  *self = timer;
  host->executorTimer = std::move(timer);
}

void Core::stopExecutorTimerLocked(Host& host) {
  if (host.executorTimer) host.executorTimer->Stop();
  host.executorTimer.reset();
  stopGUITimerLocked(host);
}

void Core::clearExecutorApprovalsLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  std::vector<std::string> keys;
  for (const auto& [key, a] : ExecutorApprovals) {
    if (a.ServerID == server_id) keys.push_back(key);
  }
  for (const std::string& key : keys) removeExecutorApprovalLocked(key);
  const std::string prefix = server_id + std::string(1, '\0');
  std::erase_if(executorHistory, [&](const auto& e) { return e.first.starts_with(prefix); });
  std::erase_if(ExecutorHistoryErrors, [&](const auto& e) { return e.first.starts_with(prefix); });
}

std::vector<const ExecutorApproval*> Core::ExecutorApprovalsFor(const std::string& key) const {
  Mu.AssertHeld();
  std::vector<const ExecutorApproval*> out;
  for (const auto& [k, a] : ExecutorApprovals) {
    if (dialogueKeyLocked(a.ServerID, a.Job.ThreadID) == key) out.push_back(&a);
  }
  sortApprovals(out);
  return out;
}

std::vector<const ExecutorApproval*> Core::PendingExecutorApprovals() const {
  Mu.AssertHeld();
  const int64_t now = unixNow(*clock_);
  std::vector<const ExecutorApproval*> out;
  for (const auto& [k, a] : ExecutorApprovals) {
    if (a.Waiting(now) && executorShownLocked(a.ServerID, a.Job.ThreadID)) out.push_back(&a);
  }
  sortApprovals(out);
  return out;
}

const ExecutorApproval* Core::HasPendingExecutorApproval(const std::string& key) const {
  for (const ExecutorApproval* a : PendingExecutorApprovals()) {
    if (dialogueKeyLocked(a->ServerID, a->Job.ThreadID) == key) return a;
  }
  return nullptr;
}

bool Core::ExecutorApprovalUsable(const ExecutorApproval& approval) const {
  std::shared_lock lock(Mu);
  auto h = hosts.find(approval.ServerID);
  if (h == hosts.end() || h->second->Status != HostOnline || h->second->Generation != approval.Generation) {
    return false;
  }
  auto it = ExecutorApprovals.find(approval.Key());
  return it != ExecutorApprovals.end() && sameRecord(it->second, approval) && approval.Exact() &&
         approval.Waiting(unixNow(*clock_));
}

bool Core::ExecutorApprovalUsableResult(const ExecutorApproval& approval) const {
  std::shared_lock lock(Mu);
  auto h = hosts.find(approval.ServerID);
  if (h == hosts.end() || h->second->Status != HostOnline || h->second->Generation != approval.Generation) {
    return false;
  }
  auto it = ExecutorApprovals.find(approval.Key());
  return it != ExecutorApprovals.end() && sameRecord(it->second, approval) && approval.Exact() &&
         approval.Job.Operation.Kind == executor::kKindSystemPowerShell;
}

}  // namespace nolt::core
