// What the drawing kit reads of the interface object: the palette in force,
// the fonts, the theme setting that picks the logo and brand mark colours,
// and the pending focus request.
#pragma once

#include <functional>

#include "ui/kit/kit_layout.h"
#include "ui/ui_fonts.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class Editor;

class Kit {
 public:
  Palette p = kDarkPalette;
  FontSet* fonts = nullptr;
  // Settings.Theme is "light" (the logo and brand mark read the setting,
  // not the palette).
  bool lightSetting = false;
  // The window's size in pixels this frame; zero when not known.
  Size window{};
  // The editor that takes keyboard focus the next time it is laid out.
  Editor* focusNext = nullptr;
  // A control that takes the keyboard focus after this frame's layout (the
  // project picker's browse button, a project's remove button); controls
  // that can hold the focus consult it.
  const void* focusTag = nullptr;
  // The editor context-menu wrapper that field lays its editor out through;
  // empty: the editor alone.
  std::function<Dims(Ctx&, Editor&, const Widget&)> editorWithMenu;
};

}  // namespace nolt::ui
