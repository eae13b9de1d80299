// The sidebar's place in the shell: the frame's hooks and the screens' list
// of a server's visible projects.
#include "base/task.h"
#include "ui/sidebar/sidebar_picker.h"
#include "ui/sidebar/sidebar_projects_card.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {

// Connects the sidebar's drawing and input functions to the App's hook slots and passes background
// work and waiting on to the App. WireSidebar has to run before a frame uses those slots.
void sidebarGo(App& a, std::function<void()> fn) { a.Go(std::move(fn)); }

void waitSidebarTasks(App& a) { a.WaitTasks(); }

void WireSidebar(App& a) {
  sideOf(a);
  // Each hook keeps a copy of this raw pointer, so the App must stay at the same address for as
  // long as its hooks can run.
  App* app = &a;
  a.hooks.sidebar = [app](Ctx& c) { return sidebar(*app, c); };
  a.hooks.sidebarHandle = [app](Ctx& c) { return sidebarHandle(*app, c); };
  a.hooks.updateSidebarDrag = [app](Ctx& c) { updateSidebarDrag(*app, c); };
  a.hooks.sidebarToggleLayer = [app](Ctx& c) { return sidebarToggleLayer(*app, c); };
  a.hooks.updateSidebarToggle = [app](Ctx& c) { updateSidebarToggle(*app, c); };
  a.screenHooks.VisibleProjects = [app](const std::string& id) { return app->core.VisibleProjects(id); };
  a.hooks.projectDirectoryLayer = [app](Ctx& c) { return projectDirectoryLayer(*app, c); };
  a.hooks.projectRemoveFallbackLayer = [app](Ctx& c) { return projectRemoveLayer(*app, c); };
  a.hooks.closeProjectRemove = [app](Ctx& c) { closeProjectRemove(*app, c); };
}

}  // namespace nolt::ui
