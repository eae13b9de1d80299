// The records of the approval replies, the words of a request and the
// gateway's error texts.
#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <utility>

#include "base/text/utf8.h"
#include "core/executor/executor.h"
#include "remote/executor/executor_checks.h"

namespace nolt::core {

const JsonFields<ExecutorTarget>& ExecutorTarget::JsonFieldsOf() {
  static const JsonFields<ExecutorTarget> f = JsonFields<ExecutorTarget>()
      .Add("id", &ExecutorTarget::ID)
      .Add("name", &ExecutorTarget::Name)
      .Add("os", &ExecutorTarget::OS)
      .Add("connectionState", &ExecutorTarget::ConnectionState)
      .Add("accessEnabled", &ExecutorTarget::AccessEnabled);
  return f;
}

const JsonFields<ExecutorApprovalItem>& ExecutorApprovalItem::JsonFieldsOf() {
  static const JsonFields<ExecutorApprovalItem> f = JsonFields<ExecutorApprovalItem>()
      .Add("approval", &ExecutorApprovalItem::Approval)
      .Add("job", &ExecutorApprovalItem::Job)
      .Add("executor", &ExecutorApprovalItem::Executor)
      .Add("ruleHint", &ExecutorApprovalItem::RuleHint, kFieldOmitEmpty);
  return f;
}

const JsonFields<ExecutorApprovalView>& ExecutorApprovalView::JsonFieldsOf() {
  static const JsonFields<ExecutorApprovalView> f = JsonFields<ExecutorApprovalView>()
      .Add("systemPowerShellVersion", &ExecutorApprovalView::SystemPowerShellVersion)
      .Add("guiSessionsVersion", &ExecutorApprovalView::GUISessionsVersion)
      .Add("revision", &ExecutorApprovalView::Revision)
      .Add("snapshotAt", &ExecutorApprovalView::SnapshotAt)
      .Add("execRulesVersion", &ExecutorApprovalView::ExecRulesVersion)
      .Add("items", &ExecutorApprovalView::Items, kFieldOmitEmpty)
      .Add("nextCursor", &ExecutorApprovalView::NextCursor, kFieldOmitEmpty);
  return f;
}

std::string ExecutorApprovalKey(std::string_view server_id, std::string_view approval_id) {
  std::string k(server_id);
  k.push_back('\0');
  k.append(approval_id);
  return k;
}

std::string ExecutorApproval::Key() const { return ExecutorApprovalKey(ServerID, Approval.ID); }

bool ExecutorApproval::Exact() const {
  const executor::Operation& op = Job.Operation;
  if (op.Kind == executor::kKindSystemPowerShell &&
      (!executor::SystemPowerShellOperation(op) || SystemPowerShellVersion != executor::kSystemPowerShellVersion)) {
    return false;
  }
  return Job.ID == Approval.JobID && Job.ExecutorID == Approval.ExecutorID && Job.RequestHash == Approval.RequestHash &&
         executor::ActionHash(op) == Approval.RequestHash;
}

bool ExecutorApproval::AlwaysOffered() const {
  const executor::Operation& op = Job.Operation;
  if (op.Kind == executor::kKindSystemPowerShell) {
    return executor::SystemPowerShellOperation(op).has_value() &&
           SystemPowerShellVersion == executor::kSystemPowerShellVersion;
  }
  if (op.Kind != executor::kKindExec) return false;
  executor::Operation rest = op;
  rest.Argv.clear();
  rest.Cwd.clear();
  rest.TimeoutSeconds = 0;
  return !op.Argv.empty() && rest == executor::Operation{.Kind = op.Kind} &&
         ExecRulesVersion == executor::kExecRulesVersion;
}

bool ExecutorApproval::Waiting(int64_t now) const {
  return Approval.State == "pending" && Job.State == "awaiting_approval" && now < Approval.ExpiresAt;
}

namespace {

constexpr std::string_view kDot = " \u00B7 ";

std::string_view jobWord(std::string_view state, bool auto_run) {
  if (state == "succeeded") return "выполнено";
  if (state == "failed") return "ошибка выполнения";
  if (state == "cancelled") return auto_run ? "отменено" : "задание отменено";
  if (state == "unknown") return "результат неизвестен";
  return {};
}

}  // namespace

std::string ExecutorApproval::Outcome(int64_t now) const {
  const std::string& st = Approval.State;
  const std::string& job = Job.State;
  if (st == "auto_approved") {
    std::string out = "Запущено по постоянному разрешению" + std::string(kDot);
    if (std::string_view w = jobWord(job, true); !w.empty()) return out.append(w);
    if (job == "running") return out + "выполняется";
    if (job == "queued") return out + "в очереди";
    if (job == "dispatched") return out + "передано исполнителю";
    return out;
  }
  if (st == "approved" && NamesRule()) {
    if (std::string_view w = jobWord(job, false); !w.empty()) {
      return "Постоянное разрешение сохранено" + std::string(kDot) + std::string(w);
    }
    return "Постоянное разрешение сохранено. Команда отправлена на выполнение; результат появится отдельным статусом.";
  }
  if (st == "approved") {
    std::string_view w = jobWord(job, false);
    return "Разрешено один раз" + std::string(kDot) + std::string(w.empty() ? "выполняется" : w);
  }
  if (st == "rejected") return "Отклонено · команда не запускалась";
  if (st != "expired" && now < Approval.ExpiresAt) return "Запрос закрыт · команда не запускалась";
  const std::string& why = Approval.CloseReason;
  if (why == "cancelled") return "Задание отменено · команда не запускалась";
  if (why == "restarted") return "Агент перезапущен · команда не запускалась";
  if (why == "access_changed") return "Доступ изменён · команда не запускалась";
  return "Срок подтверждения истёк · команда не запускалась";
}

namespace {

// Characters that are written as escapes wherever they stand.
bool hiddenRune(char32_t r) {
  if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) return true;
  if ((r >= 0xFE00 && r <= 0xFE0F) || (r >= 0xE0100 && r <= 0xE01EF)) return true;
  if (r == 0x115F || r == 0x1160 || r == 0x3164 || r == 0xFFA0 || r == 0x2800) return true;
  // White_Space beyond the controls: U+0085, U+00A0, U+1680, U+2000..U+200A,
  // U+2028, U+2029, U+202F, U+205F, U+3000 (all also Zs, Zl or Zp but U+0085).
  if (r == 0x85) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CS:
      return true;
    default:
      return false;
  }
}

