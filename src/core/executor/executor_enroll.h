// Enrolment of an executor PC's protected service, with a request loop of
// its own (one request at a time, one-slot reply queue) beside the screen's,
// so that polling it never holds the screen's other requests. The frame
// thread owns the state; a request's task touches only its own copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/json/json_strict.h"
#include "core/executor/executors_screen.h"

namespace nolt::core {

// The agent's view of one executor's enrolment.
struct EnrollView {
  std::string ExecutorID;
  std::string OwnerKeyDigest;
  std::string State;  // "waiting", "code", "enrolled"; anything else: none
  int64_t ExpiresAt = 0;
  std::string CodePrefix;
  std::string BrokerID;
  std::string BrokerFingerprint;

  static const JsonFields<EnrollView>& JsonFieldsOf();
};

struct EnrollReply {
  std::string server;
  std::string executor;
  std::string action;  // "get", "offer", "cancel", "confirm"
  int64_t generation = 0;
  EnrollView view;
  std::optional<Error> err;
};

enum class EnrollPhase { kNone, kWaiting, kCode, kEnrolled, kExpired, kError };

// The host of the site the service installer is downloaded from, as the
// instructions name it: a build setting (NOLT_DOWNLOAD_HOST).
std::string_view BrokerDownloadHost();
inline constexpr std::string_view kEnrollOtherExecutor = "Основной агент вернул состояние другого исполнителя";
inline constexpr std::string_view kEnrollCopied = "Команда скопирована";
inline constexpr std::string_view kEnrollMismatch =
    "Подключение отменено. Переустановите службу на ПК и начните заново.";

struct EnrollState {
  std::string server;
  std::string executor;
  int64_t generation = 0;
  EnrollView view;
  bool loaded = false;
  bool busy = false;
  bool active = false;  // this desktop made an offer that has not ended
  std::optional<TimePoint> enrolledAt;
  std::string failure;
  std::string notice;
  bool details = false;
  std::optional<TimePoint> lastPoll;
  std::shared_ptr<Chan<EnrollReply>> result;
  bool made = false;  // set once the state belongs to a screen
  bool clearCode = false;  // the code field is to be emptied

  // Starts afresh when the screen's server, generation or the executor
  // changed; a reply in flight is taken and dropped later.
  // Returns whether it started afresh.
  bool Reset(const std::string& server, int64_t generation, const std::string& executor);
  // Sends "privileged/enrollment/" + action unless one is in flight or the
  // server is not online at the state's generation.
  void Request(const ExecutorScreenLink& link, const std::string& action, Json params);
  // Takes at most one reply without waiting and applies it.
  void Poll(const ExecutorScreenLink& link);
  void Apply(TimePoint now, const EnrollReply& r);
  EnrollPhase Phase(int64_t now) const;
  // Sends "get" when the interval of the phase has passed; returns when the
  // next poll is due.
  TimePoint PollDue(const ExecutorScreenLink& link);
};

// The code's last four characters: trimmed, upper-cased, exactly four of
// 0-9 and A-Z.
std::optional<std::string> enrollSuffix(std::string_view text);
std::optional<Json> enrollConfirmParams(const std::string& executor, std::string_view text);
// "сегодня в HH:MM", else "DD.MM.YYYY HH:MM" (local time).
std::string enrollDate(TimePoint when, TimePoint now);
// The owner digest the installer may take: 64 lowercase hexadecimal digits.
bool enrollDigestValid(std::string_view digest);
// The command that installs the service for the owner; empty when the
// digest is not of the fixed form, so that nothing else reaches the
// installer's command line.
std::string enrollInstallCommand(std::string_view digest);

}  // namespace nolt::core
