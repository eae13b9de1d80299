// Small key helpers of the kit.
#pragma once

#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

// Ctrl+Return or Ctrl+keypad Enter (no other modifier) pressed this frame;
// with an editor, only while it holds the focus. Takes those key events.
bool saveShortcut(const Editor* tag, Ctx& ctx);

}  // namespace nolt::ui
