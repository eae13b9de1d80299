/*
 * Holds the text as code points and sends each edit through Apply, which records a history step
 * and splices the new text in. Undo and Redo run recorded steps through the same Splice without
 * recording new ones. Splice marks the UTF-8 copy stale and raises the text revision; NoteChange
 * and NoteSelection then raise the general revision and queue events, which wait until TakeEvents
 * empties the queue.
 */
#include "ui/kit/kit_editor_model.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "ui/kit/kit_text_layout.h"

namespace nolt::ui {

namespace {

// Enough for any editing session; the oldest steps go first.
constexpr size_t kMaxHistorySteps = 500;

}  // namespace

// Encodes on demand: the first call after an edit rewrites the cached string, so a reference kept
// from earlier then shows the new text.
const std::string& EditorModel::Text() const {
  if (!utf8_valid_) {
    utf8_ = FromRunes(runes_);
    utf8_valid_ = true;
  }
  return utf8_;
}

void EditorModel::SetText(std::string_view text) {
  std::u32string r = ToRunes(text);
  // Setting the same text again adds no history step and no change event; at most the caret moves.
  if (r == runes_) {
    SetCaret(runes_.size(), runes_.size());
    return;
  }
  typing_open_ = false;
  Apply(0, runes_.size(), std::move(r), false);
}

std::string EditorModel::SelectedText() const {
  return FromRunes(std::u32string_view(runes_).substr(SelectionStart(), SelectionLen()));
}

void EditorModel::SetCaret(size_t caret, size_t selection_end) {
  caret = std::min(caret, runes_.size());
  selection_end = std::min(selection_end, runes_.size());
  // An unchanged caret must return here, before the typing run is closed and a select event
  // queued.
  if (caret == caret_ && selection_end == end_) return;
  caret_ = caret;
  end_ = selection_end;
  typing_open_ = false;
  NoteSelection();
}

void EditorModel::Insert(std::string_view s) {
  typing_open_ = false;
  Apply(SelectionStart(), SelectionStop(), ToRunes(s), false);
}

void EditorModel::Replace(size_t start, size_t end, std::string_view s) {
  start = std::min(start, runes_.size());
  // A reversed range becomes an insertion at start: (6, 2) in a text of 10 gives [6, 6).
  end = std::min(std::max(start, end), runes_.size());
  typing_open_ = false;
  Apply(start, end, ToRunes(s), false);
}

void EditorModel::Replace(size_t start, size_t end, std::string_view s, size_t caret,
                          size_t selection_end) {
  uint64_t before = text_revision_;
  Replace(start, end, s);
  caret = std::min(caret, runes_.size());
  selection_end = std::min(selection_end, runes_.size());
  // With an unchanged text revision no step was added, and back() would be some earlier edit whose
  // caret must stay.
  if (text_revision_ != before && undo_at_ == history_.size() && !history_.empty()) {
    history_.back().caret_after = caret;
    history_.back().end_after = selection_end;
  }
  SetCaret(caret, selection_end);
}

void EditorModel::Type(std::string_view s) {
  Apply(SelectionStart(), SelectionStop(), ToRunes(s), true);
}

void EditorModel::DeleteTo(size_t pos) {
  typing_open_ = false;
  if (SelectionLen() > 0) {
    Apply(SelectionStart(), SelectionStop(), {}, false);
    return;
  }
  pos = std::min(pos, runes_.size());
  if (pos == caret_) return;
  Apply(std::min(pos, caret_), std::max(pos, caret_), {}, false);
}

void EditorModel::Apply(size_t start, size_t end, std::u32string inserted, bool typing) {
  // Done before the comparison and the recording, so that the step holds exactly what enters the
  // text.
  if (SingleLine) std::replace(inserted.begin(), inserted.end(), U'\n', U' ');
  if (start == end && inserted.empty()) return;
  std::u32string removed = runes_.substr(start, end - start);
  if (removed == inserted) {
    SetCaret(start + inserted.size(), start + inserted.size());
    return;
  }
  const size_t after = start + inserted.size();

  // Typing continues the open step while it stays inside one word: a space
  // typed after a letter starts a new step.
  bool merge = typing && typing_open_ && removed.empty() && undo_at_ == history_.size() &&
               !history_.empty();
  if (merge) {
    Step& last = history_.back();
    // The new text must begin where the step ends: "ab" inserted at 3 accepts more at 5, with the
    // caret untouched since.
    bool contiguous = last.removed.empty() && last.pos + last.inserted.size() == start &&
                      caret_ == last.caret_after && end_ == last.end_after;
    // Typing "ab cd" letter by letter gives two steps, "ab" and " cd": the space opens one, and c
    // follows a space, so it merges.
    bool word_ends = !inserted.empty() && IsSpaceRune(inserted.front()) &&
                     !last.inserted.empty() && !IsSpaceRune(last.inserted.back());
    merge = contiguous && !word_ends;
  }
  if (merge) {
    Step& last = history_.back();
    last.inserted += inserted;
    last.caret_after = last.end_after = after;
  } else {
    // A new edit discards the undone steps, which no longer fit the text.
    history_.resize(undo_at_);
    // caret_ and end_ still hold the values from before the edit here, which Undo restores.
    history_.push_back(Step{start, removed, inserted, caret_, end_, after, after});
    if (history_.size() > kMaxHistorySteps) history_.erase(history_.begin());
    undo_at_ = history_.size();
  }
  Splice(start, end - start, inserted);
  caret_ = end_ = after;
  typing_open_ = typing;
  NoteChange();
  NoteSelection();
}

void EditorModel::Splice(size_t start, size_t len, std::u32string_view with) {
  runes_.replace(start, len, with);
  utf8_valid_ = false;
  ++text_revision_;
}

bool EditorModel::Undo() {
  if (undo_at_ == 0) return false;
  const Step& s = history_[--undo_at_];
  // Undoing "cat" replaced by "horse" at 4 takes out 5 code points there and puts 3 back.
  Splice(s.pos, s.inserted.size(), s.removed);
  caret_ = std::min(s.caret_before, runes_.size());
  end_ = std::min(s.end_before, runes_.size());
  typing_open_ = false;
  NoteChange();
  NoteSelection();
  return true;
}

bool EditorModel::Redo() {
  if (undo_at_ >= history_.size()) return false;
  const Step& s = history_[undo_at_++];
  Splice(s.pos, s.removed.size(), s.inserted);
  caret_ = std::min(s.caret_after, runes_.size());
  end_ = std::min(s.end_after, runes_.size());
  typing_open_ = false;
  NoteChange();
  NoteSelection();
  return true;
}

std::vector<EditorEvent> EditorModel::TakeEvents() {
  std::vector<EditorEvent> out;
  out.swap(events_);
  return out;
}

void EditorModel::PushEvent(EditorEvent e) {
  if (e.kind == EditorEventKind::kSubmit) submitted_ = true;
  events_.push_back(std::move(e));
}

void EditorModel::NoteSelection() {
  ++revision_;
  // Only adjacent select events collapse; one queued after another kind is kept, preserving the
  // order.
  if (events_.empty() || events_.back().kind != EditorEventKind::kSelect) {
    events_.push_back({EditorEventKind::kSelect, {}});
  }
}

void EditorModel::NoteChange() {
  ++revision_;
  changed_ = true;
  // Searches the whole queue, so repeated edits between two TakeEvents calls report one change, at
  // the place of the first.
  for (const EditorEvent& e : events_) {
    if (e.kind == EditorEventKind::kChange) return;
  }
  events_.push_back({EditorEventKind::kChange, {}});
}

}  // namespace nolt::ui
