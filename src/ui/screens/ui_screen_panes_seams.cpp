// Screens whose subsystems are not built yet: each fills the main area with
// nothing and does no work. A screen's own file replaces its entry here.
#include "ui/screens/ui_screen_panes.h"

namespace nolt::ui {

Dims executorsPane(App&, Ctx& ctx) { return Dims{ctx.cs.max}; }
bool executorsScreenBuilt() { return false; }

}  // namespace nolt::ui
