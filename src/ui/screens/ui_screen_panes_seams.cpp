// Screens whose subsystems are not built yet: each fills the main area with
// nothing and does no work. A screen's own file replaces its entry here.
#include "ui/screens/ui_screen_panes.h"

namespace nolt::ui {

Dims archivePane(App&, Ctx& ctx) { return Dims{ctx.cs.max}; }
Dims remindersPane(App&, Ctx& ctx) { return Dims{ctx.cs.max}; }
Dims executorsPane(App&, Ctx& ctx) { return Dims{ctx.cs.max}; }
void refreshReminders(App&) {}

}  // namespace nolt::ui
