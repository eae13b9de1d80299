// The settings screen: shortcuts, the default task model, window and theme,
// notifications and limit alerts, voice, and the program's information with
// the quit button. Every change goes through Core::UpdateSettings on a task.
#pragma once

#include <string_view>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

class App;

// The address the update action opens: the desktop section of the guide.
std::string_view settingsGuideURL();

// Caller holds Core::Mu for reading (frames do).
Dims settingsActionsCard(App& a, Ctx& ctx);
Dims settingsAction(App& a, Clickable& click, const Icon& icon, std::string_view title, std::string_view subtitle,
                    Ctx& ctx);
// A switch drawn in Accent when on and Card2 when off over a Line track;
// flips value on a click and returns true then; name is its label for
// assistive technology.
bool settingsSwitch(Ctx& ctx, Clickable& click, bool& value, Dims* dims, std::string_view name = {});

}  // namespace nolt::ui
