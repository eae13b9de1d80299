// Joins the interface's subsystems to the core at start-up.
#pragma once

namespace nolt::ui {
class App;
}

namespace nolt::app {

// Fills the hooks of the shell and of the screens, each subsystem in turn.
// UI thread, before the window opens.
void WireInterface(ui::App& app);

}  // namespace nolt::app
