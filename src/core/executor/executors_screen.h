// The executors screen's state and its one request loop, free of the
// interface: a request runs on a task of its own through the executor
// gateway and hands exactly one reply back through a one-slot queue; the
// frame takes it, checks that it still belongs to the screen's server,
// connection generation and request, and applies it. Everything here but the
// task is touched by the frame thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {

// The reply of "invite".
struct ExecutorInvite {
  std::string URL;
  int64_t ExpiresAt = 0;
  std::string ServerFingerprint;

  static const JsonFields<ExecutorInvite>& JsonFieldsOf();
};

// The result of a finished "screen" job.
struct ExecutorFrame {
  std::string SessionID;
  std::string FrameID;
  int64_t CapturedAt = 0;
  int64_t ExpiresAt = 0;
  std::string State;
  int64_t Width = 0;
  int64_t Height = 0;
  std::string Data;  // base64, standard alphabet
  std::string MIME;

  static const JsonFields<ExecutorFrame>& JsonFieldsOf();
};

// Named, available, captured at most 30 s before now and not expired.
bool executorFrameFresh(int64_t now, const ExecutorFrame& f);

// The result of one request, filled by its task.
struct ExecutorReply {
  std::string server;
  int64_t generation = 0;
  std::string action;
  executor::Snapshot snapshot;
  ExecutorInvite invite;
  executor::Job job;
  std::string expectedJob;
  std::optional<Error> err;
};

// The one open confirmation of the screen. A SYSTEM confirmation carries the
// privileged approval it decides.
struct ExecutorConfirmation {
  std::string title;
  std::string detail;
  std::string action;
  Json params = Json::object();
  int64_t expires = 0;  // Unix seconds
  std::optional<executor::PrivilegedApproval> privileged;
  bool detailsOpen = false;
  bool policySupported = false;  // the agent keeps permanent privileged rules
  std::string selected;          // the executor selected when it opened
  TimePoint deadline{};          // a privileged decision is possible until then
};

// The rule change of a server that is not shown.
struct ExecutorPolicyState {
  std::optional<Json> pending;
  std::string message;
};

// What the screen needs of the rest of the program.
struct ExecutorScreenLink {
  struct HostView {
    bool exists = false;
    bool online = false;
    int64_t generation = 0;
  };
  std::function<HostView(const std::string& server)> host;
  // The executor gateway: the raw result of "nolt/executors/" + action.
  std::function<Result<RawJson>(const std::string& server, int64_t generation, const std::string& action,
                                const Json& params)>
      call;
  // The selected dialogue's server and thread ids; empty when none.
  std::function<std::pair<std::string, std::string>()> selectedThread;
  // Width and height from a picture's header; none when it has none.
  std::function<std::optional<std::pair<int64_t, int64_t>>(const std::string& bytes)> imageSize;
  std::function<void()> invalidate;
  // Runs fn on a task of its own.
  std::function<void(std::function<void()>)> go;
  Clock* clock = nullptr;
};

inline constexpr std::string_view kExecutorsStale = "Данные устарели. Сначала обновите список";
inline constexpr std::string_view kExecutorsBadInvite = "Основной агент вернул недействительное приглашение";
inline constexpr std::string_view kExecutorsOtherJob = "Основной агент вернул другое задание";
inline constexpr std::string_view kExecutorsOldState = "Основной агент вернул устаревшее состояние";
inline constexpr std::string_view kExecutorsNoFrame = "Снимок экрана недоступен или устарел";
inline constexpr std::string_view kPolicySaving = "Сохраняем разрешение…";
inline constexpr std::string_view kPolicySavingSystem = "Сохраняем разрешение SYSTEM…";
inline constexpr std::string_view kPolicyUnconfirmed =
    "Результат не подтверждён. Обновите данные вручную и проверьте правило. Действие повторно не отправляется.";
