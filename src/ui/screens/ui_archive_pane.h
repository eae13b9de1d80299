// The archive screen: the archived dialogues of every server, newest first,
// each opened by a click and restored with "Вернуть". UI thread unless noted;
// the frame holds Core::Mu for reading.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::core {
class Core;
struct Thread;
}  // namespace nolt::core

namespace nolt::ui {

class App;

// The controls of one archived dialogue's row.
struct archiveRowButtons {
  Clickable open, restore;
};

// The screen's state on App (App::archive).
struct ArchiveState {
  Clickable archiveBack, archiveRefresh;
  std::map<std::string, std::shared_ptr<archiveRowButtons>> archiveRows;  // by dialogue key, never removed
  ListState archiveList;
  // Shared with the restore task and the dialogue view: guarded by App::mu.
  std::string archiveErr;
  bool archiveBusy = false;
};

// The screen's state, made on first use.
ArchiveState& archiveState(App& a);
// The archived dialogues of a server that the screen lists: hidden projects
// left out, greatest "updatedAt" first. Caller holds Core::Mu.
std::vector<const core::Thread*> archivedOf(const core::Core& c, const std::string& server_id);
// Reloads every server's archive on one background task; any thread.
void refreshArchives(App& a);
// Restores an archived dialogue on a task unless a restore runs; its error
// text goes to archiveErr.
void restoreArchived(App& a, const std::string& key);
// The last restore's error text (under App::mu).
std::string archiveError(App& a);
// Gives the dialogue view the restore of an archived dialogue (unless set).
void WireArchive(App& a);

}  // namespace nolt::ui
