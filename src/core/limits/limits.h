// Account limits: the per-server record of the accounts' usage windows (in
// memory only), the readers of the agent's and Codex's replies, the alert
// rules and keys, and the texts of the limit toasts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"

namespace nolt::core {

// Methods of the limits load.
inline constexpr std::string_view kMethodProxyQuotasRead = "nolt/proxy/quotas/read";
inline constexpr std::string_view kMethodProxyQuotasRefresh = "nolt/proxy/quotas/refresh";
inline constexpr std::string_view kMethodRateLimitsRead = "account/rateLimits/read";

// One usage window of a limit.
struct QuotaWindow {
  std::string ID;  // "primary" or "secondary"
  double UsedPercent = 0;  // 0 to 100
  int64_t Seconds = 0;     // the window's length; 0 when unknown
  TimePoint ResetAt{};     // zero when unknown
};

// One limit of an account.
struct QuotaGroup {
  std::string ID, Name, Model, Plan;
  std::vector<QuotaWindow> Windows;  // primary before secondary; never empty
};

// One account of the proxy, or the server's Codex account.
struct QuotaAccount {
  std::string ID, Label, Plan, State, Source;  // Source: "proxy" or "codex"
  bool Stale = false;
  std::vector<QuotaGroup> Groups;  // never empty
};

// The limits of one server as its last load found them.
struct Limits {
  bool Loading = false;  // a load runs; loads of one server never overlap
  bool Stale = false;    // the server announced a change since the last load
  std::string Error;
  std::string Hint;  // lines separated by "\n"
  TimePoint UpdatedAt{};
  std::string SourceName;
  std::vector<QuotaAccount> Accounts;  // the Codex account first, then the proxy's
  bool ProxyConfigured = false;
  bool Refreshing = false;
};

// One toast of a limit alert.
struct LimitAlert {
  std::string title, body;
  friend bool operator==(const LimitAlert&, const LimitAlert&) = default;
};

// [SECTION] Texts of the load's failures
inline constexpr std::string_view kLimitsProxyUnreadable =
    "На сервере настроен CLIProxyAPI, но его limits.json не читается. Проверьте файл и журнал агента: "
    "journalctl --user -u nolt-agent.service | grep quota";
inline constexpr std::string_view kLimitsProxyRefreshing =
    "Агент ещё запрашивает квоты у прокси. Нажмите «Обновить» через несколько секунд";
inline constexpr std::string_view kLimitsProxyDenied = "Этому компьютеру не разрешён просмотр лимитов CLIProxyAPI";
inline constexpr std::string_view kLimitsProxyDeniedHint =
    "На сервере добавьте ID этого устройства в deviceIds в limits.json агента (или «*» для всех устройств) и "
    "перезапустите службу: systemctl --user restart nolt-agent.service";
inline constexpr std::string_view kLimitsDevicePrefix = "ID устройства: ";
inline constexpr std::string_view kLimitsUnavailable = "Лимиты недоступны: ";
inline constexpr std::string_view kLimitsOldAgentHint =
    "Для входа через ChatGPT лимиты читаются из аккаунта Codex; для CLIProxyAPI нужен агент 0.4.3+ и limits.json "
    "на сервере";
inline constexpr std::string_view kLimitsNoData = "Сервер не сообщил данные лимитов";

// [SECTION] Reading the replies

// The groups of a rate-limit object ("rateLimitsByLimitId", else the single
// "rateLimits"), by identifier in byte order; windows outside 0..100 % and
// groups without windows are left out. Null: none.
std::vector<QuotaGroup> parseQuotaGroups(const Json* obj);

// The proxy's accounts of a quota reply, in reply order; accounts without
// groups are left out.
std::vector<QuotaAccount> parseProxyAccounts(const Json& reply);

// Waits while the proxy refreshes: while reply says configured and refreshing
// and now is before the deadline, pauses and re-reads; a failed pause (the
// core ends), a failed re-read or one that is not configured keeps the
// reply in hand.
Json awaitProxyQuotaRefresh(Json reply, TimePoint deadline, Clock& clock,
                            const std::function<Result<Json>()>& reread, const std::function<bool()>& pause);

// What a load that found no account shows: Error and Hint by the first
// failure that holds.
struct LimitsFailure {
  bool proxyConfigured = false;
  std::string errorCode;
  bool refreshing = false;
  bool proxyRPCError = false;  // the first proxy call got a protocol error reply
  std::optional<Error> rateError;  // the rate-limit call's failure
  std::string deviceID;
};
std::pair<std::string, std::string> limitsFailureText(const LimitsFailure& f);

// [SECTION] Rules, keys and alerts

// "proxy:<account>:<group>" for a proxy account, else "codex:<group>".
std::string limitGroupKey(const QuotaAccount& account, const QuotaGroup& group);
// The server ID, NUL, the group key.
std::string limitRuleKey(std::string_view server_id, std::string_view group_key);
// Whether a window is low at this threshold now; exhausted tells the kind.
bool limitWindowLow(const QuotaWindow& w, int64_t threshold, TimePoint now, bool* exhausted = nullptr);
// The cycle of a window: its reset in Unix seconds, else -floor(now / length)
// with a day for an unknown length.
int64_t limitPeriod(const QuotaWindow& w, TimePoint now);
// "server|group|window|period|kind".
std::string limitAlertKey(std::string_view server_id, std::string_view group_key, const QuotaWindow& w,
                          TimePoint now, bool exhausted);
// The toast of one low window of an account's group on a named server.
LimitAlert limitAlertText(std::string_view server_name, const QuotaAccount& account, const QuotaGroup& group,
                          const QuotaWindow& w, bool exhausted, TimePoint now);

// [SECTION] Texts of the toasts

// "основное окно", "доп. окно", "окно 5 ч", "окно 7 дн.", "окно 30 мин".
std::string limitWindowName(const QuotaWindow& w);
// "меньше минуты", "2 дн. 3 ч", "1 ч 20 мин", ...
std::string limitDuration(Duration d);
// "12" for 12, "12.5" for 12.5.
std::string limitPercent(double x);

// Unix seconds of a time point.
int64_t limitUnix(TimePoint t);

}  // namespace nolt::core
