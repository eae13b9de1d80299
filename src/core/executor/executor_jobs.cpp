#include "core/executor/executor_jobs.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/json/json.h"
#include "base/json/json_strict.h"
#include "base/text/strings.h"
#include "core/executor/executor.h"
#include "platform/local_time.h"

namespace nolt::core {

namespace {

constexpr std::string_view kDot = " · ";

// Whether s holds a letter of the Cyrillic script.
bool hasCyrillic(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0xC0) continue;
    uint32_t cp = 0;
    size_t n = 0;
    if ((b >> 5) == 6) cp = b & 0x1F, n = 1;
    else if ((b >> 4) == 14) cp = b & 0x0F, n = 2;
    else continue;
    if (i + n >= s.size()) continue;
    bool ok = true;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) continue;
    if ((cp >= 0x0400 && cp <= 0x0481) || (cp >= 0x048A && cp <= 0x052F) || (cp >= 0x1C80 && cp <= 0x1C88) ||
        (cp >= 0xA640 && cp <= 0xA66E) || (cp >= 0xA680 && cp <= 0xA69D)) {
      return true;
    }
  }
  return false;
}

std::string withValue(std::string title, std::string_view value) {
  const std::string v(TrimSpace(value));
  if (!v.empty()) title += std::string(kDot) + Shown(v, false);
  return title;
}

// The longest prefix of at most n bytes that ends at a character boundary.
std::string_view cutAtBoundary(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

const JsonFields<ExecutorUpdateOffer>& ExecutorUpdateOffer::JsonFieldsOf() {
  static const JsonFields<ExecutorUpdateOffer> f = JsonFields<ExecutorUpdateOffer>()
      .Add("envelope", &ExecutorUpdateOffer::Envelope)
      .Add("actionHash", &ExecutorUpdateOffer::ActionHash)
      .Add("publisherSignature", &ExecutorUpdateOffer::PublisherSignature);
  return f;
}

std::string executorProgram(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return "/";
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string executorCommandLine(const std::vector<std::string>& argv, bool programOnly) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = programOnly && i == 0 ? executorProgram(argv[i]) : argv[i];
    if (a.empty() || a.find(' ') != std::string::npos || a.find('\t') != std::string::npos) a = "\"" + a + "\"";
    if (i > 0) out += ' ';
    out += a;
  }
  return out;
}

std::string executorJobTitle(const executor::Operation& op) {
  const std::string& k = op.Kind;
  if (k.empty()) return "Действие";
  if (k == "key") return withValue("Нажатие клавиши", op.Key);
  if (k == "read") return withValue("Чтение файла", op.Path);
  if (k == "type") return "Ввод текста";
  if (k == "exec") return withValue("Команда", executorCommandLine(op.Argv, true));
  if (k == "info") return "Сведения о компьютере";
  if (k == "click") return "Нажатие мыши";
  if (k == "write") return withValue("Запись файла", op.Path);
  if (k == "resume") return "Возобновление управления экраном";
  if (k == "screen") return "Снимок экрана";
  if (k == "update") return "Установка обновления исполнителя";
  if (k == "network") return withValue("Проверка сети", op.Resource);
  if (k == "update-check") return "Проверка обновления исполнителя";
  return "Действие" + std::string(kDot) + Shown(k, false);
}

