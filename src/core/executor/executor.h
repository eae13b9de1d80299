// Executor requests in dialogues: the approval record the core keeps per
// server, the replies it is filled from, the user's texts of a request, and
// the gateway's error texts. Everything here is pure; the core operations
// that use it are in core.h.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json_strict.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {

// Summary of the executor PC an approval concerns.
struct ExecutorTarget {
  std::string ID;
  std::string Name;
  std::string OS;
  std::string ConnectionState;
  bool AccessEnabled = false;

  friend bool operator==(const ExecutorTarget&, const ExecutorTarget&) = default;
  static const JsonFields<ExecutorTarget>& JsonFieldsOf();
};

// One item of an approval list reply.
struct ExecutorApprovalItem {
  executor::Approval Approval;
  executor::Job Job;
  ExecutorTarget Executor;
  std::optional<executor::ExecRuleDifference> RuleHint;

  static const JsonFields<ExecutorApprovalItem>& JsonFieldsOf();
};

// The reply of the pending list, of a decision and of a history page. Items
// absent (or null) is not the same as an empty list: only a list is applied.
struct ExecutorApprovalView {
  int64_t SystemPowerShellVersion = 0;
  int64_t GUISessionsVersion = 0;
  int64_t Revision = 0;
  int64_t SnapshotAt = 0;
  int64_t ExecRulesVersion = 0;
  std::optional<std::vector<ExecutorApprovalItem>> Items;
  std::string NextCursor;  // history pages only; empty on the last

  static const JsonFields<ExecutorApprovalView>& JsonFieldsOf();
};

// One approval as the desktop keeps it.
struct ExecutorApproval {
  std::string ServerID;
  int64_t Generation = 0;  // connection generation the reply came on
  executor::Approval Approval;
  executor::Job Job;
  ExecutorTarget Executor;
  int64_t SnapshotAt = 0;
  TimePoint ReceivedAt{};
  std::optional<executor::ExecRuleDifference> RuleHint;
  int64_t ExecRulesVersion = 0;
  int64_t SystemPowerShellVersion = 0;

  // Server identifier, NUL, approval identifier.
  std::string Key() const;
  // Bound to exactly the job it is shown with (ids, request hash, the
  // operation's digest; a valid SYSTEM PowerShell request of version 1).
  bool Exact() const;
  // Whether "approve always" may be offered: a plain command with argv only
  // (folder and time limit allowed) at rules version 1, or a valid SYSTEM
  // PowerShell request at version 1.
  bool AlwaysOffered() const;
  // Approval "pending", job "awaiting_approval", now (Unix s) before expiry.
  bool Waiting(int64_t now) const;
  // Names an exec rule or a SYSTEM PowerShell rule.
  bool NamesRule() const { return !Approval.ExecRuleID.empty() || !Approval.SystemPowerShellRuleID.empty(); }
  // The closing line of a card that no longer waits.
  std::string Outcome(int64_t now) const;
};

// The record of one reply item: the server, the generation it came on, the
// reply's versions and snapshot time; the job's executor name when the
// executor has none.
ExecutorApproval ExecutorApprovalFrom(const std::string& server_id, int64_t generation,
                                      const ExecutorApprovalView& view, ExecutorApprovalItem item, TimePoint now);

// The approval key of a server and an approval identifier.
std::string ExecutorApprovalKey(std::string_view server_id, std::string_view approval_id);

struct ShownResult {
  std::string text;
  bool changed = false;  // some character was escaped
};

// Text from an agent or an executor PC made safe to show: invisible, control,
// layout and bidirectional characters, and invalid bytes, are written as
// "\u{XXXX}". A backslash that would start such an escape is written as
// "\u{005C}", so an escape in the text cannot pass for one made here. With
// keep_breaks, TAB, LF and CR LF stay.
ShownResult ShownText(std::string_view text, bool keep_breaks);
// ShownText without its flag.
std::string Shown(std::string_view text, bool keep_breaks);

// "<label> на компьютере «<shown name>»", the label by operation kind.
std::string ExecutorApprovalTitle(const ExecutorApproval& a);
// The exit code in a finished job's result, when present and not null.
std::optional<int64_t> ExecResultCode(const executor::Job& job);
// At most max bytes of text, cut at a character boundary.
std::string_view CutAtCharacter(std::string_view text, size_t max);

