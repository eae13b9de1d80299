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
// Resets above this are Unix milliseconds.
constexpr int64_t kMillisThreshold = 1'000'000'000'000;
constexpr int64_t kDaySeconds = 86400;

std::string fmt(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

TimePoint fromUnix(int64_t s) { return TimePoint(std::chrono::seconds(s)); }

std::optional<QuotaWindow> parseWindow(const Json* limit, std::string_view id) {
  if (limit == nullptr) return std::nullopt;
  const Json* w = ObjAt(*limit, id);
  if (w == nullptr || !w->is_object()) return std::nullopt;
  const Json* used = Member(*w, "usedPercent");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  const double pct = used->get<double>();
  if (!(pct >= 0 && pct <= 100)) return std::nullopt;
  QuotaWindow out;
  out.ID = std::string(id);
  out.UsedPercent = pct;
  if (const int64_t secs = NumAt(*w, "windowSeconds"); secs > 0) {
    out.Seconds = secs;
  } else if (const int64_t mins = NumAt(*w, "windowDurationMins"); mins > 0) {
    out.Seconds = mins * 60;
  }
  int64_t reset = NumAt(*w, "resetsAt");
  if (reset > 0) {
    if (reset > kMillisThreshold) reset /= 1000;
    out.ResetAt = fromUnix(reset);
  }
  return out;
}

}  // namespace

// [SECTION] Reading the replies

std::vector<QuotaGroup> parseQuotaGroups(const Json* obj) {
  std::vector<QuotaGroup> out;
  if (obj == nullptr || !obj->is_object()) return out;
  Json limits = Json::object();
  if (const Json* by_id = Member(*obj, "rateLimitsByLimitId"); by_id != nullptr && by_id->is_object() &&
                                                               !by_id->empty()) {
    limits = *by_id;
  } else if (const Json* single = Member(*obj, "rateLimits"); single != nullptr && single->is_object() &&
                                                              !single->empty()) {
    std::string id = StrAt(*single, "limitId");
    if (id.empty()) id = "codex";
    limits[id] = *single;
  }
  std::vector<std::string> ids;
  for (const auto& [id, value] : limits.items()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    const Json& entry = limits[id];
    const Json* limit = entry.is_object() ? &entry : nullptr;
    QuotaGroup g;
    g.ID = id;
    if (limit != nullptr) {
      g.Name = StrAt(*limit, "limitName");
      g.Model = StrAt(*limit, "normalModelSlug");
      g.Plan = StrAt(*limit, "planType");
    }
    for (std::string_view wid : {"primary", "secondary"}) {
      if (auto w = parseWindow(limit, wid)) g.Windows.push_back(std::move(*w));
    }
    if (!g.Windows.empty()) out.push_back(std::move(g));
  }
  return out;
}

std::vector<QuotaAccount> parseProxyAccounts(const Json& reply) {
  std::vector<QuotaAccount> out;
  const Json* accounts = ArrAt(reply, "accounts");
  if (accounts == nullptr || !accounts->is_array()) return out;
  for (const Json& a : *accounts) {
    if (!a.is_object()) continue;
    QuotaAccount acc;
    acc.ID = StrAt(a, "id");
    acc.Label = StrAt(a, "label");
    if (acc.Label.empty()) acc.Label = "Аккаунт";
    acc.State = StrAt(a, "state");
    acc.Stale = BoolAt(a, "stale");
    if (const Json* plan = ObjAt(a, "plan"); plan != nullptr && plan->is_object()) acc.Plan = StrAt(*plan, "name");
    acc.Source = "proxy";
    const Json* quota = ObjAt(a, "quota");
    acc.Groups = parseQuotaGroups(quota != nullptr && quota->is_object() ? quota : nullptr);
    if (!acc.Groups.empty()) out.push_back(std::move(acc));
  }
  return out;
}

