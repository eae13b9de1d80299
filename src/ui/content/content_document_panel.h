// The document side panel: a server text file beside the conversation,
// shown (Markdown section by section, other text monospaced), edited and
// saved back; one panel on screen for the selected dialogue, the others
// parked with their edits. Also the main area's question card, which asks
// before quitting over unsaved edits and before opening a program or script
// that came from a server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/kit/kit_layout.h"
#include "ui/ui_seams.h"

namespace nolt::ui {

class App;

inline constexpr int kDocumentSplitMinWidth = 850;  // dp of main area for the side-by-side layout
inline constexpr int kDocumentMinWidth = 320;
inline constexpr int kDocumentMainMinWidth = 400;

// Frame only. Opens the link in the panel of the selected dialogue; refused
// in the status line while the panel on screen has unsaved edits.
void openDocument(App& a, const std::string& server, const std::string& link, const std::string& cwd);
// Frame only. Parks the panel of another dialogue and brings back the
// selected dialogue's.
void syncDocumentThread(App& a);
// Starts the background read of the panel.
void loadDocument(App& a, const std::shared_ptr<DocumentPanel>& panel);
// The whole main area: the main pane (inner), the panel, or both.
Dims mainWithDocument(App& a, Ctx& ctx, const std::function<Dims(Ctx&)>& inner);
// The panel with its controls; splittable: the main area has room for the
// panel beside the main pane (only then may a layout be expanded).
Dims documentPane(App& a, Ctx& ctx, bool splittable);
// Brings the section of the heading the anchor names to the top; nothing
// when none matches or there is no document.
void goToAnchor(DocumentPanel& panel, std::string_view anchor);

// The panel width (dp) in a main area of w dp: the first width and the drag
// applied, then the bounds.
int documentPanelWidth(int width, int w);

// Frame only. The file name of a panel with unsaved edits that belongs to
// a dialogue of the project (server, folder), on screen or parked; empty
// when there is none.
std::string unsavedDocumentIn(App& a, const std::string& server, const std::string& folder);

// Any thread. When a panel has unsaved edits, asks whether to quit without
// saving (the window is shown with the question) and returns true: the
// caller does not quit now; "Выйти без сохранения" then runs quit. False
// when nothing would be lost.
bool askBeforeQuit(App& a, std::function<void()> quit);

// Any thread. Withdraws the open question as if it were cancelled, running
// its cancel now, so that what it holds (a download waiting to be opened)
// is removed; for the exit and the interface's teardown.
void withdrawQuestion(App& a);

// Fills the main area hook (around the router set before), the link
// services for documents and downloads, and the question card.
void WireDocuments(App& a);

}  // namespace nolt::ui
