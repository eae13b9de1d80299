// The pane of an open Codex dialogue: the clicks and keys of the last frame
// first (pin, archive, reload, the composer's keys and buttons, send,
// stop), then the header, the desktop-control status, the task panels, the
// conversation, the subagent strip and the composer.
//
// Frame code: the frame holds Core::Mu for reading. Every action that talks
// to a server or writes the core runs on a task of the pane or in the draft
// mutation queue.
#pragma once

#include <string>
#include <string_view>

#include "core/core.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

inline constexpr std::string_view kReloadOffline = "Нет связи с сервером. Подключитесь, чтобы обновить историю";
inline constexpr std::string_view kReloadBusy = "История уже обновляется";

// The pane of a dialogue (the subagent view, when open, is chosen inside).
Dims chatPane(App& app, Ctx& ctx, const core::Thread& t);
// Lays out the pane of a Codex dialogue.
Dims chatPaneContent(App& app, Ctx& ctx, const core::Thread& t);
// The pane's input, before its layout; history may be null.
void handleChatClicks(App& app, Ctx& ctx, const core::Thread& t, const core::History* h);
// Ctrl+Enter in the focused editor breaks the line list-aware.
void handleEditorNewline(Editor& editor, Ctx& ctx);
// The remove buttons of the pasted images.
void handlePastedClicks(App& app, const std::string& key, Ctx& ctx);

}  // namespace nolt::ui