Json awaitProxyQuotaRefresh(Json reply, TimePoint deadline, Clock& clock,
                            const std::function<Result<Json>()>& reread, const std::function<bool()>& pause) {
  while (BoolAt(reply, "configured") && BoolAt(reply, "refreshing") && clock.Now() < deadline) {
    if (!pause()) return reply;
    Result<Json> next = reread();
    if (!next || !BoolAt(*next, "configured")) return reply;
    reply = std::move(*next);
  }
  return reply;
}

std::pair<std::string, std::string> limitsFailureText(const LimitsFailure& f) {
  if (f.proxyConfigured && f.errorCode == "configuration_unavailable") return {std::string(kLimitsProxyUnreadable), ""};
  if (f.proxyConfigured && f.refreshing) return {std::string(kLimitsProxyRefreshing), ""};
  if (f.proxyConfigured) {
    return {std::string(kLimitsProxyDenied),
            std::string(kLimitsProxyDeniedHint) + "\n" + std::string(kLimitsDevicePrefix) + f.deviceID};
  }
  if (f.proxyRPCError && f.rateError) {
    return {std::string(kLimitsUnavailable) + f.rateError->Message(), std::string(kLimitsOldAgentHint)};
  }
  if (f.rateError) return {std::string(kLimitsUnavailable) + f.rateError->Message(), ""};
  return {std::string(kLimitsNoData), ""};
}

// [SECTION] Rules, keys and alerts

std::string limitGroupKey(const QuotaAccount& account, const QuotaGroup& group) {
  if (account.Source == "proxy") return "proxy:" + account.ID + ":" + group.ID;
  return "codex:" + group.ID;
}

std::string limitRuleKey(std::string_view server_id, std::string_view group_key) {
  std::string key(server_id);
  key.push_back('\0');
  key.append(group_key);
  return key;
}