std::string executorJobCause(const executor::Job& job) {
  const std::string e(TrimSpace(job.Error));
  const bool cancelled = job.State == "cancelled";
  if (e.empty()) return cancelled ? "Остановлено владельцем" : "";
  struct Row {
    std::string_view code;
    bool whole;
    std::string_view cause;
  };
  static constexpr Row rows[] = {
      {"approval_expired", true, "Срок подтверждения истёк"},
      {"grant_expired_or_denied", true, "Разрешение истекло или отклонено"},
      {"operation failed", true, ""},
      {"owner_restarted", true, "Основной агент перезапускался"},
      {"completion_not_reported", true, "Исполнитель не подтвердил завершение"},
      {"completion_not_authenticated", true, "Исполнитель не подтвердил завершение"},
      {"cancellation_requested", false, "Остановлено по запросу; часть действий могла выполниться"},
      {"operation interrupted", false, "Прервано; часть действий могла выполниться"},
      {"executor restarted", false, "Исполнитель перезапускался; результат неизвестен"},
      {"screen_unavailable: local indicator and emergency shortcut required", true,
       "Экран недоступен: на ПК нужны индикатор управления и сочетание клавиш экстренной остановки"},
      {"screen_unavailable", false, "Экран недоступен"},
      {"screen_paused", false, "Пауза: на компьютере используются клавиатура или мышь"},
      {"screen_stale", false, "Экран изменился; нужен новый снимок"},
      {"desktop_adapter_unsupported", false, "Управление экраном на этом компьютере не поддерживается"},
      {"privileged_authority_expired", true, "Срок привилегированного разрешения истёк"},
      {"revoked", true, "Доступ к компьютеру отозван"},
      {"device_revoked", true, "Доступ к компьютеру отозван"},
      {"rejected", true, "Привязка компьютера отклонена"},
      {"repaired", true, "Компьютер привязан заново"},
      {"policy_changed", true, "Права исполнителя изменились"},
      {"broker_restarted", true, "Служба управления на компьютере перезапускалась"},
      {"broker_unavailable", true, "Служба управления на компьютере недоступна"},
      {"broker_reenrolled", true, "Служба управления на компьютере зарегистрирована заново"},
  };
  for (const Row& r : rows) {
    if (r.whole ? e != r.code : !e.starts_with(r.code)) continue;
    if (r.code == "operation failed") {
      if (job.Operation.Kind == "network" && !job.Operation.Resource.empty()) {
        return "Не удалось подключиться к " + Shown(job.Operation.Resource, false);
      }
      return "Не удалось выполнить";
    }
    return std::string(r.cause);
  }
  if (hasCyrillic(e)) return Shown(e, false);
  return cancelled ? "Остановлено" : "Не удалось выполнить";
}

std::string executorJobReason(const executor::Job& job) {
  const std::string cause = executorJobCause(job);
  if (job.State != "unknown") return cause;
  std::string out = "Проверьте результат на компьютере до нового запуска";
  if (!cause.empty() && cause != "Не удалось выполнить" && cause != "Остановлено") out += std::string(kDot) + cause;
  return out;
}

std::pair<ExecutorUpdateOffer, bool> executorVerifiedUpdate(const executor::Job& job) {
  ExecutorUpdateOffer offer;
  if (job.Result.empty() || !DecodeJson(job.Result.bytes(), offer, kGoDecode)) return {ExecutorUpdateOffer{}, false};
  const bool verified = job.Operation.Kind == "update-check" && job.State == "succeeded" && !offer.Envelope.IsNull() &&
                        offer.PublisherSignature == "verified" && offer.ActionHash.size() == 64;
  return {std::move(offer), verified};
}

std::string executorJobOutcome(const executor::Job& job) {
  if (job.State != "succeeded") return "";
  const std::string& k = job.Operation.Kind;
  if (k == "info") return "сведения получены";
  if (k == "screen") return "снимок получен";
  if (k == "network") return "доступен";
  if (k == "update-check") {
    // The agent's report, not a check made here.
    return executorVerifiedUpdate(job).second ? "найдено обновление; подпись издателя проверена, по сообщению основного агента"
                                              : "откройте результат, чтобы узнать о наличии обновления";
  }
  return "";
}

std::string executorJobTime(int64_t createdAt, TimePoint now) {
  if (createdAt <= 0) return "";
  const time_t t = time_t(createdAt);
  const time_t n = time_t(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const std::tm at = platform::LocalTime(t);
  const std::tm today = platform::LocalTime(n);
  char buf[32];
  const bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
  std::strftime(buf, sizeof buf, sameDay ? "%H:%M" : "%d.%m %H:%M", &at);
  return buf;
}

std::string executorJobResult(const RawJson& result) {
  if (result.empty()) return "";
  auto parsed = ParseJson(result.bytes());
  if (!parsed) return "";
  const std::string text = DumpJson(*parsed, {.indent = 2, .sort_keys = true, .max_bytes = kMaxJobResultBytes});
  if (text.size() <= kMaxJobResultBytes) return text;
  return std::string(cutAtBoundary(text, kMaxJobResultBytes)) + "\n… результат сокращён";
}

}  // namespace nolt::core
