// A server card's projects: the add-project form, the project list with
// rename and remove, and the removal dialog. Frame task, Core::Mu held.
#pragma once

#include <string>
#include <string_view>

#include "ui/kit/kit_layout.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/ui_theme.h"

namespace nolt::core {
struct Server;
}

namespace nolt::ui {

class App;

// The open add-project form of a card; empty dims in the frame it closes.
Dims addProjectPane(App& a, Ctx& ctx, const std::string& serverID, serverButtons& b);
// The visible projects of a server with their rename and remove buttons.
Dims projectList(App& a, Ctx& ctx, const core::Server& server);
// The removal dialog's layer; nothing while none is open.
Dims projectRemoveLayer(App& a, Ctx& ctx);
// Closes the removal dialog; the focus goes back to the project's remove button.
void closeProjectRemove(App& a, Ctx& ctx);
Dims cardButton(App& a, Ctx& ctx, Clickable& click, std::string_view text, Color c);

}  // namespace nolt::ui
