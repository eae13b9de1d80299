// The pure parts of the limits and settings screens: rule and threshold
// cycles, labels, window names, reset times, the status line, the colours of
// remaining shares and the interface scale steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/limits/limits.h"

namespace nolt::ui {

// [SECTION] Texts
inline constexpr std::string_view kLimitsTitle = "Лимиты и расход";
inline constexpr std::string_view kLimitsSubtitle =
    "Окна лимитов аккаунтов Codex и CLIProxyAPI. Остатки разных окон не складываются.";
inline constexpr std::string_view kLimitsNoServers = "Нет серверов для отображения лимитов.";
inline constexpr std::string_view kLimitsNeverLoaded = "Данные ещё не запрашивались";
inline constexpr std::string_view kLimitsLoading = "Загрузка…";
inline constexpr std::string_view kLimitsDeviceCaption = "ID устройства этого ПК";
inline constexpr std::string_view kLimitsAlertsOff = "Уведомления о лимитах выключены в настройках";

// "не уведомлять" below 0, "только при исчерпании" at 0, else "остаток ≤ N %".
std::string thresholdLabel(int64_t t);
// The next value of a limit's rule: none, -1, 0, 5, 10, 15, 20, 30, 50, none;
// a stored value outside the cycle is followed by none.
std::optional<int64_t> nextLimitRule(std::optional<int64_t> current);
// The next default threshold: 0, 5, 10, 15, 20, 30, 50, 0; others go to 0.
int64_t nextDefaultThreshold(int64_t current);
// The label of a limit's rule button.
std::string ruleLabel(bool notifyLimits, std::optional<int64_t> rule, int64_t defaultThreshold);

// "Текущее окно", "Недельное окно", "Окно 7 дней", "Окно 5 часов", "Окно 30 минут".
std::string windowName(const core::QuotaWindow& w);
// "сегодня в 14:05" on the day of now, else "03.03 в 09:00" (local time).
std::string resetLabel(TimePoint t, TimePoint now);
// Hours and minutes of a local time, "09:05".
std::string clockLabel(TimePoint t);
// The strings not blank after trimming, unchanged and in order.
std::vector<std::string> nonEmpty(const std::vector<std::string>& items);
// The status line of a server's section; rec may be null (never loaded).
std::string limitsStatusLine(const core::Limits* rec);
// The plans, name and model of a limit joined with " · ", trimmed.
std::string groupCaption(const core::QuotaAccount& a, const core::QuotaGroup& g);

// Role of a remaining share: red below 10, amber below 25, else green.
enum class ShareRole : uint8_t { kRed, kAmber, kGreen };
ShareRole shareRole(double remaining);

// The account's chip: amber for a state other than available/ok or stale
// data, else green "Доступен".
struct AccountChip {
  bool warn = false;
  std::string text;
};
AccountChip accountChip(const core::QuotaAccount& a);

// [SECTION] Interface scale
// The factor a stored scale stands for: itself within 0.7..2.5, else 1.
double scaleFactor(double stored);
// "100 %" for a factor.
std::string scaleLabel(double factor);
// The factor stored by a step: within 0.7..2.0, not rounded.
double clampScale(double factor);

}  // namespace nolt::ui
