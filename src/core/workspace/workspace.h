// The Codex workspace of a dialogue: the agent-mutation flags and the other
// marks whose outcome on the server can stay open, token usage, compaction,
// the chosen service tier and the subagents seen in the dialogue. The saved
// half of a state (its snapshot) lives in the state document under
// "codexWorkspace"; before a call whose outcome can stay open the journal
// writes it at once.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "core/integrations/integrations_catalog.h"

namespace nolt::core {

// The Codex app-server calls of the workspace wait this long.
inline constexpr Duration kWorkspaceRequestTimeout = std::chrono::seconds(30);
// The agent's own workspace methods (git, worktrees, task queue) wait this long.
inline constexpr Duration kWorkspaceAgentTimeout = std::chrono::seconds(90);
// Subagents one collaboration item updates, and that a dialogue keeps.
inline constexpr size_t kMaxWorkspaceAgents = 256;
// The largest token count taken from the server (2^53 - 1).
inline constexpr int64_t kMaxWorkspaceCount = 9007199254740991;
// Turns of one child dialogue page.
inline constexpr int kWorkspaceChildPage = 30;

// Texts of the workspace requests.
inline constexpr std::string_view kWorkspaceOffline = "Нет связи с сервером";
inline constexpr std::string_view kWorkspaceLinkChanged = "Подключение изменилось. Обновите данные";
inline constexpr std::string_view kWorkspaceUnsupported = "Эта функция недоступна на сервере. Обновите Codex или агент";
inline constexpr std::string_view kWorkspaceRefused = "Сервер отклонил запрос. Проверьте доступ и настройки";
inline constexpr std::string_view kWorkspaceUnknown =
    "Результат неизвестен. Проверьте соединение и состояние перед повтором";
inline constexpr std::string_view kWorkspaceIncomplete = "Сервер вернул неполные данные";
inline constexpr std::string_view kWorkspaceBusyAck = "дождитесь завершения текущего действия";

// Texts of the gateway to the agent's workspace methods.
inline constexpr std::string_view kGatewayUnsupportedAction = "неподдерживаемое действие рабочей области";
inline constexpr std::string_view kGatewayPrepareFailed = "не удалось подготовить действие";
inline constexpr std::string_view kGatewayBadParams = "неверные параметры";
inline constexpr std::string_view kGatewayConfirmFirst = "сначала подтвердите действие";
inline constexpr std::string_view kGatewayCheckPrevious = "Проверьте результат предыдущего действия";
inline constexpr std::string_view kGatewayLinkChanged = "Подключение изменилось. Проверьте результат действия";
inline constexpr std::string_view kGatewayUpdateAgent = "Для этой функции обновите агент Nolt";
inline constexpr std::string_view kGatewayNotConfirmed =
    "Действие не подтверждено. Обновите данные и проверьте его результат";
inline constexpr std::string_view kGatewayBadResult = "Сервер не подтвердил результат";
inline constexpr std::string_view kGatewayBadBranch = "Недопустимое имя ветки: без «-» в начале и без пробелов";
inline constexpr std::string_view kGatewayBadCommit = "Недопустимый коммит: без «-» в начале и без пробелов";
inline constexpr std::string_view kGatewayBadRemote =
    "Недопустимое имя удалённого репозитория: без «-» в начале и без пробелов";
inline constexpr std::string_view kGatewayResultNotSaved = "Не удалось сохранить результат. Проверьте состояние действия";

// Texts of compaction and the service tier.
inline constexpr std::string_view kCompactArchived = "сначала верните диалог из архива";
inline constexpr std::string_view kCompactAnswering = "дождитесь завершения ответа";
inline constexpr std::string_view kCompactPendingText = "сжатие уже отправлено; дождитесь результата";
inline constexpr std::string_view kCompactLinkNotSent = "подключение изменилось; сжатие не отправлено";
inline constexpr std::string_view kCompactArchivedNotSent = "диалог в архиве; сжатие не отправлено";
inline constexpr std::string_view kCompactAnsweringNotSent = "дождитесь завершения ответа; сжатие не отправлено";
inline constexpr std::string_view kCompactDialogueNotSent = "диалог или проект изменился; сжатие не отправлено";
inline constexpr std::string_view kCompactStateChanged = "состояние сжатия изменилось; запрос не отправлен";
inline constexpr std::string_view kCompactLinkChanged = "Подключение изменилось. Проверьте результат сжатия";
inline constexpr std::string_view kCompactNotOpen = "незавершённого сжатия нет";
inline constexpr std::string_view kTierMissing = "выбранный режим отсутствует в каталоге модели";

// Texts of the child dialogue pages.
inline constexpr std::string_view kChildUnknown = "подзадача отсутствует в загруженной истории";
inline constexpr std::string_view kChildOtherThread = "сервер вернул другой дочерний диалог";
inline constexpr std::string_view kChildOtherParent = "дочерний диалог принадлежит другой задаче";
inline constexpr std::string_view kChildIncomplete = "сервер вернул неполную историю подзадачи";
inline constexpr std::string_view kChildLinkChanged = "подключение изменилось; откройте подзадачу заново";

// The replies of the agent that prove a workspace request was refused and
// changed nothing.
inline constexpr std::string_view kWorkspaceRefusalCodes[] = {
    "thread_busy",         "device_revoked",       "revision_conflict",      "workspace_changed",
    "invalid_operation_id", "invalid_task_request", "task_revision_changed", "task_revision_conflict",
    "invalid_workspace_request"};

// A failed workspace request: the text shown, and what the failure says
// about the server.
struct WorkspaceFailure {
  std::string Message;
  bool Unsupported = false;  // the server lacks the method
  bool Uncertain = false;    // a state-changing request may have taken effect
};

// The error of a workspace operation: a WorkspaceFailure or a plain error.
class WorkspaceError {
 public:
  WorkspaceError(Error plain) : plain_(std::move(plain)) {}  // NOLINT: implicit on purpose
  WorkspaceError(WorkspaceFailure f) : failure_(std::move(f)) {}  // NOLINT
  std::string Message() const { return failure_ ? failure_->Message : plain_.Message(); }
  // The failure, or null for a plain error.
  const WorkspaceFailure* failure() const { return failure_ ? &*failure_ : nullptr; }
  bool Uncertain() const { return failure_ && failure_->Uncertain; }
  bool Unsupported() const { return failure_ && failure_->Unsupported; }
  // A plain error of the same text (for callers that speak Error).
  Error error() const { return failure_ ? Error::New(failure_->Message) : plain_; }