// The executor gateway's fixed action list.
bool ExecutorActionAllowed(std::string_view action);
// The user's text for an agent error code; the default for unknown codes.
std::string_view ExecutorErrorText(std::string_view code);
// The agent's error code of a gateway failure that was an error reply
// ("method_not_found" for -32601); empty for every other failure.
std::string ExecutorCallCode(const Error& err);
// Whether the agent lacks an executor method: an unknown method (-32601, or
// Codex's -32600 "unknown variant") or "unsupported_executor_method".
bool ExecutorMethodMissing(const Error& err);

// A failed "approve always": Unknown when the desktop did not learn whether
// the agent saved the rule and ran the command.
struct ExecutorDecisionError {
  std::string Text;
  bool Unknown = false;
};
using DecisionStatus = std::expected<void, ExecutorDecisionError>;

// The six members of a SYSTEM PowerShell result, all required.
struct SystemPowerShellResult {
  int64_t ExitCode = 0;
  std::string Stdout;
  std::string Stderr;
  bool Truncated = false;
  bool TimedOut = false;
  bool Cancelled = false;

  friend bool operator==(const SystemPowerShellResult&, const SystemPowerShellResult&) = default;
};
// Checks and reads a job's raw result: valid UTF-8, all six members present
// and not null, stdout and stderr valid UTF-8 of at most 64 KiB each.
std::optional<SystemPowerShellResult> ParseSystemPowerShellResult(std::string_view raw);

// Load state of one dialogue's executor history.
struct executorHistoryState {
  uint64_t serial = 0;  // tells a replaced state from its successor
  int64_t generation = 0;
  bool loading = false;
  bool dirty = false;
  bool unsupported = false;
  std::set<std::string> keys;  // approval keys this history listed
};

// A desktop control session as the desktop holds it: the agent's record, the
// executor listed with it, and the desktop's marks. Stored records are never
// changed in place; a change stores a new record under the same key.
struct GUISession {
  std::string ServerID;
  int64_t HostGeneration = 0;  // connection generation the record was built on
  executor::GUISession Session;
  executor::Executor Executor;  // empty when the reply listed no such executor
  std::string Busy;             // decision in flight: "approve", "reject" or "revoke"
  bool Unknown = false;         // the agent's state is not confirmed
  std::string Error;            // last failed load or decision

  // Server identifier, NUL, session identifier.
  std::string Key() const;
  // "pending" and now (Unix s) strictly before expiresAt; never without one.
  bool Pending(int64_t now) const;
  // The executor is the session's, at its generation, online, approved, with
  // access and the GUI permission on.
  bool ExecutorReady() const;
  // "Управление компьютером «<shown name>»".
  std::string Title() const;
  // The status text of the session's state.
  std::string Outcome(int64_t now) const;
};

// "rejected", "revoked" and "closed": a session never leaves them.
bool guiTerminal(std::string_view state);
// One of the five states the store keeps.
bool guiKnownState(std::string_view state);

// The reply of "nolt/executors/gui/list" and of "gui/decide".
struct GUISessionSnapshot {
  int64_t GUISessionsVersion = 0;
  std::vector<executor::GUISession> GUISessions;
  std::vector<executor::Executor> Executors;
  int64_t SnapshotAt = 0;

  static const JsonFields<GUISessionSnapshot>& JsonFieldsOf();
};

inline constexpr std::string_view kGUIStateChanged = "Состояние изменилось. Проверьте сеанс снова";
inline constexpr std::string_view kGUILinkChanged = "Подключение изменилось. Проверьте состояние снова";
inline constexpr std::string_view kGUINotConfirmed = "Решение не подтверждено. Проверьте состояние снова";
inline constexpr std::string_view kGUILoadFailed = "Не удалось проверить состояние сеанса";

// Texts and limits.
inline constexpr std::string_view kExecUnsupportedAction = "неподдерживаемое действие исполнителя";
inline constexpr std::string_view kExecNoLink = "Нет связи с основным агентом. Обновите данные";
inline constexpr std::string_view kExecLinkChanged =
    "Подключение изменилось. Обновите данные и проверьте результат; не повторяйте действие автоматически";
inline constexpr std::string_view kExecUpdateAgent = "Обновите основной агент для работы с исполнителями";
inline constexpr std::string_view kExecNotConfirmed =
    "Основной агент не подтвердил действие. Обновите данные и проверьте результат";
inline constexpr std::string_view kExecBadReply = "Некорректный ответ основного агента. Обновите данные";
inline constexpr std::string_view kExecHistoryError =
    "Не удалось загрузить историю команд. Повторим после восстановления связи.";
inline constexpr size_t kMaxSystemPowerShellOutput = 65536;
inline constexpr size_t kHistoryPageLimit = 100;
inline constexpr size_t kMaxHistoryItems = 10000;

}  // namespace nolt::core
