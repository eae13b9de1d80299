/*
 * Fetches the quota figures of a server over its RPC client, keeps them in the shared Limits map
 * and turns low windows into notifications. The public calls and the periodic monitor all lead to
 * loadLimits, which makes its remote calls with Mu released and then stores the result and
 * collects alerts under one write lock. Keys in state.LimitAlerted keep a later load from
 * repeating an alert. The notifications themselves go out after the lock is dropped.
 */
#include "core/limits/limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/context.h"
#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

// Time-outs of the load's calls and the proxy's refresh wait.
constexpr Duration kProxyCallTimeout = std::chrono::seconds(25);
constexpr Duration kProxyRereadTimeout = std::chrono::seconds(15);
constexpr Duration kProxyRefreshWait = std::chrono::seconds(65);
constexpr Duration kProxyRereadPause = std::chrono::seconds(2);
constexpr Duration kRateLimitsTimeout = std::chrono::seconds(12);
// The monitor's first pass after start, then its period.
constexpr Duration kMonitorFirstDelay = std::chrono::seconds(20);
constexpr Duration kMonitorPeriod = std::chrono::seconds(180);
// Alert records older than this are dropped.
constexpr int64_t kAlertRecordTTL = 8 * 24 * 3600;


}  // namespace

// The readers, keys and toast texts are in limits_records.cpp.

// [SECTION] Core operations

void Core::LoadLimits(const std::string& server_id) { loadLimits(server_id, false); }
// Differs from LoadLimits only in the first proxy call, which asks for a refresh instead of a
// plain read.
void Core::RefreshLimits(const std::string& server_id) { loadLimits(server_id, true); }

void Core::loadLimits(const std::string& server_id, bool refresh) {
  // 1.
  auto hc = client(server_id);
  if (!hc) return;
  const std::shared_ptr<rpc::Client> c = hc->client;
  // 2.
  {
    std::unique_lock lock(Mu);
    core::Limits& rec = Limits[server_id];
    // One load per server at a time: a second caller returns at once without waiting for the first
    // one's result. From here on the function must reach the block that clears Loading, or the
    // server would never load again.
    if (rec.Loading) return;
    rec.Loading = true;
    changedDialogues({}, false);  // the gauges alone: no dialogue changed
  }
  // 3.
  auto readJson = [&](std::string_view method, Duration timeout) -> Result<Json> {
    auto raw = callUnlessRefused(server_id, c, method, RawJson::Of(Json::object()), timeout);
    if (!raw) return std::unexpected(raw.error());
    // A null result counts as an empty object, not as a failure.
    if (raw->IsNull()) return Json::object();
    auto parsed = raw->Parse();
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(*parsed);
  };
  Result<Json> first = readJson(refresh ? kMethodProxyQuotasRefresh : kMethodProxyQuotasRead, kProxyCallTimeout);
  const bool configured = first && BoolAt(*first, "configured");
  LimitsFailure failure;
  failure.proxyConfigured = configured;
  failure.proxyRPCError = !first && IsRPCError(first.error());
  std::vector<QuotaAccount> accounts;
  std::string source = "Codex";
  // 4.
  if (configured) {
    const Context run = ctx;
    // The deadline starts now, after the first call has returned, so that call's own time-out is
    // not part of the 65 seconds. The last callback reports false when the sleep is cut short.
    Json reply = awaitProxyQuotaRefresh(
        *first, clock_->Now() + kProxyRefreshWait, *clock_,
        [&] { return readJson(kMethodProxyQuotasRead, kProxyRereadTimeout); },
        [&] { return Sleep(run, kProxyRereadPause).has_value(); });
    failure.refreshing = BoolAt(reply, "refreshing");
    failure.errorCode = StrAt(reply, "errorCode");
    accounts = parseProxyAccounts(reply);
    const std::string label = StrAt(reply, "label");
    source = label.empty() ? "CLIProxyAPI" : label;
  }
  // 6.
  Result<Json> rate = readJson(kMethodRateLimitsRead, kRateLimitsTimeout);
  // A failure here does not end the load; accounts already read from the proxy are still stored.
  if (!rate) failure.rateError = rate.error();
  std::vector<QuotaGroup> codex = rate ? parseQuotaGroups(&*rate) : std::vector<QuotaGroup>{};
  if (!codex.empty()) {
    QuotaAccount acc;
    acc.ID = "codex";
    acc.Label = "Аккаунт Codex";
    acc.State = "available";
    acc.Source = "codex";
    acc.Groups = std::move(codex);
    // Placed in front of the proxy's accounts, and only when there are groups to show.
    accounts.insert(accounts.begin(), std::move(acc));
  }
  // 7.
  failure.deviceID = DeviceID(server_id);
  // 8 to 10.
  std::vector<LimitAlert> alerts;
  {
    std::unique_lock lock(Mu);
    // Looked up again because Mu was released during the calls, so the earlier reference is not
    // relied on.
    core::Limits& rec = Limits[server_id];
    rec.Loading = false;
    rec.Stale = false;
    rec.UpdatedAt = clock_->Now();
    rec.SourceName = source;
    rec.Accounts = std::move(accounts);
    rec.ProxyConfigured = configured;
    rec.Refreshing = configured && failure.refreshing;
    rec.Error.clear();
    rec.Hint.clear();
    // The error text appears only when neither source gave an account. If one source fails and the
    // other delivers, the record shows accounts and no error.
    if (rec.Accounts.empty()) std::tie(rec.Error, rec.Hint) = limitsFailureText(failure);
    // Must follow the assignment of rec.Accounts, which limitAlertsLocked reads back through the
    // map under this same lock.
    alerts = limitAlertsLocked(server_id, clock_->Now());
    changedDialogues({}, false);
  }
  // 11.
  for (LimitAlert& a : alerts) notifyUrgent(std::move(a.title), std::move(a.body));
}

