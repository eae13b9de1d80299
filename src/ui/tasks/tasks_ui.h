// Codex tasks in the interface: the new-task pane with its composer, start
// button and the start of a new dialogue; the plan-and-goal strip above a
// dialogue with its popover; the goal and plan widgets; and the settings
// card of the default model and effort.
//
// Frame code runs on the frame task while the frame holds Core::Mu for
// reading and takes App::mu in short holds inside it; nothing here talks to
// a server on the frame task.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/json/json.h"
#include "core/core.h"
#include "core/tasks/tasks.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/ui_icons.h"
#include "ui/ui_theme.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {

class App;

inline constexpr std::string_view kCodexRuntime = "codex";
inline constexpr std::string_view kClaudeRuntimeName = "claude-sdk-v1";

// Texts of the new-task pane.
inline constexpr std::string_view kNewTaskTitle = "Новая задача";
inline constexpr std::string_view kNewTaskSubtitle = "Выберите сервер и проект или начните диалог без проекта.";
inline constexpr std::string_view kNewTaskNoProject = "Без проекта";
inline constexpr std::string_view kNewTaskPathHint = "Или полный путь к проекту на сервере";
inline constexpr std::string_view kNewTaskEditorHint = "Опишите задачу · Enter — отправить · Ctrl+Enter — новая строка";
inline constexpr std::string_view kNewTaskPathNotAbsolute = "Укажите полный путь к каталогу проекта на сервере";
inline constexpr std::string_view kNewTaskPressPath = "Укажите полный путь или выберите «Без проекта»";
inline constexpr std::string_view kNewTaskNothing = "Опишите задачу текстом или голосом";
inline constexpr std::string_view kNewTaskCreating = "Создаём диалог…";
inline constexpr std::string_view kNewTaskIdleHint = "Скрепка — вложения · удерживайте кнопку для голосового";
inline constexpr std::string_view kNewTaskCommandKept = "Команда не отправлена. Запись сохранена: ";

// The new-task pane. Frame task only, except where marked App::mu.
struct NewTaskState {
  std::string runtime = std::string(kCodexRuntime);
  ListState list;
  bool busy = false;  // App::mu: a start runs
  Editor path;        // project folder on the server; trimmed, empty: no project
  VoicePress voice;   // push-to-talk of the start button
  Clickable close;
  std::string model, effort;  // chosen in the pane's model menu
  bool modelOverridden = false;
  bool modelReset = false;  // App::mu: the next frame forgets the model choice
  std::shared_ptr<Chan<int>> defaultLoad;  // closed when the default-model catalog load ends
  std::string defaultLoadServer;
  int64_t defaultLoadGeneration = 0;
  std::deque<Clickable> srvs;  // one chip per server by position; never shrunk
  std::map<std::string, Clickable> projectBtns;  // "new:general", "new:" + project key
  // App::mu: a dialogue created by a start whose skills could not be chosen;
  // the next start for the same server, folder and model goes on with it.
  struct Created {
    std::string key, server, folder, model;
  } created;
  bool dropPasted = false;  // App::mu: the pasted images were handed over; the frame drops them
  std::shared_ptr<Chan<Result<std::string>>> stopped;  // the path of a stopped recording
};
NewTaskState& newTaskState(App& app);

// The copy of the pane's input that a start hands to its background task.
struct NewTaskStart {
  bool useDefault = false;
  std::shared_ptr<Chan<int>> catalogWait;
  std::string server, model, effort, folder, scope;
  std::vector<core::CodexSkill> skills;
  std::string text;
  std::vector<std::string> files;
  std::string recording;
  std::vector<std::string> images;
  bool asText = false;
};

// [SECTION] Goal and plan texts (pure)

