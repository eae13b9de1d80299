#include "core/executor/executor_policy.h"

#include <chrono>

#include "core/executor/executor.h"
#include "remote/executor/executor_checks.h"

namespace nolt::core {

namespace {

std::string shown(std::string_view s) { return Shown(s, false); }

bool oneOfStates(std::string_view s) { return s == "active" || s == "paused" || s == "revoked"; }

}  // namespace

bool cleanID(std::string_view s) { return executor::IsToken(s); }

bool privilegedValid(const executor::PrivilegedApproval& a) {
  const executor::PrivilegedCapability& c = a.Capability;
  if (a.State != "pending" || !cleanID(a.ID)) return false;
  if (a.Revision <= 0 || c.Version != 2) return false;
  if (!c.Target.Validate() || !a.Action.Validate()) return false;
  if (c.IssuedAt <= 0 || c.IssuedAt >= c.ExpiresAt || c.ExpiresAt - c.IssuedAt > 60) return false;
  if (c.ActionHash != executor::PrivilegedActionHash(a.Action)) return false;
  if (a.EnvelopeHash != executor::PrivilegedApprovalHash(c, a.Action)) return false;
  for (const std::string* id : {&c.ExecutorID, &c.BrokerID, &c.OwnerGeneration, &c.BootID, &c.ChallengeNonce, &c.JobID}) {
    if (!cleanID(*id)) return false;
  }
  return true;
}

bool privilegedReady(const executor::Snapshot& s, const executor::PrivilegedApproval& a) {
  if (s.PrivilegedVersion != executor::kPrivilegedVersion || !privilegedValid(a)) return false;
  const executor::PrivilegedCapability& c = a.Capability;
  const int64_t t = s.SnapshotAt;
  for (const executor::PrivilegedStatus& st : s.PrivilegedStatuses) {
    if (st.CheckedAt > 0 && st.CheckedAt <= t && t < st.ValidUntil && st.ValidUntil - st.CheckedAt <= 3 &&
        st.NativeReady && st.State == "ready" && st.ExecutorID == c.ExecutorID && st.BrokerID == c.BrokerID &&
        st.OwnerGeneration == c.OwnerGeneration && st.BootID == c.BootID) {
      return true;
    }
  }
  return false;
}

int64_t privilegedNow(const ExecutorScreen& s, const ExecutorScreenLink& link) {
  const TimePoint now = link.clock->Now();
  const int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (!s.received) return wall;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *s.received).count();
  return std::max(wall, s.snapshot.SnapshotAt + elapsed);
}

bool privilegedActive(const ExecutorScreen& s, const ExecutorScreenLink& link, const executor::PrivilegedApproval& a) {
  if (!s.Fresh(link) || s.busy || s.policyPending) return false;
  const int64_t now = privilegedNow(s, link);
  executor::Snapshot at = s.snapshot;
  at.SnapshotAt = now;
  return privilegedReady(at, a) && now >= a.Capability.IssuedAt - 5 && now < a.Capability.ExpiresAt;
}

std::string privilegedActionLabel(std::string_view kind) {
  if (kind == "screen") return "Снимок системного экрана";
  if (kind == "windows") return "Список системных окон";
  if (kind == "resume") return "Возобновить управление";
  if (kind == "click") return "Щелчок мышью";
  if (kind == "key") return "Нажатие клавиши";
  return "";
}

std::string privilegedActionClass(std::string_view kind) {
  if (kind == "screen") return "Снимок системного экрана";
  if (kind == "windows") return "Список системных окон";
  if (kind == "resume") return "Возобновление управления";
  if (kind == "click") return "Щелчки мышью";
  if (kind == "key") return "Нажатия клавиш";
  return "";
}

std::string privilegedDomainSummary(std::string_view domain) {
  return domain == "secure-desktop" ? "Системный рабочий стол" : "Окно с повышенными правами";
}

std::string privilegedDomainScope(std::string_view domain) {
  if (domain == "secure-desktop") return "Системный рабочий стол";
  if (domain == "elevated-ui") return "Окна с повышенными правами";
  return "";
}

