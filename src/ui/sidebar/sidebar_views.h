// The sidebar's drawing and input: the frame column with its handle and
// collapse tab, the controls and server filter, the list body, the compact
// header with the search and status chips, project and dialogue rows, and
// the dialogue rename row. Frame task; the frame holds Core::Mu for reading.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/kit/kit_layout.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/ui_icons.h"

namespace nolt::core {
struct Thread;
}

namespace nolt::ui {

class App;
class Clickable;
struct DragGesture;

// Fills the shell's sidebar hooks and the screens' VisibleProjects.
void WireSidebar(App& a);

// [SECTION] Frame, width and collapse
Dims sidebar(App& a, Ctx& ctx);
Dims sidebarContent(App& a, Ctx& ctx, int& filterMenuTop);
Dims sidebarHandle(App& a, Ctx& ctx);
void updateSidebarDrag(App& a, Ctx& ctx);
void updateSidebarToggle(App& a, Ctx& ctx);
Dims sidebarToggleLayer(App& a, Ctx& ctx);
// The width the drag gives for a pointer dx dp from its press: at least 292,
// at most 60 % of a body of bodyDp (never more than the body itself).
int sidebarDragWidth(int startW, int dxDp, int bodyDp);

// [SECTION] Controls and the server filter
Dims sidebarChats(App& a, Ctx& ctx);
Dims newChatButton(App& a, Ctx& ctx);
Dims pillContent(App& a, Ctx& ctx, std::string_view text, bool online);
Dims filterMenu(App& a, Ctx& ctx);
// A navigation row: the sidebar's rows, menu items and a folded question card.
Dims nav(App& a, Ctx& ctx, Clickable& button, const Icon& icon, std::string_view label, std::string_view badge,
         bool active);
void handleSidebarClicks(App& a, Ctx& ctx);
// Online and paired servers.
std::pair<int, int> serverCounts(const App& a);

// [SECTION] Sections and list body
Dims sidebarBody(App& a, Ctx& ctx);
Dims sidebarEntry(App& a, Ctx& ctx, const sidebarListEntry& e, size_t requests, float top);
Dims sidebarSection(App& a, Ctx& ctx, std::string_view key, std::string_view title);
void toggleSidebarGroup(App& a, const std::string& key);
void updateSectionToggles(App& a, Ctx& ctx);

// [SECTION] Header and search
// A 2 dp Accent ring round a control of the sidebar while it holds the keyboard focus.
void sidebarFocusRing(Ctx& ctx, const void* tag, Size size, float radius);
Dims compactSidebarHeader(App& a, Ctx& ctx, int& filterMenuTop);
Dims sidebarSearchButton(App& a, Ctx& ctx);
Dims sidebarSearchField(App& a, Ctx& ctx);
Dims compactSidebarControl(App& a, Ctx& ctx, Clickable& click, bool selected, const Widget& content);
Dims statusFilterRow(App& a, Ctx& ctx);

// [SECTION] Rows
Dims projectRow(App& a, Ctx& ctx, const projectGroup& g);
Dims projectRowContent(App& a, Ctx& ctx, const projectGroup& g, const std::string& key, const std::string& server);
Dims groupIndicators(App& a, Ctx& ctx, const groupActivity& counts);
Dims countBadge(App& a, Ctx& ctx, int n, Color c);
Dims threadRow(App& a, Ctx& ctx, const core::Thread& t, bool recent);
Dims pinChip(App& a, Ctx& ctx, const std::string& key);

// [SECTION] Dialogue and project menus, project rename
Dims threadMenu(App& a, Ctx& ctx, const core::Thread& t);
Dims projectMenu(App& a, Ctx& ctx, const projectGroup& g);
// Opens the rename row of a project (closing its menu), the title selected.
void startProjectRename(App& a, const std::string& serverID, const std::string& path);
// Saves the rename row's text as the project's name and closes the row.
void saveProjectRename(App& a, const std::string& serverID, const std::string& path);
Dims projectRename(App& a, Ctx& ctx, const std::string& serverID, const std::string& path);

// [SECTION] Project drag reordering
// Handles the gesture of one project row; before the row is drawn.
void updateProjectDrag(App& a, Ctx& ctx, const std::string& key, DragGesture& drag);
// Recomputes where a dragged project would land; after the list's layout.
void updateDropTarget(App& a, Ctx& ctx);

// [SECTION] Dialogue rename
void startRename(App& a, const std::string& key);
void saveRename(App& a);
Dims threadRenameRow(App& a, Ctx& ctx, const core::Thread& t);

// The widget, reported as wide as the context's maximum (a flexed part that
// pushes what follows it to the far edge).
Dims fullWidth(Ctx& ctx, const Widget& w);
// Starts fn as one of the App's background tasks (App::Go).
void sidebarGo(App& a, std::function<void()> fn);
// Waits until no background task of the App runs (tests).
void waitSidebarTasks(App& a);
// An icon square of side dp.
Dims iconAt(Ctx& ctx, const Icon& icon, float side, Color c);

}  // namespace nolt::ui
