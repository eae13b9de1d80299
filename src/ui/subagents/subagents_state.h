// The interface's subagent state (App::sub): the open read-only pane, the
// subagents prepared for the shown dialogue, and the clicks of the cards,
// the strip and its list. Frame thread only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "core/subagents/subagents.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_popover.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

struct SubagentState {
  std::string view;    // dialogue key of the subagent in the pane; empty when closed
  std::string parent;  // the dialogue selected when the pane opened
  Clickable back;
  std::map<std::string, Clickable> btns;  // "open|", "full|", "wait|", "list|" + ids
  std::map<std::string, bool> full;       // cards showing their whole text
  std::string serverID;
  std::vector<core::Subagent> agents;
  std::map<std::string, size_t> byID;  // thread id -> index into agents
  std::map<std::string, Json> items;   // subagent items by "id"
  // What the last read of the shown turns found: the subagents as collected
  // and the item calls whose task may be missing, kept while the history
  // (its serial and revision) stays.
  std::vector<core::Subagent> collected;
  std::vector<std::string> itemCalls;
  uint64_t readSerial = 0;
  int64_t readRevision = -1;
  int64_t readSinceEvents = 0;  // the revision less its events' part then
  std::vector<size_t> readItems;  // the items read of each turn
  std::vector<std::pair<size_t, size_t>> found;  // the subagent items: turn, position; in order
  popover pop;
  Clickable strip;
  ListState list;
};

}  // namespace nolt::ui
