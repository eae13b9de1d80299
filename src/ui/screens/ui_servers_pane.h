// The servers screen: the header with the online count and the pairing
// button, the pairing card while open, and one card per stored server.
// UI thread; the frame holds Core::Mu for reading.
#pragma once

#include "core/core_state.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

Dims serversPane(App& a, Ctx& ctx);
// One server's card; handles its input before its layout.
Dims serverCard(App& a, Ctx& ctx, const core::Server& server);

}  // namespace nolt::ui