int64_t limitUnix(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool limitWindowLow(const QuotaWindow& w, int64_t threshold, TimePoint now, bool* exhausted) {
  if (threshold < 0) return false;
  if (w.ResetAt != TimePoint{} && !(w.ResetAt > now)) return false;
  const double left = 100 - w.UsedPercent;
  if (left > double(threshold)) return false;
  if (exhausted != nullptr) *exhausted = left <= 0;
  return true;
}

int64_t limitPeriod(const QuotaWindow& w, TimePoint now) {
  if (w.ResetAt != TimePoint{}) return limitUnix(w.ResetAt);
  const int64_t len = w.Seconds > 0 ? w.Seconds : kDaySeconds;
  const int64_t s = limitUnix(now);
  // Floor division, also for times before the epoch.
  int64_t q = s / len;
  if (s % len != 0 && s < 0) q -= 1;
  return -q;
}

std::string limitAlertKey(std::string_view server_id, std::string_view group_key, const QuotaWindow& w,
                          TimePoint now, bool exhausted) {
  return std::string(server_id) + "|" + std::string(group_key) + "|" + w.ID + "|" +
         std::to_string(limitPeriod(w, now)) + "|" + (exhausted ? "exhausted" : "low");
}

LimitAlert limitAlertText(std::string_view server_name, const QuotaAccount& account, const QuotaGroup& group,
                          const QuotaWindow& w, bool exhausted, TimePoint now) {
  std::string name = account.Label;
  if (!group.Name.empty()) {
    name += " · " + group.Name;
  } else if (!group.Model.empty()) {
    name += " · " + group.Model;
  }
  const std::string server(server_name);
  LimitAlert a;
  if (exhausted) {
    a.title = "Лимит исчерпан: " + name;
    a.body = server + ". Использовано 100 % (" + limitWindowName(w) + ").";
  } else {
    a.title = "Лимит заканчивается: " + name;
    a.body = server + ". Осталось " + limitPercent(std::max(0.0, 100 - w.UsedPercent)) + " % (" +
             limitWindowName(w) + ").";
  }
  if (w.ResetAt != TimePoint{}) a.body += " Сброс через " + limitDuration(w.ResetAt - now) + ".";
  return a;
}

// [SECTION] Texts of the toasts

std::string limitWindowName(const QuotaWindow& w) {
  const int64_t s = w.Seconds;
  if (s <= 0) return w.ID == "secondary" ? "доп. окно" : "основное окно";
  if (s % kDaySeconds == 0) return fmt("окно %lld дн.", (long long)(s / kDaySeconds));
  if (s % 3600 == 0) return fmt("окно %lld ч", (long long)(s / 3600));
  return fmt("окно %lld мин", (long long)std::max<int64_t>(1, s / 60));
}

std::string limitDuration(Duration d) {
  using namespace std::chrono;
  if (d < minutes(1)) return "меньше минуты";
  const int64_t total = duration_cast<minutes>(d).count();
  const long long D = total / (24 * 60), H = (total / 60) % 24, M = total % 60;
  if (D >= 1 && H >= 1) return fmt("%lld дн. %lld ч", D, H);
  if (D >= 1) return fmt("%lld дн.", D);
  if (H >= 1 && M >= 1) return fmt("%lld ч %lld мин", H, M);
  if (H >= 1) return fmt("%lld ч", H);
  return fmt("%lld мин", M);
}

std::string limitPercent(double x) {
  if (x == std::floor(x)) return fmt("%.0f", x);
  return fmt("%.1f", x);
}

// [SECTION] Core operations

void Core::LoadLimits(const std::string& server_id) { loadLimits(server_id, false); }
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
    if (rec.Loading) return;
    rec.Loading = true;
    changed(false);
  }
  // 3.
  auto readJson = [&](std::string_view method, Duration timeout) -> Result<Json> {
    auto raw = c->CallTimeout(method, RawJson::Of(Json::object()), timeout);
    if (!raw) return std::unexpected(raw.error());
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
  if (!rate) failure.rateError = rate.error();
  std::vector<QuotaGroup> codex = rate ? parseQuotaGroups(&*rate) : std::vector<QuotaGroup>{};
  if (!codex.empty()) {
    QuotaAccount acc;
    acc.ID = "codex";
    acc.Label = "Аккаунт Codex";
    acc.State = "available";
    acc.Source = "codex";
    acc.Groups = std::move(codex);
    accounts.insert(accounts.begin(), std::move(acc));
  }
  // 7.
  failure.deviceID = DeviceID(server_id);
  // 8 to 10.
  std::vector<LimitAlert> alerts;
  {
    std::unique_lock lock(Mu);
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
    if (rec.Accounts.empty()) std::tie(rec.Error, rec.Hint) = limitsFailureText(failure);
    alerts = limitAlertsLocked(server_id, clock_->Now());
    changed(false);
  }
  // 11.
  for (LimitAlert& a : alerts) notifyUrgent(std::move(a.title), std::move(a.body));
}

void Core::markLimitsStaleLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  if (auto it = Limits.find(server_id); it != Limits.end()) it->second.Stale = true;
}

int64_t Core::LimitThreshold(const std::string& server_id, const std::string& group_key) const {
  const auto& rules = state.Settings.LimitRules;
  if (auto it = rules.find(limitRuleKey(server_id, group_key)); it != rules.end()) return it->second;
  return state.Settings.LimitThreshold;
}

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

std::vector<LimitAlert> Core::limitAlertsLocked(const std::string& server_id, TimePoint now) {
  Mu.AssertWriteHeld();
  // 1.
  auto rec = Limits.find(server_id);
  const Server* server = findServerLocked(server_id);
  if (!state.Settings.NotifyLimits || rec == Limits.end() || server == nullptr) return {};
  // 2.
  const int64_t now_s = limitUnix(now);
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
    if (on) {
      for (const std::string& id : ids) spawn([this, id] { LoadLimits(id); });
    }
    // 3.
    if (!Sleep(run, kMonitorPeriod)) return;
  }
}

}  // namespace nolt::core