std::string privilegedSummary(const executor::PrivilegedApproval& a) {
  const executor::PrivilegedTarget& t = a.Capability.Target;
  return "Исполнитель: " + shown(a.ExecutorName) + "\nДействие: " + privilegedActionLabel(a.Action.Kind) +
         "\nОбласть: " + privilegedDomainSummary(t.Domain) + "\nЦель: сеанс " + shown(t.SessionID) +
         " · рабочий стол " + shown(t.DesktopID);
}

std::string privilegedDetail(const executor::PrivilegedApproval& a) {
  const executor::PrivilegedCapability& c = a.Capability;
  const executor::PrivilegedAction& x = a.Action;
  return "ПК: " + shown(a.ExecutorName) + "\nИсполнитель: " + shown(c.ExecutorID) + "\nСлужба: " + shown(c.BrokerID) +
         "\nЦель: " + shown(c.Target.Domain) + "\nСеанс: " + shown(c.Target.SessionID) +
         "\nРабочий стол: " + shown(c.Target.DesktopID) + "\nДействие: " + shown(x.Kind) + " · x=" +
         std::to_string(x.X) + ", y=" + std::to_string(x.Y) + " · " + shown(x.Button) + " " + shown(x.Key) +
         "\nКадр: " + shown(x.FrameID) + "\nГеометрия: " + shown(x.GeometryID) + "\nОкно: " + shown(x.WindowID) +
         "\nПоколение владельца: " + shown(c.OwnerGeneration) + "\nЗагрузка: " + shown(c.BootID) +
         "\nЭпоха остановки: " + std::to_string(c.StopEpoch) + "\nОдноразовый код: " + shown(c.ChallengeNonce) +
         "\nЗадание: " + shown(c.JobID) + "\nЗапрос: " + shown(a.ID) + " · версия " + std::to_string(a.Revision) +
         "\nХеш действия: " + shown(c.ActionHash) + "\nХеш конверта: " + shown(a.EnvelopeHash);
}

std::string privilegedScope(const executor::PrivilegedApproval& a) {
  return privilegedActionClass(a.Action.Kind) + " · " + privilegedDomainScope(a.Capability.Target.Domain) +
         "\nТолько исполнитель «" + shown(a.ExecutorName) + "» · " + shown(a.Capability.ExecutorID) +
         "\nНовые кадры и окна — без подтверждения, до отзыва в Nolt. Окно, сеанс, положение курсора, кнопка мыши "
         "или клавиша могут меняться в пределах этого типа действия и области.";
}

std::string privilegedWrap(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 24 * 3);
  int run = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) n = text.size() - i;
    out.append(text.substr(i, n));
    if (b == '\n' || b == ' ') {
      run = 0;
    } else if (++run == 24) {
      out += "\u200b";
      run = 0;
    }
    i += n;
  }
  return out;
}

bool execRuleValid(const executor::ExecRule& r) {
  return cleanID(r.ID) && r.Revision > 0 && cleanID(r.ExecutorID) && !r.Argv.empty() && oneOfStates(r.State);
}

bool systemPowerShellRuleValid(const executor::SystemPowerShellRule& r) {
  return !r.ID.empty() && !r.ExecutorID.empty() && r.Revision > 0 && r.Mode == "system-background" &&
         r.Request.Validate() && r.PayloadHash == executor::SystemPowerShellHash(r.Request) && oneOfStates(r.State);
}

bool privilegedRuleValid(const executor::PrivilegedRule& r) {
  const std::string_view k = r.ActionKind;
  return cleanID(r.ID) && cleanID(r.ExecutorID) && cleanID(r.BrokerID) && cleanID(r.OwnerGeneration) &&
         r.Revision > 0 && (k == "screen" || k == "windows" || k == "resume" || k == "click" || k == "key") &&
         (r.TargetDomain == "secure-desktop" || r.TargetDomain == "elevated-ui") && oneOfStates(r.State);
}

std::string ruleStateLabel(std::string_view state) {
  if (state == "active") return "Активно";
  if (state == "paused") return "Приостановлено";
  if (state == "revoked") return "Отозвано";
  return shown(state);
}

}  // namespace nolt::core
