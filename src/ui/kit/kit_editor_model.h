// The text model of an editor: text, caret and selection end (both in code
// points), an edit history with undo and redo, and the events the editor
// reports to its owner. No drawing and no input here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolt::ui {

enum class EditorEventKind {
  kChange,      // the text changed
  kSubmit,      // Enter in submit mode; data is the text
  kSelect,      // caret or selection moved
  kPasteFiles,  // a file list was pasted; data is the list as text
  kPasteImage,  // an image was pasted; data is its PNG bytes
};

struct EditorEvent {
  EditorEventKind kind;
  std::string data;
  friend bool operator==(const EditorEvent&, const EditorEvent&) = default;
};

// UI thread only, like every widget state.
class EditorModel {
 public:
  // One line only: inserted line feeds become spaces.
  bool SingleLine = false;
  // Enter submits instead of breaking the line (Shift+Enter still breaks it
  // unless SingleLine).
  bool Submit = false;
  // The user cannot change the text; the calls below still can.
  bool ReadOnly = false;
  // Drawn instead of every code point (a password field); 0 for none. A
  // masked editor never gives its text to the clipboard.
  char32_t Mask = 0;

  const std::string& Text() const;
  std::u32string_view Runes() const { return runes_; }
  size_t Len() const { return runes_.size(); }
  // Replaces the whole text as one history step; the caret goes to the end.
  void SetText(std::string_view text);

  // The caret and the other end of the selection; equal when nothing is
  // selected. The caret may come after the selection end.
  size_t Caret() const { return caret_; }
  size_t SelectionEnd() const { return end_; }
  size_t SelectionStart() const { return caret_ < end_ ? caret_ : end_; }
  size_t SelectionStop() const { return caret_ < end_ ? end_ : caret_; }
  size_t SelectionLen() const { return SelectionStop() - SelectionStart(); }
  std::string SelectedText() const;
  // Both clamped to the text.
  void SetCaret(size_t caret, size_t selection_end);
  void ClearSelection() { SetCaret(caret_, caret_); }

  // Replaces the selection by s (line feeds become spaces when SingleLine)
  // and puts the caret after it. One history step.
  void Insert(std::string_view s);
  // Replaces [start, end) by s as one history step; the caret goes after s.
  void Replace(size_t start, size_t end, std::string_view s);
  // The same, then caret and selection end as given (redo restores them too).
  void Replace(size_t start, size_t end, std::string_view s, size_t caret, size_t selection_end);
  // Typed text: like Insert, but consecutive typing within a word merges into
  // one history step.
  void Type(std::string_view s);
  // Deletes the selection, else from the caret to the given position.
  void DeleteTo(size_t pos);

  bool CanUndo() const { return undo_at_ > 0; }
  bool CanRedo() const { return undo_at_ < history_.size(); }
  // Reverts the last step, restoring the text and the caret and selection it
  // had before; false when there is none.
  bool Undo();
  bool Redo();

  // ImGui's voice: true once after the text changed (was submitted) since
  // the last call.
  bool Changed() { return std::exchange(changed_, false); }
  bool Submitted() { return std::exchange(submitted_, false); }
  // Events since the last call, oldest first.
  std::vector<EditorEvent> TakeEvents();
  void PushEvent(EditorEvent e);

  // Grows on every change of text, caret or selection (layout caching).
  uint64_t revision() const { return revision_; }
  uint64_t text_revision() const { return text_revision_; }

 private:
  struct Step {
    size_t pos;
    std::u32string removed;
    std::u32string inserted;
    size_t caret_before, end_before;
    size_t caret_after, end_after;
  };
  void Apply(size_t start, size_t end, std::u32string inserted, bool typing);
  void Splice(size_t start, size_t len, std::u32string_view with);
  void NoteSelection();
  void NoteChange();

  std::u32string runes_;
  mutable std::string utf8_;
  mutable bool utf8_valid_ = true;
  size_t caret_ = 0;
  size_t end_ = 0;
  std::vector<Step> history_;
  size_t undo_at_ = 0;      // steps before this index are done
  bool typing_open_ = false;  // the last step may take more typed text
  std::vector<EditorEvent> events_;
  bool changed_ = false;
  bool submitted_ = false;
  uint64_t revision_ = 0;
  uint64_t text_revision_ = 0;
};

}  // namespace nolt::ui
