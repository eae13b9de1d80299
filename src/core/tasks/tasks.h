// Codex tasks of a dialogue: the goal, the plans of its turns, the skills
// chosen for its next message, and the attempt marks of its forks and
// reviews. The persisted half of a dialogue's record lives in the state
// document under "codexTasks"; the journal writes it at once where an
// outcome on the server can stay open.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "core/core_model.h"

namespace nolt::core {

// Plans kept per dialogue; past it the oldest goes.
inline constexpr size_t kMaxTaskPlans = 64;
// What is kept of one plan (only what the panel shows): its first steps,
// each text cut to its length.
inline constexpr size_t kMaxPlanSteps = 64;
inline constexpr size_t kMaxPlanStepBytes = 512;
inline constexpr size_t kMaxPlanExplanationBytes = 2048;
// A plan of a longer turn id is not kept.
inline constexpr size_t kMaxPlanTurnIDBytes = 256;
// The goal's objective is cut to this length when kept.
inline constexpr size_t kMaxGoalObjectiveBytes = 16 * 1024;
// The largest token budget (2^53 - 1).
inline constexpr int64_t kMaxTaskBudget = 9007199254740991;

// Texts of the task operations.
inline constexpr std::string_view kTaskLinkChanged = "связь изменилась; проверьте список диалогов";
inline constexpr std::string_view kTaskBusy = "дождитесь ответа сервера";
inline constexpr std::string_view kTaskArchived = "сначала верните диалог из архива";
inline constexpr std::string_view kTaskOutcomeUnknown =
    "результат создания неизвестен; проверьте список диалогов перед повтором";
inline constexpr std::string_view kTaskLinkChangedRetry = "связь изменилась; проверьте список диалогов перед повтором";
inline constexpr std::string_view kGoalIncomplete = "сервер вернул неполные данные цели";
inline constexpr std::string_view kGoalUsageIncomplete = "сервер вернул неполные данные расхода цели";
inline constexpr std::string_view kGoalBadUsage = "неверный расход цели";
inline constexpr std::string_view kGoalBadBudget = "неверный бюджет цели";
inline constexpr std::string_view kGoalNoData = "сервер не вернул данные цели";
inline constexpr std::string_view kGoalDescribe = "опишите цель";
inline constexpr std::string_view kGoalBudgetInvalid = "неверный бюджет токенов";
inline constexpr std::string_view kGoalBudgetText = "введите положительное целое число токенов";
inline constexpr std::string_view kGoalNotSent = "диалог или подключение изменилось; цель не отправлена";
inline constexpr std::string_view kGoalChangedLink = "связь изменилась; обновите цель, чтобы проверить результат";
inline constexpr std::string_view kSkillsIncomplete = "сервер вернул неполный каталог навыков";
inline constexpr std::string_view kSkillsLinkChanged = "подключение изменилось; откройте каталог заново";
inline constexpr std::string_view kSkillsLocked = "дождитесь подтверждения отправки";
inline constexpr std::string_view kSkillsNoDialogue = "диалог не найден";
inline constexpr std::string_view kSkillGone = "выбранный навык больше недоступен; обновите выбор навыков";
inline constexpr std::string_view kForkNameRequired = "введите название нового диалога";
inline constexpr std::string_view kForkPickTurn = "выберите завершённый шаг";
inline constexpr std::string_view kForkNotConfirmed = "сервер не подтвердил создание нового диалога";
inline constexpr std::string_view kForkOpenCreated = "связь изменилась; откройте созданный диалог";
inline constexpr std::string_view kForkBoundary =
    "сервер не подтвердил границу истории; копия «%s» сохранена, проверьте её перед продолжением";
inline constexpr std::string_view kReviewOtherTarget = "сначала проверьте незавершённое ревью с прежней целью";
inline constexpr std::string_view kReviewNoThreadID = "сервер не вернул идентификатор диалога ревью";
inline constexpr std::string_view kReviewOpenCreated = "связь изменилась; откройте созданный диалог ревью";
inline constexpr std::string_view kReviewNotConfirmedThread = "сервер не подтвердил диалог ревью";
inline constexpr std::string_view kReviewStartUnknown =
    "результат запуска неизвестен; откройте созданный диалог ревью перед повтором";
inline constexpr std::string_view kReviewStartNotConfirmed = "сервер не подтвердил запуск; проверьте созданный диалог ревью";
inline constexpr std::string_view kReviewBranch = "введите название базовой ветки";
inline constexpr std::string_view kReviewCommit = "введите хеш коммита (7–64 символа)";
inline constexpr std::string_view kTaskNoMark = "незавершённой попытки нет";

// Feature nouns of taskFailure.
inline constexpr std::string_view kFeatureGoal = "цели";
inline constexpr std::string_view kFeatureSkills = "каталог навыков";
inline constexpr std::string_view kFeatureFork = "ответвление диалога";
inline constexpr std::string_view kFeatureReview = "ревью";

// The persisted half of a dialogue's task record.
struct TaskSnapshot {
  Json Goal;                     // the members read of the goal accepted; null: none
  Json Plans = Json::object();   // turn id -> what is kept of its last plan, least recently updated first
  std::string ReviewThreadID;    // review dialogue not yet confirmed started
  std::string ReviewTarget;      // target text of that review
  std::string ReviewCreationTarget;  // mark: a review dialogue may be being created for this target
  bool ReviewAttempted = false;      // mark: "review/start" may have reached the server
  std::map<std::string, std::string> Forks;   // turn id -> new dialogue's thread id, not yet finished
  std::map<std::string, bool> UncertainForks;  // mark: "thread/fork" at that turn may have been sent

