// Markdown list editing for editors: a line break continues or ends a list,
// numbered items below are renumbered, Tab and Shift+Tab indent and outdent
// the list lines of the selection. Positions are code points; lines are
// separated by the line feed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolt::ui {

class Ctx;
class Editor;
class EditorModel;

// The marker at the start of a text (a quote, a bullet with an optional task
// box, or a number of 1 to 9 digits with "." or ")").
struct listMarker {
  std::string indent;     // leading spaces and tabs
  std::string prefix;     // the whole matched marker, indentation included
  std::string quote;      // the ">" run with the gaps after each; empty for lists
  std::string bullet;     // "-", "*" or "+"; empty otherwise
  std::string gap;        // spacing after the bullet or the number's delimiter
  bool task = false;      // a task box follows the bullet
  int64_t number = 0;     // 0 unless numbered
  std::string delimiter;  // "." or ")" of a numbered item

  bool numbered() const { return !delimiter.empty(); }
  // The marker of the following line; a task box comes back unchecked.
  std::string next() const;
};

// The marker at the start of text, or none.
std::optional<listMarker> parseListMarker(std::string_view text);

// Whether the line holding pos (clamped) starts with a bullet or a number.
bool listLineAt(std::u32string_view text, size_t pos);

struct ListEdit {
  std::u32string text;
  size_t caret = 0;
  size_t end = 0;           // selection end (listIndent only)
  bool handled = false;     // listNewline: the break was taken; listIndent: changed
};

// The list-aware line break for the selection a..b; not handled when the
// text before the caret on its line holds no complete marker.
ListEdit listNewline(std::u32string_view text, size_t a, size_t b);

// Renumbers the numbered items after the line holding pos, starting at n,
// passing over blank and nested lines.
std::u32string renumberAfter(std::u32string_view text, size_t pos, int64_t n,
                             const listMarker& marker);

// Tab (outdent false) and Shift+Tab over the list lines of the selection a..b;
// the caret stays the caret.
ListEdit listIndent(std::u32string_view text, size_t a, size_t b, bool outdent);

// Puts a new text into the editor as one minimal edit (one history step)
// and sets caret and selection end.
void replaceEditorText(EditorModel& editor, std::u32string_view text, size_t caret,
                       size_t selection_end);

// The line break of an editor: list-aware when the caret's line is a list
// item, else a plain line feed replacing the selection.
void editorListNewline(EditorModel& editor);

// Every frame, before the editor is laid out: while it holds the focus and
// its caret is on a list line, takes the presses of Tab (Shift+Tab) and
// indents (outdents) the list lines of the selection.
void handleListTab(Editor& editor, Ctx& ctx);
// Every frame, before the editor is laid out: takes the presses of Return and
// keypad Enter (with or without Shift) and breaks the line list-aware, ahead
// of the editor's own line handling.
void handleMarkdownEditorKeys(Editor& editor, Ctx& ctx);

}  // namespace nolt::ui