 private:
  Error plain_;
  std::optional<WorkspaceFailure> failure_;
};

template <class T>
using WorkspaceResult = std::expected<T, WorkspaceError>;
using WorkspaceStatus = WorkspaceResult<void>;

inline std::unexpected<WorkspaceError> FailWorkspace(WorkspaceError e) {
  return std::unexpected<WorkspaceError>(std::move(e));
}

// The outcome of a gateway call: the accepted result, and the error. When
// only the journal write after a settled mutation failed, both are set and
// the call counts as failed.
struct WorkspaceCall {
  Json Result;  // null unless accepted
  std::optional<WorkspaceError> Err;
  bool ok() const { return !Err.has_value(); }
};

// The saved half of a workspace state.
struct WorkspaceSnapshot {
  bool AgentMutationPending = false;
  bool CompactPending = false;
  std::map<std::string, bool> UncertainIntegrations;
  std::map<std::string, std::string> IntegrationAttempts;
  std::map<std::string, std::string> IntegrationDesired;

  // The document form: false and empty members left out.
  Json ToJson() const;
  // Reads the document form loosely: members of the wrong type are dropped.
  static WorkspaceSnapshot FromJson(const Json& v);
};

// One token-usage report of a dialogue.
struct WorkspaceUsage {
  std::string TurnID;
  std::map<std::string, int64_t> Last;   // counters of the last model request
  std::map<std::string, int64_t> Total;  // counters summed over the dialogue
  std::optional<int64_t> Window;         // the model's context window in tokens
  TimePoint ObservedAt{};

  // The share of the window the last request used, at most 1; none without
  // a positive window or an input count.
  std::optional<double> ContextFraction() const;
};

// One subagent of a dialogue.
struct WorkspaceAgent {
  std::string ID;
  std::string Path;
  std::string Nickname;
  std::string Role;
  std::string Status = "unknown";
  std::string Prompt;
  std::string Message;
  std::string Model;
  std::string Effort;
};

// One service tier a model offers.
struct WorkspaceTier {
  std::string ID;
  std::string Name;
  std::string Description;
};

// One page of a child dialogue, oldest turn first.
struct WorkspaceChildHistory {
  Json Thread = Json::object();  // without its turns
  std::vector<Json> Turns;
  std::string Cursor;  // of the next older page; empty when none
};

// The workspace model of one Codex dialogue: its integration part (the
// connection generation, catalogs, logins and integration marks) and the
// rest. Guarded by Core::Mu.
struct CodexWorkspaceState : WorkspaceIntegrations {
  int64_t TaskRevision = 0;
  bool AgentMutationPending = false;
  bool AgentMutationAcknowledging = false;
  bool AgentMutationInFlight = false;
  std::optional<WorkspaceUsage> Usage;
  bool UsageStale = false;
  std::string CompactPhase = "idle";
  std::string CompactError;
  int64_t CompactRevision = 0;
  std::map<std::string, WorkspaceAgent> Agents;
  std::string SelectedTier;
  std::string TierModel;

  // A new state restored from a saved snapshot.
  static CodexWorkspaceState Restored(const WorkspaceSnapshot& saved);
  WorkspaceSnapshot Snapshot() const;
  // Brings the state to a connection generation: usage goes stale, a
  // compaction under way turns uncertain, pending logins unknown, catalogs
  // stale with their loads dropped.
  void ConnectionChanged(int64_t generation);
  // One item of the dialogue (live or replayed).
  void ObserveItem(const Json& item, bool completed);
  // The subagents rebuilt from a loaded history's turns.
  void CollectAgents(const std::vector<Json>& turns);
  // A compaction is requested, accepted or of unknown outcome.
  bool CompactBusy() const;
  // A compaction item or "thread/compacted" was seen.
  void CompactObserved(bool completed);
};

// A non-negative whole count up to 2^53 - 1 (integer or whole float).
std::optional<int64_t> workspaceCount(const Json& v);
// The report of a "thread/tokenUsage/updated"; none without a counter.
std::optional<WorkspaceUsage> ParseWorkspaceUsage(const Json& params, TimePoint now);
// The tiers of a model entry of the model list, first of each identifier.
std::vector<WorkspaceTier> ParseWorkspaceTiers(const Json& model);

// Whether a method of the agent's workspace families is a read.
bool workspaceRead(std::string_view method);
// Whether the result has the shape the method promises.
bool workspaceAgentResultValid(std::string_view method, const Json* result);
// A branch, base commit or remote name that cannot pass for an option of
// git: not empty, no leading "-", no blank or control character.
bool WorkspaceNameValid(std::string_view name);
// Why the names of a call are refused before it is sent (the branch and base
// commit of "nolt/worktrees/create", the branch and remote of
// "nolt/git/push", each when given and not empty); empty when they pass.
std::string_view WorkspaceNamesProblem(std::string_view method, const Json& params);
// A fresh operation identifier for an agent mutation.
std::string WorkspaceOperationID();

}  // namespace nolt::core
