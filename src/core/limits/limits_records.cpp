// Readers of the agent's and Codex's rate-limit records, the alert rules and
// keys and the toast texts: pure functions, kept apart from the core so they
// can be driven on their own.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/limits/limits.h"

namespace nolt::core {
namespace {

// Resets above this are Unix milliseconds.
constexpr int64_t kMillisThreshold = 1'000'000'000'000;
// Resets after this (2200-01-01) are refused: the clock's time points end in
// 2262, and no limit window lasts that long.
constexpr int64_t kMaxResetUnix = 7'258'118'400;
// Windows longer than this (about 100 years) are refused as unknown.
constexpr int64_t kMaxWindowSeconds = int64_t{100} * 366 * 86400;
constexpr int64_t kDaySeconds = 86400;

// The arguments go through C varargs unchecked, so their types must match the format exactly,
// which is why callers cast int64_t to long long. Text over 511 bytes would be cut.
std::string fmt(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// A window without a readable usage figure is dropped whole, while a bad length or reset only
// leaves that field at zero, meaning unknown.
std::optional<QuotaWindow> parseWindow(const Json* limit, std::string_view id) {
  if (limit == nullptr) return std::nullopt;
  const Json* w = ObjAt(*limit, id);
  if (w == nullptr || !w->is_object()) return std::nullopt;
  const Json* used = Member(*w, "usedPercent");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  const double pct = used->get<double>();
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(pct >= 0 && pct <= 100)) return std::nullopt;
  QuotaWindow out;
  out.ID = std::string(id);
  out.UsedPercent = pct;
  // Seconds win over minutes. A positive but overlong seconds value leaves the length unknown and
  // does not fall back to the minutes.
  if (const int64_t secs = NumAt(*w, "windowSeconds"); secs > 0) {
    if (secs <= kMaxWindowSeconds) out.Seconds = secs;
  } else if (const int64_t mins = NumAt(*w, "windowDurationMins"); mins > 0) {
    // Compared before multiplying, so a huge minute count cannot overflow; 300 minutes become
    // 18000 seconds.
    if (mins <= kMaxWindowSeconds / 60) out.Seconds = mins * 60;
  }
  int64_t reset = NumAt(*w, "resetsAt");
  // For example 1800000000000 is taken as milliseconds and becomes 1800000000 seconds.
  if (reset > kMillisThreshold) reset /= 1000;
  if (reset > 0 && reset <= kMaxResetUnix) out.ResetAt = TimePoint(std::chrono::seconds(reset));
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
    // An empty map does not get here: it falls through to the single object below, which is then
    // treated as a map with one entry.
    limits = *by_id;
  } else if (const Json* single = Member(*obj, "rateLimits"); single != nullptr && single->is_object() &&
                                                              !single->empty()) {
    std::string id = StrAt(*single, "limitId");
    if (id.empty()) id = "codex";
    limits[id] = *single;
  }
  // Sorted once by name: a lookup per name would be linear in the members.
  std::vector<std::pair<const std::string*, const Json*>> entries;
  entries.reserve(limits.size());
  // The entries point into limits, which must stay unchanged until the loop below has ended.
  for (auto it = limits.cbegin(); it != limits.cend(); ++it) entries.emplace_back(&it.key(), &*it);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  for (const auto& [id_ptr, entry_ptr] : entries) {
    const std::string& id = *id_ptr;
    const Json& entry = *entry_ptr;
    // An entry that is not an object becomes null, yields no windows and so drops out below.
    const Json* limit = entry.is_object() ? &entry : nullptr;
    QuotaGroup g;
    g.ID = id;
    if (limit != nullptr) {
      g.Name = StrAt(*limit, "limitName");
      g.Model = StrAt(*limit, "normalModelSlug");
      g.Plan = StrAt(*limit, "planType");
    }
    // This order gives Windows its promised sequence, primary before secondary.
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
    // A missing quota is passed as null, which gives no groups, so the account is left out by the
    // next test.
    acc.Groups = parseQuotaGroups(quota != nullptr && quota->is_object() ? quota : nullptr);
    if (!acc.Groups.empty()) out.push_back(std::move(acc));
  }
  return out;
}

Json awaitProxyQuotaRefresh(Json reply, TimePoint deadline, Clock& clock,
                            const std::function<Result<Json>()>& reread, const std::function<bool()>& pause) {
  // The deadline is tested before the pause, so a pause and re-read begun just ahead of it still
  // finish, and their reply counts.
  while (BoolAt(reply, "configured") && BoolAt(reply, "refreshing") && clock.Now() < deadline) {
    if (!pause()) return reply;
    Result<Json> next = reread();
    if (!next || !BoolAt(*next, "configured")) return reply;
    reply = std::move(*next);
  }
  return reply;
}

std::pair<std::string, std::string> limitsFailureText(const LimitsFailure& f) {
  // The order of the tests decides the text: an unreadable configuration wins over a running
  // refresh, and what remains for a configured proxy is reported as denied access.
  if (f.proxyConfigured && f.errorCode == "configuration_unavailable") return {std::string(kLimitsProxyUnreadable), ""};
  if (f.proxyConfigured && f.refreshing) return {std::string(kLimitsProxyRefreshing), ""};
  if (f.proxyConfigured) {
    return {std::string(kLimitsProxyDenied),
            std::string(kLimitsProxyDeniedHint) + "\n" + std::string(kLimitsDevicePrefix) + f.deviceID};
  }
  // The hint about the agent's age is given only when both the proxy call and the rate-limit call
  // failed.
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
  // The key holds a NUL inside, so it must be handled with its length; read as a C string it would
  // end after the server ID.
  key.push_back('\0');
  key.append(group_key);
  return key;
}

int64_t limitUnix(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// With 92 % used, 8 % is left: low at threshold 10, not low at 5. Threshold 0 reports only an
// exhausted window, and a negative one turns the rule off. The exhausted output is written only
// when the result is true.
bool limitWindowLow(const QuotaWindow& w, int64_t threshold, TimePoint now, bool* exhausted) {
  if (threshold < 0) return false;
  // Once the reset time is reached, the usage figure belongs to a cycle that has ended and must
  // not raise an alert.
  if (w.ResetAt != TimePoint{} && !(w.ResetAt > now)) return false;
  const double left = 100 - w.UsedPercent;
  if (left > double(threshold)) return false;
  if (exhausted != nullptr) *exhausted = left <= 0;
  return true;
}

// The value stays the same within one cycle and changes with the next. Without a reset time, a
// 5-hour window (18000 s) at second 1000000 gives 1000000 / 18000 = 55, so -55. After the epoch
// such values are never positive and cannot be mistaken for a reset time.
int64_t limitPeriod(const QuotaWindow& w, TimePoint now) {
  if (w.ResetAt != TimePoint{}) return limitUnix(w.ResetAt);
  const int64_t len = w.Seconds > 0 ? w.Seconds : kDaySeconds;
  const int64_t s = limitUnix(now);
  // Floor division, also for times before the epoch.
  int64_t q = s / len;
  // Integer division rounds toward zero: second -1 with a day's length gives 0, which is corrected
  // to -1 here.
  if (s % len != 0 && s < 0) q -= 1;
  return -q;
}

std::string limitAlertKey(std::string_view server_id, std::string_view group_key, const QuotaWindow& w,
                          TimePoint now, bool exhausted) {
  // The period gives each cycle a key of its own, and the last part separates the low alert from
  // the exhausted one within a cycle, as in "srv|codex:codex|primary|-55|low".
  return std::string(server_id) + "|" + std::string(group_key) + "|" + w.ID + "|" +
         std::to_string(limitPeriod(w, now)) + "|" + (exhausted ? "exhausted" : "low");
}

LimitAlert limitAlertText(std::string_view server_name, const QuotaAccount& account, const QuotaGroup& group,
                          const QuotaWindow& w, bool exhausted, TimePoint now) {
  std::string name = account.Label;
  // The group's name is preferred to its model; with neither, the account's label stands alone.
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
  // A reset already past gives a negative duration, which limitDuration words as less than a
  // minute.
  if (w.ResetAt != TimePoint{}) a.body += " Сброс через " + limitDuration(w.ResetAt - now) + ".";
  return a;
}

// [SECTION] Texts of the toasts

std::string limitWindowName(const QuotaWindow& w) {
  const int64_t s = w.Seconds;
  if (s <= 0) return w.ID == "secondary" ? "доп. окно" : "основное окно";
  // The largest unit that divides the length evenly is used, so days are tried before hours:
  // 604800 s is 7 days, 90000 s is 25 hours, 5400 s is 90 minutes.
  if (s % kDaySeconds == 0) return fmt("окно %lld дн.", (long long)(s / kDaySeconds));
  if (s % 3600 == 0) return fmt("окно %lld ч", (long long)(s / 3600));
  // Lengths under a minute are shown as 1 minute rather than 0.
  return fmt("окно %lld мин", (long long)std::max<int64_t>(1, s / 60));
}

// At most two units are shown and the rest is cut, not rounded: 4800 s gives 1 hour 20 minutes, 51
// hours give 2 days 3 hours, and one day with 20 minutes gives just 1 day.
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

// Only exact whole numbers lose the decimal, so 12.04 is shown as "12.0".
std::string limitPercent(double x) {
  if (x == std::floor(x)) return fmt("%.0f", x);
  return fmt("%.1f", x);
}

}  // namespace nolt::core
