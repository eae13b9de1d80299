// Wires the management screens' core operations to the core of the App.
#pragma once

namespace nolt::ui {

class App;

// Fills the screens' hooks for answers, refresh and local access with the core's own
// operations; hooks already set stay.
void WireScreenCore(App& a);

}  // namespace nolt::ui