  // The document form: keys in declared order, empty members left out.
  Json ToJson() const;
  // Reads the document form loosely: members of the wrong type are dropped.
  static TaskSnapshot FromJson(const Json& v);
  // A copy that shares nothing with this one (empty maps come back empty).
  TaskSnapshot clone() const { return FromJson(ToJson()); }
};

// The runtime record of a dialogue's tasks. Guarded by Core::Mu.
struct CodexTaskState : TaskSnapshot {
  int64_t GoalRevision = 0;       // goal changes made here (events and own calls)
  int64_t Generation = -1;        // connection generation of the goal-read flags
  int64_t LoadedGeneration = -1;  // generation of the last successful goal read or change
  bool Loading = false;           // a goal read is in flight
  bool Busy = false;              // a goal change, a fork or a review is in flight
  bool GoalUnsupported = false;   // the last goal read found no goal methods
  std::string Error;              // the last goal error

  // Moves with every change of Plans, to a number no other record's Plans
  // had (a copy keeps it: the same plans).
  uint64_t PlansSerial = newPlansSerial();

  TaskSnapshot Snapshot() const { return static_cast<const TaskSnapshot&>(*this).clone(); }
  // The turn whose plan shows: the running turn (no plan until it has one),
  // else the newest turn that has one; empty when none. It reads the turns
  // from the newest: a caller that draws keeps it while the turns and
  // PlansSerial stay.
  std::string PlanTurn(const History& history) const;
  // The plan kept for a turn; null when none.
  const Json* PlanOf(std::string_view turn_id) const;

  static uint64_t newPlansSerial();
};

// One skill offered by Codex for a folder.
struct CodexSkill {
  std::string Name;
  std::string Path;
  std::string Title;
  std::string Description;
  bool Enabled = false;

  std::string Key() const { return Name + '\0' + Path; }
  Json ToJson() const;
  static CodexSkill FromJson(const Json& v);
};

struct SkillCatalog {
  std::vector<CodexSkill> Skills;  // by title, letter case ignored
  std::vector<std::string> Errors;  // "path: message"
};

// The outcome of a fork or review: the created dialogue's key once it is
// recorded (also beside an error), and the error.
struct TaskResult {
  std::string Key;
  std::optional<Error> Err;
  bool ok() const { return !Err.has_value(); }
};

// A deep copy of a JSON object; null stays null.
Json cloneTaskJSON(const Json& v);
// The goal object of a reply or event checked member by member, with only
// the members read kept ("objective", "status" and the three numbers); null
// for an absent or null value.
Result<Json> readTaskGoal(const Json* value);
// The error to show for a failed Codex call of a feature: the update text
// when Codex lacks the method, else Codex's own reply after the lead saying
// what failed (other errors unchanged).
Error taskFailure(const Error& err, std::string_view feature, std::string_view lead);

// The goal form's budget: blanks anywhere ignored; none for an empty text.
Result<std::optional<int64_t>> ParseTaskBudget(std::string_view text);
// The label of a goal status.
std::string_view GoalStatusLabel(std::string_view status);

// The skills of the "skills/list" result for exactly the folder cwd.
Result<SkillCatalog> ParseSkillCatalog(const Json& result, std::string_view cwd);

// The review target object of a kind and the user's value.
Result<Json> ReviewTarget(std::string_view kind, std::string_view value);
// The compact text of a target object, keys ascending.
std::string TaskTargetText(const Json& target);

// What a stuck attempt mark is about, for the confirmation before the user
// clears it: the kind ("fork" with the turn, "review").
enum class TaskAttemptKind { kFork, kReview };
// The confirmation that names what may have happened on the server.
std::string TaskAttemptClearQuestion(TaskAttemptKind kind);

}  // namespace nolt::core