void appendEscape(std::string& out, char32_t r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(r));
  out += buf;
}

}  // namespace

ShownResult ShownText(std::string_view text, bool keep_breaks) {
  ShownResult res;
  res.text.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = DecodeRune(text.substr(i));
    const char32_t r = d.rune;
    if (r == kRuneError && d.size == 1) {
      appendEscape(res.text, kRuneError);
      res.changed = true;
      i += 1;
      continue;
    }
    const bool kept = keep_breaks && (r == '\t' || r == '\n' || (r == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    // A backslash before "u{" would read as one of our escapes.
    const bool fake = r == '\\' && text.substr(i + 1, 2) == "u{";
    if (!kept && r != ' ' && (fake || hiddenRune(r))) {
      appendEscape(res.text, r);
      res.changed = true;
    } else {
      res.text.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  return res;
}

std::string Shown(std::string_view text, bool keep_breaks) { return ShownText(text, keep_breaks).text; }

std::string ExecutorApprovalTitle(const ExecutorApproval& a) {
  const std::string& kind = a.Job.Operation.Kind;
  std::string_view label = "Действие";
  if (kind == executor::kKindExec) {
    label = "Команда";
  } else if (kind == executor::kKindKey || kind == executor::kKindType || kind == executor::kKindClick) {
    label = "Ввод";
  } else if (kind == executor::kKindWrite) {
    label = "Запись файла";
  } else if (kind == executor::kKindUpdate) {
    label = "Установка обновления";
  } else if (kind == executor::kKindSystemPowerShell) {
    label = "PowerShell от SYSTEM";
  }
  return std::string(label) + " на компьютере «" + Shown(a.Executor.Name, false) + "»";
}

namespace {

struct exitCodeOnly {
  std::optional<int64_t> ExitCode;
  static const JsonFields<exitCodeOnly>& JsonFieldsOf() {
    static const JsonFields<exitCodeOnly> f = JsonFields<exitCodeOnly>().Add("exitCode", &exitCodeOnly::ExitCode);
    return f;
  }
};

struct powerShellResultWire {
  std::optional<int64_t> ExitCode;
  std::optional<std::string> Stdout;
  std::optional<std::string> Stderr;
  std::optional<bool> Truncated;
  std::optional<bool> TimedOut;
  std::optional<bool> Cancelled;
  static const JsonFields<powerShellResultWire>& JsonFieldsOf() {
    static const JsonFields<powerShellResultWire> f = JsonFields<powerShellResultWire>()
        .Add("exitCode", &powerShellResultWire::ExitCode, kFieldRequired)
        .Add("stdout", &powerShellResultWire::Stdout, kFieldRequired)
        .Add("stderr", &powerShellResultWire::Stderr, kFieldRequired)
        .Add("truncated", &powerShellResultWire::Truncated, kFieldRequired)
        .Add("timedOut", &powerShellResultWire::TimedOut, kFieldRequired)
        .Add("cancelled", &powerShellResultWire::Cancelled, kFieldRequired);
    return f;
  }
};

}  // namespace

std::optional<int64_t> ExecResultCode(const executor::Job& job) {
  if (job.Result.empty()) return std::nullopt;
  exitCodeOnly v;
  if (!DecodeJson(job.Result.bytes(), v, kGoDecode)) return std::nullopt;
  return v.ExitCode;
}

std::string_view CutAtCharacter(std::string_view text, size_t max) { return CutBytes(text, max); }

std::optional<SystemPowerShellResult> ParseSystemPowerShellResult(std::string_view raw) {
  if (!ValidUtf8(raw)) return std::nullopt;
  powerShellResultWire w;
  if (!DecodeJson(raw, w, kGoDecode)) return std::nullopt;
  if (!w.ExitCode || !w.Stdout || !w.Stderr || !w.Truncated || !w.TimedOut || !w.Cancelled) return std::nullopt;
  for (const std::string* s : {&*w.Stdout, &*w.Stderr}) {
    if (s->size() > kMaxSystemPowerShellOutput || !ValidUtf8(*s)) return std::nullopt;
  }
  return SystemPowerShellResult{*w.ExitCode, std::move(*w.Stdout), std::move(*w.Stderr),
                                *w.Truncated, *w.TimedOut, *w.Cancelled};
}

namespace {

constexpr std::array<std::string_view, 28> kActions = {
    "list", "invite", "approve", "reject", "update", "revoke", "call",
    "scenarios/list", "scenarios/save", "scenarios/run", "scenarios/delete",
    "jobs/list", "jobs/get", "jobs/cancel",
    "approvals/list", "approvals/decide", "rules/update", "system-powershell/rules/update",
    "gui/list", "gui/decide",
    "privileged/list", "privileged/approvals/decide", "privileged/rules/list", "privileged/rules/update",
    "privileged/enrollment/get", "privileged/enrollment/offer", "privileged/enrollment/cancel",
    "privileged/enrollment/confirm",
};

struct codeText {
  std::string_view code;
  std::string_view text;
};

constexpr std::string_view kStaleText = "Запрос изменился или истёк. Обновите данные и подтвердите актуальную версию";
constexpr std::string_view kNameText = "Проверьте имя и псевдонимы: они должны однозначно определять исполнителя";
constexpr std::string_view kStoreFullText =
    "Хранилище основного агента заполнено. Удалите старые задания или разрешения";
constexpr std::string_view kSpsParamsText =
    "Параметры SYSTEM PowerShell изменились или некорректны. Проверьте полный скрипт и таймаут заново";
constexpr std::string_view kBrokerText =
    "Для SYSTEM нужен подключённый Windows-исполнитель с защищённой службой. Проверьте подключение службы";

constexpr codeText kCodes[] = {
    {"stale_job", kStaleText},
    {"stale_rule", kStaleText},
    {"stale_approval", kStaleText},
    {"stale_executor", kStaleText},
    {"stale_scenario", kStaleText},
    {"stale_pair_request", kStaleText},
    {"stale_privileged_rule", kStaleText},
    {"stale_privileged_approval", kStaleText},
    {"approval_job_unavailable", kStaleText},
    {"approval_mismatch_or_expired", kStaleText},
    {"executor_busy", "Исполнитель занят. Проверьте выполняющиеся задания"},
    {"job_not_found", "Исполнитель или задание не найдены. Обновите данные"},
    {"executor_not_found", "Исполнитель или задание не найдены. Обновите данные"},
    {"operation_denied", "Действие запрещено разрешениями выбранного исполнителя"},
    {"rules_require_nolt", "Постоянные разрешения меняются только в Nolt"},
    {"system_powershell_rules_require_nolt", "Постоянные разрешения меняются только в Nolt"},
    {"ambiguous_executor", kNameText},
    {"invalid_executor_name", kNameText},
    {"executor_name_conflict", kNameText},
    {"duplicate_executor_name", kNameText},
    {"executor_store_full", kStoreFullText},
    {"executor_storage_admission_limit", kStoreFullText},
    {"invalid_rule_decision", "Основной агент не поддерживает это действие. Обновите основной агент"},
    {"invalid_approval_decision", "Основной агент не поддерживает это действие. Обновите основной агент"},
    {"approval_requires_nolt", "Подтверждать запросы можно только в Nolt"},
    {"exec_rule_capacity_limit",
     "Достигнут предел постоянных разрешений. Отзовите ненужные в разделе «Постоянные разрешения»"},
    {"approve_always_unsupported", "Основной агент не поддерживает постоянное разрешение для этого действия"},
    {"executor_store_unavailable", "Хранилище основного агента недоступно. Обновите данные и проверьте результат"},
    {"owner_ui_approval_required", "Подключение подтверждается только в приложении владельца"},
    {"executor_offline_or_disabled", "Выбранный исполнитель недоступен или доступ выключен. Другая цель не выбрана"},
    {"stale_system_powershell_rule", "Разрешение SYSTEM изменилось. Обновите список"},
    {"system_powershell_unsupported", "Обновите основной агент для фонового PowerShell от SYSTEM"},
    {"broker_enrollment_code_mismatch", "Код не совпадает с кодом на экране ПК. Проверьте последние 4 символа"},
    {"system_powershell_rule_capacity",
     "Достигнут предел разрешений SYSTEM. Отзовите ненужные постоянные разрешения"},
    {"system_powershell_hash_mismatch", kSpsParamsText},
    {"system_powershell_hash_required", kSpsParamsText},
    {"invalid_system_powershell_request", kSpsParamsText},
    {"invalid_system_powershell_operation", kSpsParamsText},
    {"system_powershell_requires_explicit_aware_client", kSpsParamsText},
    {"broker_enrollment_offer_unavailable", "Запрос на подключение истёк или служба ещё не ответила. Начните заново"},
    {"invalid_system_powershell_rule_decision", "Основной агент не поддерживает изменение разрешения SYSTEM. Обновите его"},
    {"system_powershell_broker_binding_unavailable", kBrokerText},
    {"system_powershell_requires_enrolled_windows_broker", kBrokerText},
    {"system_powershell_protected_reenrollment_required_after_access_change",
     "Доступ изменился. Повторно подключите защищённую службу SYSTEM с правами администратора"},
};
static_assert(std::size(kCodes) == 44);

}  // namespace

bool ExecutorActionAllowed(std::string_view action) {
  for (std::string_view a : kActions) {
    if (a == action) return true;
  }
  return false;
}

std::string_view ExecutorErrorText(std::string_view code) {
  for (const codeText& c : kCodes) {
    if (c.code == code) return c.text;
  }
  return kExecNotConfirmed;
}

std::string ExecutorCallCode(const Error& err) {
  if (err.kind() != ErrorKind::kRpc) return {};
  const RpcErrorInfo* info = err.rpc();
  return info == nullptr ? std::string() : info->message;
}

bool ExecutorMethodMissing(const Error& err) {
  if (err.kind() != ErrorKind::kRpc) return false;
  const RpcErrorInfo* info = err.rpc();
  return info != nullptr && (IsUnknownMethod(err) || info->message == "unsupported_executor_method");
}

}  // namespace nolt::core
