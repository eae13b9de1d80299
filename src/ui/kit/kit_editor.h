// The word-wrapping text editor of the kit: owned by its caller across
// frames and laid out anew in each. It draws with the kit's ops, takes the
// pointer through its own area and the keyboard and input method while it
// holds the focus, and talks to the clipboard through CurrentClipboard().
// Positions (caret, selection end) count code points.
#pragma once

#include <string>
#include <string_view>

#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_editor_model.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_text_layout.h"

namespace nolt::ui {

struct ClipboardData;

// Registers r (ops coordinates) as where typed text goes, any kind of text:
// the input method's candidate window opens below it. At replay, so the
// last one painted in a frame holds.
void textInputTarget(Ops& ops, Rect r);

// What an editor tells assistive technology: a text field (a password field
// when masked, whose text is then the mask) named name, with its text, caret
// and selection; multi-line and read-only as the editor is. The kit's focus
// goes to it by its tag.
Semantics editorSemantics(const EditorModel& ed, std::string name);

// UI thread only.
class Editor : public EditorModel {
 public:
  Editor() = default;
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Paints the selection also while the editor does not hold the focus.
  bool PaintSelectionWhenUnfocused = false;

  // Lays the editing area out: the style's face, size and colours (selection
  // tint from style.selection); the hint while empty; at least min_height px
  // high; wrapped at the maximum width unless SingleLine; as wide as its text
  // within the constraints (callers stretch it by raising the minimum).
  Dims Layout(Ctx& ctx, const LabelStyle& style, const LabelStyle& hint, int min_height);

  // Keyboard focus: one editor at a time holds it.
  bool Focused() const { return focused_ == this; }
  // The editor holding the focus, or null.
  static Editor* Current() { return focused_; }
  // Takes the focus when next laid out with input enabled.
  void RequestFocus() { want_focus_ = true; }
  void Blur();

  // Whether a press of the primary button that began on the editor is held
  // (a selection by dragging is in progress).
  bool Dragging() const { return dragging_; }

  // Places the caret at the text position nearest to p (pixels, editor
  // coordinates), collapses the selection and scrolls the caret into view.
  void MoveCaretTo(Point p);

  // Data delivered to the editor as its own paste: at most 64 MiB; file lists
  // and images become paste events for the owner, anything else is inserted
  // as text at the caret. Nothing happens in a read-only editor.
  void DeliverPaste(const ClipboardData& data);

  // One key event while focused; true when the editor took it. Tab, Escape
  // and Enter with Ctrl are left to the views.
  bool HandleKey(const KeyEvent& e);
  // Committed text from the keyboard or input method.
  void HandleText(std::string_view text);
  // The input method's composition, shown at the caret until committed.
  void SetPreedit(std::string_view text, int cursor);
  const std::string& preedit() const { return preedit_; }

  // Copies the selection to the clipboard; false when nothing is selected or
  // the editor is masked.
  bool Copy();

  // Measuring without ImGui (tests, and the views that route keys before the
  // first layout): wrap width in px (0: none), line height, advances.
  void SetMeasure(float wrap_width, float line_height, AdvanceFn advance);
  // The layout of the shown text (mask and composition included) as of the
  // last measure.
  const TextLayout& layout();
  // Forgets the measured layout, the scroll offset, a drag and a composition:
  // for an editor whose model was replaced as a whole.
  void ResetView();
  // The editor's size in the last frame and its scroll offset.
  Size view() const { return view_; }
  Point scroll() const { return scroll_; }

 private:
  void TakePointer(Ctx& ctx);
  void TakeKeys(Ctx& ctx);
  void Focus();
  // Caret as a position in the shown text (the composition sits at the caret).
  size_t ShownPos(size_t pos) const;
  size_t TextPos(size_t shown) const;
  void ScrollToCaret();
  void MoveTo(size_t pos, bool extend);
  void MoveLines(int lines, bool extend);
  std::pair<size_t, size_t> WordAt(size_t pos) const;

  static Editor* focused_;

  // Measure and layout cache.
  AdvanceFn advance_;
  float wrap_width_ = 0;
  float line_height_ = 16;
  TextLayout layout_;
  uint64_t layout_text_rev_ = ~uint64_t{0};
  std::string layout_key_;  // preedit and mask the cache was built with
  bool layout_dirty_ = true;
  const void* measure_font_ = nullptr;
  float measure_size_ = 0;

  Size view_{};
  Point scroll_{};
  uint64_t scrolled_rev_ = ~uint64_t{0};
  float sticky_x_ = -1;  // x kept by vertical moves

  // Pointer.
  bool dragging_ = false;
  size_t drag_anchor_ = 0;
  int press_count_ = 0;
  TimePoint last_press_{};
  Point last_press_pos_{};
  int focus_watch_ = 0;  // its address tags the window-wide press watch

  std::string preedit_;
  int preedit_cursor_ = 0;
  bool want_focus_ = false;
  bool paste_asked_ = false;
};

}  // namespace nolt::ui
