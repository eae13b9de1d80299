// The main area's router: which one pane fills the main area this frame,
// in a fixed order (workspace panel, task form, a reminder a toast asked to
// open, the new-task pane, a management screen, the selected dialogue, the
// empty pane). Frame code: the frame holds Core::Mu for reading.
#pragma once

#include <string_view>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

inline constexpr std::string_view kHintNoServer =
    "Подключите сервер: откройте «Серверы» и вставьте ссылку из команды nolt-agent invite.";
inline constexpr std::string_view kHintPickChat = "Выберите чат слева или создайте новую задачу.";
// The open dialogue that the server no longer lists.
inline constexpr std::string_view kGoneTitle = "Этого диалога больше нет на сервере";
inline constexpr std::string_view kGoneHint =
    "Сервер перестал показывать его в списке: диалог удалили или перенесли в архив на другом устройстве. "
    "Выберите другой чат слева.";

// Lays out the main area.
Dims mainPane(App& app, Ctx& ctx);
// The selected dialogue's pane (Claude or Codex), else the empty pane.
Dims currentChatPane(App& app, Ctx& ctx);
// The logo and a hint, centred.
Dims emptyPane(App& app, Ctx& ctx);

// Fills the hooks of the main area, the composer and the draft queue:
// ShellHooks::mainWithDocument, drainDraftMutations, selectComposerLocked.
void WireConversation(App& app);

}  // namespace nolt::ui
