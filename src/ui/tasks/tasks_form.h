// The task form: a pane of the main area that edits a dialogue's goal,
// starts a review or a fork, or chooses the skills of the next message. The
// form's workers report through its own result queue of one slot; a closed
// or replaced form closes its queue, so a worker of a gone form never waits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/json/json.h"
#include "core/core.h"
#include "core/tasks/tasks.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

class App;
struct chatRow;

// One finished worker job of the form.
struct TaskResult {
  std::string key;  // a dialogue the worker created
  std::optional<Error> err;
  std::optional<core::SkillCatalog> catalog;  // the result of a skill catalog load
  int64_t generation = -1;                    // the connection the catalog was asked in
  bool goalLoaded = false;                    // the result of a goal read
  bool markCleared = false;                   // the result of clearing a stuck attempt mark
};

// The check box of one skill, made from the selection when first drawn.
struct SkillChoice {
  Clickable click;
  bool value = false;
};

struct TaskForm {
  std::shared_ptr<core::SlashScope> slashScope;
  std::map<std::string, Clickable> forkTurns;  // the slash form's step choices by turn id
  std::string kind = "goal";  // "goal", "review", "fork" or "skills"
  std::string source, turn, server, cwd;
  std::string target = "uncommittedChanges";  // the review target
  Editor objective, budget, name, branch, commit, search;
  Clickable save, cancel, reload, pause, clear, openCreated, close, clearYes, clearNo, clearMark;
  Clickable options[3];  // the review targets
  std::map<std::string, SkillChoice> choices;  // by skill key
  std::set<std::string> selected;              // skill keys: name, NUL, path
  hoverTip tips[2];  // reload, close
  std::string createdKey;
  ListState list;
  bool busy = false;
  bool confirmClear = false;
  bool goalFilled = false;
  bool goalReadDone = false;
  std::string initialObjective, initialBudget;
  std::string error;
  int64_t generation = -1;  // the connection the catalog belongs to
  std::optional<core::SkillCatalog> catalog;
  std::shared_ptr<Chan<TaskResult>> result = std::make_shared<Chan<TaskResult>>(1);
};

// Why a goal action cannot run now, from the form's gate.
struct GoalFormGate {
  bool online = false, archived = false, busy = false, loading = false, ready = false, unsupported = false,
       stale = false;
  std::string error;
  // The first reason; for_save adds the support and connection checks.
  std::string reason(bool for_save) const;
};

// The budget's digits grouped by three with single spaces.
std::string taskBudgetInput(int64_t n);
// The budget hint: its text and whether it reports an invalid budget.
std::pair<std::string, bool> taskBudgetHint(std::string_view text);

// Opens a form of the kind for the dialogue (none: the new-task composer's
// skills), replacing an open one (whose queue is closed). Frame code with
// Core::Mu held for reading.
void openTaskForm(App& app, const std::string& kind, const core::Thread* t, const std::string& turn = {});
inline void openTaskForm(App& app, const std::string& kind, const core::Thread& t, const std::string& turn = {}) {
  openTaskForm(app, kind, &t, turn);
}
// Closes the open form and its queue.
void closeTaskForm(App& app);
// Posts a worker's result into the form's queue and asks for a frame; false
// when the form is gone. Waits only while the form is open and its slot full.
bool postTaskResult(App& app, const std::shared_ptr<Chan<TaskResult>>& queue, TaskResult r);
void reloadTaskGoal(App& app, TaskForm& f);
GoalFormGate goalGate(App& app, const TaskForm& f, const core::CodexTaskState* state);
bool taskSaveEnabled(App& app, const TaskForm& f, const GoalFormGate& gate);
void runTaskGoal(App& app, TaskForm& f, const std::string& status, bool clear, bool save);
std::string taskFormSource(App& app, const TaskForm& f);
// The pane; every frame while a form is open.
Dims taskFormPane(App& app, Ctx& ctx);

// [SECTION] Review, fork and skills (frame code, Core::Mu held for reading)

inline constexpr std::string_view kReviewTargets[3] = {"uncommittedChanges", "baseBranch", "commit"};
inline constexpr std::string_view kReviewTargetLabels[3] = {"Незакоммиченные изменения", "Сравнить с веткой",
                                                            "Конкретный коммит"};
inline constexpr std::string_view kSkillsNoProject = "Сначала выберите проект для загрузки навыков";
inline constexpr std::string_view kSkillsProjectChanged = "Проект изменился; откройте каталог заново";
inline constexpr std::string_view kSkillsStale = "Подключение изменилось · обновите каталог";

// The skills form with the current selection (none: the new-task
// composer's); loads the catalog.
void openSkills(App& app, const core::Thread* t);
// Loads the catalog of the form's project unless a job runs.
void reloadTaskSkills(App& app, TaskForm& f);
// The new-task composer's project folder: the path field, else the server's general folder.
std::string taskNewCwd(App& app);
// "Шаг N · <the turn's last answer>", or "Выбранный завершённый шаг".
std::string taskForkSummary(App& app, const TaskForm& f);
// Whether the loaded catalog may be acted on.
bool taskSkillsValid(App& app, const TaskForm& f);
// Whether the search text (letter case ignored) is in the skill's title, name and description.
bool skillMatches(const core::CodexSkill& s, std::string_view search);
// A skill catalog result arrived: the selection keeps only enabled skills it lists.
void applySkillCatalog(TaskForm& f, core::SkillCatalog catalog, int64_t generation);
// The kind's body widgets and its save.
std::vector<Widget> taskKindBody(App& app, TaskForm& f, Ctx& ctx);
void saveTaskKind(App& app, TaskForm& f);
// The slash menu's task actions ("review", "fork", "goal", "skills"); false for others.
bool openTaskSlash(App& app, const std::string& action, const std::string& key,
                   std::shared_ptr<core::SlashScope> scope);
// "Продолжить отсюда" under the final answer of a finished turn; nothing elsewhere.
Dims forkTaskButton(App& app, Ctx& ctx, const chatRow& row);
// The skills pill of a dialogue's composer, or with none the new-task composer's.
Dims taskSkillsButton(App& app, Ctx& ctx, const core::Thread* t);

}  // namespace nolt::ui
