// The model and effort of a dialogue's next message: the per-dialogue choice
// (in memory only), its resolution to the server's default model, the
// selector chip of the composer, the menu it opens with its model and effort
// columns, and the menu's outside-press dismissal.
//
// Frame code: runs on the frame task while the frame holds Core::Mu for
// reading; the resolutions and the preview read run on background tasks that
// hand one result back through a one-slot channel and redraw.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/json/json.h"
#include "core/core.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

class App;

inline constexpr std::string_view kModelMenuTitle = "Модель и уровень рассуждений";
inline constexpr std::string_view kModelsUnavailable = "Список моделей недоступен. Обновите подключение.";
inline constexpr std::string_view kModelsChanged = "Список моделей изменился. Выберите модель ещё раз.";
inline constexpr std::string_view kNoEfforts = "Модель не сообщила уровни";
inline constexpr std::string_view kReadingServer = "Читаем настройки сервера…";
inline constexpr std::string_view kServerReadFailed = "Не удалось прочитать настройки сервера";
inline constexpr std::string_view kModelDefaultEffort = "Как у модели";
inline constexpr std::string_view kOtherEffortRow = "Другой уровень";
inline constexpr std::string_view kLaterMark = "со следующего ответа";
inline constexpr std::string_view kRuntimeUnavailable = "Возможности модели недоступны: ";

struct ModelChoiceResult {
  std::string model, effort;
  std::optional<Error> err;
};
using ModelChoiceQueue = Chan<ModelChoiceResult>;

// One dialogue's choice: empty model and effort stand for the server's
// default as the history reports it; pending while the default is resolved.
struct ModelChoice {
  std::string model, effort;
  std::shared_ptr<ModelChoiceQueue> pending;
  std::shared_ptr<core::SlashScope> slashScope;  // the slash command's scope the choice was made under
};

// The server's default model as read for the subtitle of the first row.
struct ServerModelPreview {
  std::string server, cwd, model;
  int64_t generation = 0;
  int status = 0;
  std::optional<Error> err;
  std::shared_ptr<ModelChoiceQueue> pending;
};

// Frame task only.
struct ModelMenuState {
  std::map<std::string, ModelChoice> choices;  // by dialogue key, never removed
  Clickable closeBtn;
  hoverTip closeTip;
  std::deque<Clickable> modelBtns, effortBtns;  // grown as needed, never shrunk
  std::vector<Json> rows;                       // the rows the menu laid out last
  std::string rowsServer;                       // the server and catalog revision (Core::ModelsRev) rows hold
  uint64_t rowsRev = 0;
  bool drawn = false;                           // rows were made since the menu opened
  ListState list, effortList;  // the model and the effort column
  char menuTag = 0, selectorTag = 0, dismissTag = 0;  // their addresses tag the pointer areas
  std::optional<ServerModelPreview> preview;
};
ModelMenuState& modelMenuState(App& app);

// [SECTION] The choice

// The stored choice of a dialogue (made empty on first use) after taking a
// finished resolution.
ModelChoice& activeModelChoice(App& app, const std::string& key);
// The model and effort for the next send, pending while resolving; both
// empty for a dialogue without a choice.
ModelChoiceView dialogueModelChoice(App& app, const std::string& key);
// Stores a choice; an empty model starts resolving the server's default
// ("config/read"), keeping the old values until the answer is taken.
void applyModelChoice(App& app, const std::string& key, const std::string& model, const std::string& effort);
// Caller holds Core::Mu. The model and effort in effect, for display: the
// chosen ones, else the history's. Views of them, not copies (a model may
// be megabytes): valid until the next call that reads the choice.
std::pair<std::string_view, std::string_view> modelChoiceView(App& app, const std::string& key,
                                                              const core::History& h);
// Caller holds Core::Mu. The choice takes effect only from the next answer:
// an answer runs and the chosen model or effort differs from the running one.
bool modelChoicePending(App& app, const core::Thread& t, const core::History& h);
// Caller holds Core::Mu. The efforts offered for the model in effect.
std::vector<std::string> effortOptions(App& app, const core::Thread& t, const core::History& h);
// Caller holds Core::Mu. The catalog's display name of a model, else the id.
std::string modelDisplayName(const core::Core& c, std::string_view server_id, std::string_view model);
// Caller holds Core::Mu. The subtitle of "Как в настройках сервера": the
// server's configured model, read once per server, folder and connection.
std::string serverModelSubtitle(App& app, const core::Thread& t);

// [SECTION] Frame code

// The selector chip: the label, " · " and the effort label, the clock mark
// and "со следующего ответа" while later.
Dims modelSelector(App& app, Ctx& ctx, const std::string& label, const std::string& effort, bool later);
// A radio row of a menu: title, hint after it, subtitle below.
Dims menuRadio(Ctx& ctx, Clickable& click, std::string_view title, std::string_view hint, std::string_view subtitle,
               bool selected);
// The menu's frame: a 1 px Line border around a Card body.
Dims modelMenuFrame(Ctx& ctx, const Widget& content);
// The open menu of a dialogue.
Dims modelMenu(App& app, Ctx& ctx, const core::Thread& t, const core::History& h);
// The presses of the chip, the close button, the model and the effort rows;
// before the composer is laid out.
void handleModelClicks(App& app, const core::Thread& t, const core::History& h, Ctx& ctx);
// At the start of a frame: a press outside the menu and the chip closes it.
void handleModelDismiss(App& app, Ctx& ctx);
// After the layout: the window-wide dismiss area while the menu is open.
void trackModelDismiss(App& app, Ctx& ctx);

}  // namespace nolt::ui
