// The task form: a pane of the main area that edits a dialogue's goal. The
// form's workers report through its own result queue of one slot; a closed
// or replaced form closes its queue, so a worker of a gone form never waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/json/json.h"
#include "core/core.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

class App;

// One finished worker job of the form.
struct TaskResult {
  std::string key;  // a dialogue the worker created
  std::optional<Error> err;
  int64_t generation = -1;
  bool goalLoaded = false;  // the result of a goal read
};

struct TaskForm {
  std::shared_ptr<core::SlashScope> slashScope;
  std::string kind = "goal";
  std::string source, turn, server, cwd;
  Editor objective, budget;
  Clickable save, cancel, reload, pause, clear, openCreated, close, clearYes, clearNo;
  hoverTip tips[2];  // reload, close
  std::string createdKey;
  ListState list;
  bool busy = false;
  bool confirmClear = false;
  bool goalFilled = false;
  bool goalReadDone = false;
  std::string initialObjective, initialBudget;
  std::string error;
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

// Opens a form of the kind for the dialogue, replacing an open one (whose
// queue is closed). Frame code with Core::Mu held for reading.
void openTaskForm(App& app, const std::string& kind, const core::Thread& t, const std::string& turn = {});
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

}  // namespace nolt::ui
