// The management screens that the main-area router draws by screen name.
// UI thread; the frame holds Core::Mu for reading. Each returns the size it
// used (the whole main area).
#pragma once

#include <cstddef>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

Dims limitsPane(App& a, Ctx& ctx);
Dims settingsPane(App& a, Ctx& ctx);
Dims archivePane(App& a, Ctx& ctx);
Dims remindersPane(App& a, Ctx& ctx);
Dims executorsPane(App& a, Ctx& ctx);
// The number of entries of the request queue: desktop-control requests,
// executor approvals, agent requests and Claude requests. The sidebar's
// badge and the window title count with it. Caller holds Core::Mu for
// reading and not App's lock.
size_t respondCount(App& a);

// Reads the reminders of every configured server again, one after another
// on the calling task (start it on a task of its own); any thread.
void refreshReminders(App& a);

}  // namespace nolt::ui
