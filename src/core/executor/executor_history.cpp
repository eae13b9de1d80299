// The executor approval history of a dialogue: paged in and merged into the
// approval store, so decided, expired and auto-run requests show too.
#include <atomic>
#include <chrono>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

constexpr Duration kHistoryTimeout = std::chrono::seconds(20);
constexpr Duration kHistoryRetry = std::chrono::seconds(30);

}  // namespace

void Core::LoadExecutorHistory(const std::string& key) {
  loadExecutorHistory(key);
  // Then the subagent dialogues shown inside this one, each by its own key.
  const std::string server_id(SplitKey(key).first);
  std::vector<std::string> shown;
  {
    std::shared_lock lock(Mu);
    for (const auto& [k, parent] : subagentParents) {
      const auto [server, thread] = SplitKey(k);
      if (k == key || server != server_id) continue;
      if (dialogueKeyLocked(server_id, std::string(thread)) == key) shown.push_back(k);
    }
  }
  for (const std::string& k : shown) loadExecutorHistory(k);
}

void Core::refreshExecutorHistories(const std::string& server_id) {
  std::set<std::string> keys;
  {
    std::shared_lock lock(Mu);
    const std::string prefix = server_id + std::string(1, '\0');
    for (const auto& [k, st] : executorHistory) {
      if (k.starts_with(prefix)) keys.insert(k);
    }
    for (const auto& [k, h] : Histories) {
      if (h.Loaded && k.starts_with(prefix)) keys.insert(k);
    }
  }
  for (const std::string& k : keys) spawn([this, k] { LoadExecutorHistory(k); });
}

std::string Core::ExecutorHistoryError(const std::string& key) const {
  Mu.AssertHeld();
  const std::string server_id(SplitKey(key).first);
  for (const auto& [k, text] : ExecutorHistoryErrors) {
    auto [server, thread] = SplitKey(k);
    if (server == server_id && dialogueKeyLocked(server_id, std::string(thread)) == key) return text;
  }
  return {};
}

void Core::loadExecutorHistory(const std::string& key) {
  auto [server_view, thread_view] = SplitKey(key);
  const std::string server_id(server_view);
  const std::string thread_id(thread_view);
  auto link = client(server_id);
  if (!link || thread_id.empty()) return;
  static std::atomic<uint64_t> serials{0};
  uint64_t token = 0;
  {
    std::unique_lock lock(Mu);
    auto it = executorHistory.find(key);
    if (it == executorHistory.end() || it->second.generation != link->generation) {
      executorHistory[key] = executorHistoryState{.serial = ++serials, .generation = link->generation};
      it = executorHistory.find(key);
    }
    executorHistoryState& st = it->second;
    if (st.unsupported) return;
    if (st.loading) {
      st.dirty = true;
      return;
    }
    st.loading = true;
    token = st.serial;
  }
  auto current = [&]() -> executorHistoryState* {
    auto h = hosts.find(server_id);
    if (h == hosts.end() || h->second->client != link->client || h->second->Generation != link->generation ||
        h->second->Status != HostOnline || stopped) {
      return nullptr;
    }
    auto it = executorHistory.find(key);
    if (it == executorHistory.end() || it->second.serial != token ||
        it->second.generation != link->generation || !it->second.loading) {
      return nullptr;
    }
    return &it->second;
  };

  for (;;) {
    {
      std::unique_lock lock(Mu);
      executorHistoryState* st = current();
      if (st == nullptr) return;
      st->dirty = false;
    }
    std::string cursor;
    std::set<std::string> seen;
    size_t count = 0;
    for (;;) {
      Json params = Json::object();
      params["threadId"] = thread_id;
      params["limit"] = static_cast<int64_t>(kHistoryPageLimit);
      params["execRulesVersion"] = executor::kExecRulesVersion;
      params["systemPowerShellVersion"] = executor::kSystemPowerShellVersion;
      if (!cursor.empty()) params["cursor"] = cursor;
      ExecutorApprovalView page;
      auto raw = callUnlessRefused(server_id, link->client, "nolt/executors/approvals/history", RawJson::Of(params),
                                   kHistoryTimeout);
      const Status call = !raw           ? Status(Fail(raw.error()))
                          : raw->empty() ? Ok()
                                         : DecodeJson(raw->bytes(), page, kGoDecode);

      std::unique_lock lock(Mu);
      executorHistoryState* st = current();
      if (st == nullptr) {
        if (auto it = executorHistory.find(key); it != executorHistory.end() &&
                                                 it->second.serial == token) {
          it->second.loading = false;
        }
        return;
      }
      std::string fault;
      if (call) {
        if (!page.Items) {
          fault = "invalid_executor_history_page";
        } else if (!page.NextCursor.empty() && seen.contains(page.NextCursor)) {
          fault = "repeated_executor_history_cursor";
        } else {
          count += page.Items->size();
          if (count > kMaxHistoryItems || seen.size() > kMaxHistoryItems) {
            fault = "executor_history_limit_exceeded";
          } else {
            for (const ExecutorApprovalItem& item : *page.Items) {
              if (item.Job.ThreadID != thread_id || item.Approval.ID.empty()) {
                fault = "invalid_executor_history_dialogue";
                break;
              }
            }
          }
        }
      }
      if (!call || !fault.empty()) {
        st->loading = false;
        if (!call && ExecutorMethodMissing(call.error())) {
          st->unsupported = true;
          return;
        }
        logf("история команд %s: %s", thread_id.c_str(), fault.empty() ? call.error().Message().c_str() : fault.c_str());
        ExecutorHistoryErrors[key] = std::string(kExecHistoryError);
        if (auto h = hosts.find(server_id); h != hosts.end()) {
          scheduleExecutorApprovalsLocked(server_id, h->second, kHistoryRetry);
        }
        changed(false);
        return;
      }
      const TimePoint now = clock_->Now();
      for (ExecutorApprovalItem& item : *page.Items) {
        ExecutorApproval a = ExecutorApprovalFrom(server_id, link->generation, page, std::move(item), now);
        st->keys.insert(a.Key());
        mergeExecutorCardLocked(std::move(a), page.Revision, true);
      }
      if (page.NextCursor.empty()) ExecutorHistoryErrors.erase(key);
      changed(false);
      if (page.NextCursor.empty()) break;
      seen.insert(page.NextCursor);
      cursor = page.NextCursor;
    }
    std::unique_lock lock(Mu);
    executorHistoryState* st = current();
    if (st == nullptr) return;
    if (!st->dirty) {
      st->loading = false;
      return;
    }
  }
}

}  // namespace nolt::core
