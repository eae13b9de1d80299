// Copy-on-select and middle-click paste. Copy-on-select puts a selection on
// the clipboard as soon as it is complete (the drag released, or made with
// the keyboard); on Linux desktops it also becomes the primary selection. A
// middle press in an editable editor moves the caret there and pastes the
// primary selection (the clipboard where there is none) in a later frame,
// but only when nothing changed in between.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class Editor;
class SelectableText;

// One per wrapped text; never removed. The record's address tags the area of
// copy-on-select and middle-click paste, menuTag's that of the right-click
// menu; menuTag is not the first member, so the two tags differ (a shared
// address would let the menu take the record's presses). Starts zeroed.
struct selectionClipboardState {
  bool selecting = false;       // the widget's selection drag is held
  int menuTag = 0;
  std::string lastSelection;    // what copy-on-select put on the clipboard last
  bool pastePending = false;    // a middle-click paste waits for its data
  size_t pasteCaret = 0;        // where it goes, in code points
  std::string pasteText;        // the editor's text at the middle click

  // Lays out an editor through draw (which draws it) with both behaviours.
  Dims editor(Ctx& ctx, Editor& ed, const Widget& draw);
  // Lays out a read-only selectable text through draw with copy-on-select.
  Dims selectable(Ctx& ctx, SelectableText& sel, const Widget& draw);

  // The presses on the record's area since the last frame: the position of
  // the last press of the middle button alone (relative to the area); a press
  // of the primary button alone forgets lastSelection.
  std::optional<Point> pointerEvents(Ctx& ctx);
  // The copy-on-select step for the widget's selected text of this frame.
  void copySelection(Ctx& ctx, const std::string& text);
  // The record's pass-through area over the widget just drawn.
  void listen(Ctx& ctx, Size size);
};

// Moves the editor's caret to the text position nearest to (x, y) (pixels in
// the editor's own coordinates, rounded halves away from zero) and returns it.
size_t editorCaretAt(Editor& ed, float x, float y);

}  // namespace nolt::ui