inline constexpr std::string_view kPolicyGivenUp =
    "Результат прежнего действия не установлен. Показано актуальное состояние. Новое действие выполняется только по "
    "вашей команде.";
inline constexpr std::string_view kSystemRuleChanged = "Разрешение SYSTEM изменилось. Обновите список";
inline constexpr int64_t kMaxFrameData = 16'777'216;
inline constexpr int64_t kMaxFrameSide = 8192;
inline constexpr int64_t kMaxFramePixels = 32'000'000;

// The state of the executors screen. The zero record is the state at start.
struct ExecutorScreen {
  std::string server;    // local id of the server shown
  std::string selected;  // id of the selected executor
  std::string tab;       // "jobs" (also empty), "scenarios" or "access"
  std::string err;
  std::string editing;   // executor whose access form is open
  std::string taskKind;
  std::string screenJob;
  int64_t generation = 0;
  executor::Snapshot snapshot;
  // The revision a new snapshot may not fall below; reset when the
  // connection generation changes, since a restarted agent counts anew.
  int64_t revisionFloor = 0;
  std::map<std::string, executor::Job> jobResults;
  std::optional<TimePoint> received;
  bool stale = false;
  bool busy = false;
  bool pairing = false;
  bool newTask = false;
  bool scenarioForm = false;
  bool manualRefresh = false;
  std::shared_ptr<Chan<ExecutorReply>> result;
  ExecutorInvite invitation;
  std::optional<ExecutorConfirmation> confirmation;
  ExecutorFrame frame;
  std::string frameExecutor;
  std::optional<std::string> frameImage;  // the decoded picture bytes, within the limits
  std::string pendingOperationID;
  std::optional<TimePoint> lastPoll;
  int64_t editRevision = 0;
  std::optional<executor::Scenario> runScenario;
  std::string scenarioID;
  int64_t scenarioVersion = 0;
  executor::Operation scenarioOperation;
  // The rule change waiting for a snapshot that shows its effect: the params
  // as sent plus a marker key; at most one, never sent again.
  std::optional<Json> policyPending;
  std::string policyOwner;  // the server the pending change belongs to
  std::string policyMessage;
  std::map<std::string, ExecutorPolicyState> policyOwners;
  // The question key of the SYSTEM rule whose revocation waits for a second click.
  std::string systemRevokeAsk;
  std::map<std::string, bool> jobOpen;  // job cards with their details shown

  int64_t Now(const ExecutorScreenLink& link) const;
  // The server online at the screen's generation, no failed or refused reply
  // since, and the last snapshot accepted less than 60 s ago.
  bool Fresh(const ExecutorScreenLink& link) const;
  // Starts one request unless one is in flight or the link is not at the
  // screen's generation; actions other than "list" need fresh data.
  void Request(const ExecutorScreenLink& link, const std::string& action, Json params = Json::object());
  // Takes and applies at most one reply; never waits.
  void Poll(const ExecutorScreenLink& link);
  // The steps before a frame draws: the first server, reply intake,
  // generation checks, the automatic poll. first_server: the first stored
  // server's id, empty when none.
  void BeginFrame(const ExecutorScreenLink& link, const std::string& first_server);
  // Shows another server: the state starts over, marked stale.
  void SwitchServer(const ExecutorScreenLink& link, const std::string& id);
  // Drops what a change of connection makes unsafe to act on.
  void dropForLink();
  // Settles the pending rule change against the snapshot shown.
  void reconcilePolicy();
  // A confirmation that decides a privileged approval.
  bool systemConfirmation() const { return confirmation && confirmation->privileged.has_value(); }
};

// The Russian label of an agent's state word; other words unchanged.
std::string executorState(std::string_view state);
// "DD.MM HH:MM:SS" in local time; "неизвестно" for 0 or less.
std::string executorDate(int64_t unix_seconds);
// The display text of an operation.
std::string executorOperationText(const executor::Operation& op);

}  // namespace nolt::core
