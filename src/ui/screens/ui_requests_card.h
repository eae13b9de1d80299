// The request queue screen and the request card that the queue and the
// dialogue rows draw. UI thread; the frame holds Core::Mu for reading.
#pragma once

#include <string>

#include "core/core_keys.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// The screen "respond": the header with the total, then the merged list of
// desktop-control sessions, executor approvals and agent requests.
Dims respondPane(App& a, Ctx& ctx);

// One request's card; in the queue it also names the server and dialogue
// and offers to open it. Handles the card's clicks before its layout.
Dims requestCard(App& a, Ctx& ctx, const core::Request& request, bool inQueue);

// Background task: sends an approval decision ("accept" or "decline"); a
// failure lands in the card's error line.
void decide(App& a, const core::Request& request, const std::string& decision);

// The card's state under the request key, made when missing. Caller holds
// App's lock.
struct reqButtons;
reqButtons& requestButtonsLocked(App& a, const std::string& key);

}  // namespace nolt::ui