void Core::markLimitsStaleLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  // Does not create a record for a server that has none. The next completed load clears the mark.
  if (auto it = Limits.find(server_id); it != Limits.end()) it->second.Stale = true;
}

// A rule for the group wins over the general threshold. Takes no lock itself, since
// limitAlertsLocked calls it with Mu already held.
int64_t Core::LimitThreshold(const std::string& server_id, const std::string& group_key) const {
  const auto& rules = state.Settings.LimitRules;
  if (auto it = rules.find(limitRuleKey(server_id, group_key)); it != rules.end()) return it->second;
  return state.Settings.LimitThreshold;
}

// An empty value removes the rule, so the group falls back to the general threshold. A stored
// negative value is different: it stays as a rule and silences the group's alerts.
void Core::SetLimitRule(const std::string& server_id, const std::string& group_key, std::optional<int64_t> value) {
  std::unique_lock lock(Mu);
  const std::string key = limitRuleKey(server_id, group_key);
  if (value) {
    state.Settings.LimitRules[key] = *value;
  } else {
    state.Settings.LimitRules.erase(key);
  }
  changed(true);
}

// Counts the windows that are low at this moment, without regard to LimitAlerted, so a window
// already notified still counts.
size_t Core::LimitWarnings() const {
  if (!state.Settings.NotifyLimits) return 0;
  const TimePoint now = clock_->Now();
  size_t n = 0;
  for (const auto& [server_id, rec] : Limits) {
    for (const QuotaAccount& a : rec.Accounts) {
      for (const QuotaGroup& g : a.Groups) {
        const int64_t t = LimitThreshold(server_id, limitGroupKey(a, g));
        for (const QuotaWindow& w : g.Windows) n += limitWindowLow(w, t, now) ? 1 : 0;
      }
    }
  }
  return n;
}

// Returns the alerts not yet given and records their keys in the same pass, so the caller must
// deliver what it gets: the next call will not return them again.
std::vector<LimitAlert> Core::limitAlertsLocked(const std::string& server_id, TimePoint now) {
  Mu.AssertWriteHeld();
  // 1.
  auto rec = Limits.find(server_id);
  const Server* server = findServerLocked(server_id);
  // Nothing is recorded while notifications are off, so a window still low when they are switched
  // on is alerted at the next load.
  if (!state.Settings.NotifyLimits || rec == Limits.end() || server == nullptr) return {};
  // 2.
  const int64_t now_s = limitUnix(now);
  // The cut is 691,200 seconds back. With now_s at 1,000,000, a record stamped 308,799 goes and
  // one stamped 308,800 stays.
  std::erase_if(state.LimitAlerted, [&](const auto& e) { return e.second < now_s - kAlertRecordTTL; });
  // 3, 4.
  std::vector<LimitAlert> out;
  for (const QuotaAccount& a : rec->second.Accounts) {
    for (const QuotaGroup& g : a.Groups) {
      const std::string group_key = limitGroupKey(a, g);
      const int64_t t = LimitThreshold(server_id, group_key);
      if (t < 0) continue;
      for (const QuotaWindow& w : g.Windows) {
        bool exhausted = false;
        if (!limitWindowLow(w, t, now, &exhausted)) continue;
        const std::string key = limitAlertKey(server_id, group_key, w, now, exhausted);
        if (state.LimitAlerted.contains(key)) continue;
        state.LimitAlerted[key] = now_s;
        out.push_back(limitAlertText(server->Name, a, g, w, exhausted, now));
      }
    }
  }
  // 5.
  if (!out.empty()) {
    logf("%s: уведомлений о лимитах: %d", server->Name.c_str(), int(out.size()));
    changed(true);
  }
  // 6.
  std::stable_sort(out.begin(), out.end(), [](const LimitAlert& x, const LimitAlert& y) { return x.title < y.title; });
  return out;
}

void Core::notifyUrgent(std::string title, std::string body) {
  auto* urgent = dynamic_cast<urgentNotifier*>(notifier.get());
  if (urgent != nullptr) {
    // urgent is a plain pointer into the notifier object; the captured copy of notifier keeps that
    // object alive until the call is done.
    Go([n = notifier, urgent, title = std::move(title), body = std::move(body)] { urgent->NotifyUrgent(title, body); });
    return;
  }
  notify(std::move(title), std::move(body));
}

void Core::monitorLimits() {
  const Context run = ctx;
  // 1.
  if (!Sleep(run, kMonitorFirstDelay)) return;
  // 2.
  for (;;) {
    // Ids are copied out under a shared lock and the loads are spawned after its release, because
    // each load takes Mu for writing.
    std::vector<std::string> ids;
    bool on = false;
    {
      std::shared_lock lock(Mu);
      on = state.Settings.NotifyLimits;
      for (const Server& s : state.Servers) {
        auto h = hosts.find(s.ID);
        if (h != hosts.end() && h->second && h->second->Status == HostOnline) ids.push_back(s.ID);
      }
    }
    // When notifications are off the loop keeps running, so switching them on takes effect at the
    // next pass, within about 180 seconds.
    if (on) {
      // Spawned separately so that a slow server holds up neither the others nor the period. If
      // its previous load is still running, the new one returns at the Loading test.
      for (const std::string& id : ids) spawn([this, id] { LoadLimits(id); });
    }
    // 3.
    if (!Sleep(run, kMonitorPeriod)) return;
  }
}

}  // namespace nolt::core