struct GoalUsage {
  std::string used, suffix, percent;
  double fraction = -1;  // -1 without a budget
};
GoalUsage goalUsage(const Json& goal);
// "%d мин работы", "%d ч работы", "%d ч %d мин работы"; empty under a minute.
std::string goalWorkTime(int64_t seconds);
// (completed, steps) of the plan object; non-object entries are skipped.
std::pair<int, int> planProgress(const Json* plan);
// "готово", "сейчас", "ожидает".
std::string_view planStepStatus(std::string_view status);
Color goalStatusColor(const Palette& p, const Json* status);
// The text with its first character lower-cased.
std::string lowerFirst(std::string_view text);
// The pill's text and accessible description.
std::string planGoalLabel(const core::CodexTaskState* state, const Json* plan);
std::string planGoalDescription(const core::CodexTaskState* state, const Json* plan);
// Why a task action cannot run now; empty when it can.
std::string taskBlockReason(bool online, bool archived, bool busy, std::string_view action);
const Icon& taskReasonIcon(bool online, bool archived);
// The plural of a token count: "токен", "токена", "токенов".
std::string_view tokenWord(int64_t n);

// [SECTION] Goal and plan widgets

Dims goalHead(Ctx& ctx, std::string_view title, const Json* goal);
std::vector<Widget> goalUsageRows(const Json& goal);
Dims taskProgressBar(Ctx& ctx, double fraction, Color fill);
Dims planSegments(Ctx& ctx, const std::vector<const Json*>& steps);
Dims planStep(Ctx& ctx, const Json& step);
// Widgets top to bottom, each followed by 8 dp.
Dims taskColumn(Ctx& ctx, const std::vector<Widget>& widgets);
// The title upper-cased on the left, the text on the right, muted 11 sp.
Dims planGoalSection(Ctx& ctx, std::string_view title, std::string_view text);
bool taskOnline(const core::Core& c, std::string_view server_id);

// [SECTION] Plan-and-goal strip (frame code)

Dims taskPanels(App& app, Ctx& ctx, const core::Thread& t, const core::History& h);
Dims planGoalContent(App& app, Ctx& ctx, const core::Thread& t, const core::CodexTaskState* state, const Json* plan);

// [SECTION] New-task pane (frame code)

Dims newTaskPane(App& app, Ctx& ctx);
bool newTaskHasInput(App& app);
Dims newTaskComposer(App& app, Ctx& ctx);
Dims newTaskVoiceButton(App& app, Ctx& ctx);
Dims newTaskVoiceIndicator(App& app, Ctx& ctx);
// The model menu's pick while the pane is open.
void setNewTaskModel(App& app, const std::string& runtime, const std::string& model, const std::string& effort);
// The key of the placeholder dialogue the pane's model menu works on.
core::Thread newTaskPlaceholder(App& app);

// [SECTION] Starting (frame code, except the background start)

void startNewTask(App& app, const std::string& recording);
void startNewTaskWithChoice(App& app, const std::string& recording, bool as_text);
// Frame thread, Core::Mu held for reading: the start while a Claude model is
// chosen creates a Claude session (text only) and sends the text as its first message.
void startClaudeTask(App& app, const std::string& recording, bool literal);
// The new-task composer while a Claude model is chosen.
Dims claudeNewTaskComposer(App& app, Ctx& ctx);
// Caller holds Core::Mu: the model chip's title; empty for the server's own default.
std::string newTaskModelTitle(App& app);
// Caller holds Core::Mu: the folders the pane offers for the server; with a
// Claude model chosen, the Claude runtime's project list (none without one).
std::vector<std::string> newTaskProjects(App& app, const std::string& server);
// The background half: creates the dialogue, chooses the skills, hands the
// input over to it, opens it and sends the first message.
void runNewTaskStart(App& app, NewTaskStart s);
void loadNewTaskDefaultCatalog(App& app);

// [SECTION] Default model and effort card (frame code)

// Effort label of the card ("По умолчанию" for an empty id).
std::string_view taskEffortLabel(std::string_view effort);
struct TaskModelOption {
  std::string id, label;
};
// The card's model options: "Из настроек сервера", then the models by label
// (lower-cased) and id; names: model id -> label.
std::vector<TaskModelOption> taskModelOptions(const std::map<std::string, std::string>& names);
Dims taskDefaultsCard(App& app, Ctx& ctx);
void loadTaskSettingsCatalogs(App& app);

}  // namespace nolt::ui
