// The server folder picker and the two pieces of layout the small modal
// cards share. Frame task, Core::Mu held for reading.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/ui_seams.h"

namespace nolt::ui {

class App;

struct projectDirectoryResult {
  std::vector<std::string> folders;
  std::optional<Error> err;
};

// The open picker; App::projectPicker points to it while it is open.
struct projectDirectoryPicker : ProjectPicker {
  std::string serverID;
  std::shared_ptr<addProjectForm> form;
  Editor path;
  std::string directory;  // the cleaned path last asked for
  std::vector<std::string> folders;
  bool loading = false;
  std::string err;
  int64_t generation = 0;
  std::shared_ptr<Chan<projectDirectoryResult>> result;
  ListState list;
  std::map<std::string, Clickable> rows;  // by folder name
  Clickable up, retry, cancel, choose, close;
  hoverTip upTip, closeTip;
  char block = 0;  // the tag of the area over the window
  Rect bounds;
};

// Opens the picker for the form's path field of a server card.
void openProjectDirectory(App& a, const std::string& serverID, std::shared_ptr<addProjectForm> form);
// Asks for the listing of path (the latest request alone is ever read).
void loadProjectDirectory(App& a, projectDirectoryPicker& picker, std::string_view path);
// The picker's layer; nothing without an open picker.
Dims projectDirectoryLayer(App& a, Ctx& ctx);
// A card of size (px) centred over the window; bounds receives its place.
Dims layoutProjectModal(Ctx& ctx, Size size, bool fixedHeight, Rect& bounds, const Widget& content);
// Two action buttons on one line (the second at the right with spread), or
// the second under the first when they do not fit.
Dims projectModalActions(Ctx& ctx, bool spread, const Widget& first, const Widget& second);
Dims projectDirectoryButton(App& a, Ctx& ctx, Clickable& click, std::string_view text, bool primary, bool enabled);
// The parent of a cleaned path ("/" for "/").
std::string parentPath(const std::string& path);

}  // namespace nolt::ui
