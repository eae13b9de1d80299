// Wires the editing kit into the shell: the context-menu wrapper that field
// lays its editor out through, the frame's context-menu hooks, and the
// closing rules of the chat popovers.
#pragma once

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// Fills the kit's editorWithMenu and the hooks trackEditorPointer,
// editorContextMenu, handleChatPopovers and trackChatPopovers (unless a
// subsystem filled them already).
void installEditKit(App& app);

// Every frame before the layout: each chat popover's outside-press and
// selection rules, then all three close unless no task or workspace form,
// no new-task pane and no image viewer is open and the screen is "chats".
void handleChatPopovers(App& app, Ctx& ctx);
// After the layout: the outside-press areas of the open chat popovers.
void trackChatPopovers(App& app, Ctx& ctx);

}  // namespace nolt::ui
