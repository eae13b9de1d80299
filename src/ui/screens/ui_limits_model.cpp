#include "platform/local_time.h"
#include "ui/screens/ui_limits_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>


namespace nolt::ui {

namespace {

constexpr std::array<int64_t, 8> kRuleCycle{-1, 0, 5, 10, 15, 20, 30, 50};
constexpr std::array<int64_t, 7> kDefaultCycle{0, 5, 10, 15, 20, 30, 50};
constexpr double kMinStoredScale = 0.7;
constexpr double kMaxStoredScale = 2.0;

std::tm localTm(TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  const std::tm tm = platform::LocalTime(tt);
  return tm;
}

std::string trimmed(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string thresholdLabel(int64_t t) {
  if (t < 0) return "не уведомлять";
  if (t == 0) return "только при исчерпании";
  char buf[48];
  std::snprintf(buf, sizeof buf, "остаток ≤ %d %%", int(std::min<int64_t>(t, INT32_MAX)));
  return buf;
}

std::optional<int64_t> nextLimitRule(std::optional<int64_t> current) {
  if (!current) return kRuleCycle[0];
  auto it = std::find(kRuleCycle.begin(), kRuleCycle.end(), *current);
  if (it == kRuleCycle.end() || it + 1 == kRuleCycle.end()) return std::nullopt;
  return *(it + 1);
}

int64_t nextDefaultThreshold(int64_t current) {
  auto it = std::find(kDefaultCycle.begin(), kDefaultCycle.end(), current);
  if (it == kDefaultCycle.end() || it + 1 == kDefaultCycle.end()) return kDefaultCycle[0];
  return *(it + 1);
}

std::string ruleLabel(bool notifyLimits, std::optional<int64_t> rule, int64_t defaultThreshold) {
  if (!notifyLimits) return std::string(kLimitsAlertsOff);
  if (rule) return "Уведомление: " + thresholdLabel(*rule);
  return "Уведомление: как по умолчанию (" + thresholdLabel(defaultThreshold) + ")";
}

std::string windowName(const core::QuotaWindow& w) {
  if (w.Seconds <= 0) return w.ID == "secondary" ? "Недельное окно" : "Текущее окно";
  const int64_t h = w.Seconds / 3600;
  if (h >= 144) return "Окно " + std::to_string(h / 24) + " дней";
  if (h >= 1) return "Окно " + std::to_string(h) + " часов";
  return "Окно " + std::to_string(w.Seconds / 60) + " минут";
}

std::string clockLabel(TimePoint t) {
  const std::tm tm = localTm(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

std::string resetLabel(TimePoint t, TimePoint now) {
  const std::tm a = localTm(t), b = localTm(now);
  if (a.tm_year == b.tm_year && a.tm_yday == b.tm_yday) return "сегодня в " + clockLabel(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d", a.tm_mday, a.tm_mon + 1);
  return std::string(buf) + " в " + clockLabel(t);
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& s : items) {
    if (!trimmed(s).empty()) out.push_back(s);
  }
  return out;
}

std::string limitsStatusLine(const core::Limits* rec) {
  if (rec == nullptr) return std::string(kLimitsNeverLoaded);
  if (rec->Loading) return std::string(kLimitsLoading);
  if (!rec->Error.empty()) return rec->Error;
  std::string s = rec->SourceName + " · обновлено " + clockLabel(rec->UpdatedAt);
  if (rec->Stale) s += " · есть изменения, обновите";
  return s;
}

std::string groupCaption(const core::QuotaAccount& a, const core::QuotaGroup& g) {
  std::string out;
  for (const std::string& part : nonEmpty({a.Plan, g.Plan, g.Name, g.Model})) {
    if (!out.empty()) out += " · ";
    out += part;
  }
  return trimmed(out);
}

ShareRole shareRole(double remaining) {
  if (remaining < 10) return ShareRole::kRed;
  if (remaining < 25) return ShareRole::kAmber;
  return ShareRole::kGreen;
}

AccountChip accountChip(const core::QuotaAccount& a) {
  if (!a.State.empty() && a.State != "available" && a.State != "ok") return {true, a.State};
  if (a.Stale) return {true, "Данные устарели"};
  return {false, "Доступен"};
}

double scaleFactor(double stored) { return stored >= 0.7 && stored <= 2.5 ? stored : 1.0; }

std::string scaleLabel(double factor) {
  return std::to_string(int(std::floor(100 * factor + 0.5))) + " %";
}

double clampScale(double factor) { return std::clamp(factor, kMinStoredScale, kMaxStoredScale); }

}  // namespace nolt::ui
