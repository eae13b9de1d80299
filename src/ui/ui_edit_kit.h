// Wires the editing kit into the shell: the context-menu wrapper that field
// lays its editor out through, the frame's context-menu hooks, and the
// closing rules of the chat popovers.
#pragma once

#include <string>

#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_links.h"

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

// The link services of a window object: the send error is set under App's
// lock and the tasks are App's counted ones by default; the image viewer, the
// document panel and the document download are filled by their subsystems.
LinkServices& appLinks(App& app);
// A link clicked in the conversation: in the context of the selected
// dialogue's server and folder (both empty without a dialogue). Caller holds
// Core::Mu for reading (frames do).
void openConversationLink(App& app, const std::string& link);
// The one way every clicked link is opened.
void openContextLink(App& app, const std::string& server, const std::string& link,
                     const std::string& folder);

}  // namespace nolt::ui
