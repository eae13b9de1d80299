// The executors screen's interface state: the core-side screen record and
// its link, the controls by action key, and the editors of its forms. Frame
// thread only.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "core/executor/executor_enroll.h"
#include "core/executor/executors_screen.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

class App;

// The clickable and hover tip of one control.
struct executorAction {
  Clickable button;
  hoverTip tip;
};

struct executorsView {
  core::ExecutorScreen s;
  core::ExecutorScreenLink link;
  std::map<std::string, std::unique_ptr<executorAction>> actions;
  ListState list;
  Editor name, aliases, program, args, cwd, path, data, scenarioName, scenarioDescription, runtimeTimeout;
  std::array<bool, 5> permissions{};  // diagnostics, files, exec, screen, gui
  std::array<Clickable, 5> permissionBoxes;
  bool access = false;
  Clickable accessBox;
  std::string switchTo;     // a server chosen in this frame
  std::string copiedInvite;  // the invitation link this screen put on the clipboard
  bool inviteCheck = false;  // a clipboard read is out to see whether it is still ours
  core::EnrollState enroll;  // the protected service's enrolment of the selected executor
  Editor enrollCode;         // the code's last four characters
  // The frame picture handed to the image cache, under its key.
  std::string frameKey;
  std::shared_ptr<const std::string> frameBytes;

  executorAction& action(const std::string& key);
};

// The screen's state, made on first use with its link to the core.
executorsView& executorsOf(App& a);

}  // namespace nolt::ui
