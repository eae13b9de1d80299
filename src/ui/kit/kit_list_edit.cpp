/*
 * Turns line breaks and Tab presses into edits of Markdown list text. The key handlers take
 * matching presses out of the frame's input, have listNewline or listIndent compute a whole new
 * text, and pass it to replaceEditorText, which narrows it to the part that differs. The computing
 * functions work on plain code point strings and leave the editor alone, so a result that is not
 * handled can be dropped without undoing anything. Marker sizes in bytes serve as code point
 * counts throughout, which holds because markers are ASCII.
 */
#include "ui/kit/kit_list_edit.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <vector>

#include "base/text/strings.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_editor_model.h"
#include "ui/kit/kit_text_layout.h"
#include "ui/ui_patterns.h"

namespace nolt::ui {

namespace {

// Markers are ASCII, so their code point and byte lengths agree.
std::u32string Widen(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

bool Blank(std::u32string_view s) { return TrimSpace(FromRunes(s)).empty(); }

// Counts characters, not columns: a tab is one, just as it is in marker.indent.size(), which
// renumberAfter compares with this.
size_t LeadingBlanks(std::u32string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

std::optional<listMarker> MarkerOf(std::u32string_view text) {
  return parseListMarker(FromRunes(text));
}

}  // namespace

// A quote run already carries its gaps, so it is repeated as it stands. "- [x] " gives "- [ ] ",
// and "9) " gives "10) ".
std::string listMarker::next() const {
  if (!quote.empty()) return indent + quote;
  if (!bullet.empty()) return indent + bullet + gap + (task ? "[ ] " : "");
  return indent + std::to_string(number + 1) + delimiter + gap;
}

std::optional<listMarker> parseListMarker(std::string_view text) {
  auto m = Patterns().listMarker.FindSubmatch(text);
  if (!m) return std::nullopt;
  const auto& g = *m;
  listMarker out;
  out.prefix = std::string(g[0]);
  out.indent = std::string(g[1]);
  out.quote = std::string(g[2]);
  out.bullet = std::string(g[3]);
  if (!out.bullet.empty()) {
    out.gap = std::string(g[4]);
    out.task = !g[5].empty();
  } else if (!g[7].empty()) {
    // The pattern admits only a short run of digits, so the conversion cannot overflow and its
    // result is not checked.
    std::from_chars(g[6].data(), g[6].data() + g[6].size(), out.number);
    out.delimiter = std::string(g[7]);
    out.gap = std::string(g[8]);
  }
  return out;
}

// Parses the whole line, so a caret inside the marker counts too. A quote does not count, which
// leaves Tab alone on quoted lines.
bool listLineAt(std::u32string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  size_t ls = HardLineStart(text, pos);
  size_t le = HardLineEnd(text, pos);
  auto m = MarkerOf(text.substr(ls, le - ls));
  return m && (!m->bullet.empty() || m->numbered());
}

ListEdit listNewline(std::u32string_view text, size_t a, size_t b) {
  size_t start = std::min(std::min(a, b), text.size());
  size_t end = std::min(std::max(a, b), text.size());
  size_t ls = HardLineStart(text, start);
  size_t le = HardLineEnd(text, end);
  // Only the text up to the selection start is parsed: with the caret inside the marker there is
  // no complete match, and the caller inserts a plain break.
  auto m = MarkerOf(text.substr(ls, start - ls));
  if (!m) return {};

  size_t content = ls + m->prefix.size();
  std::u32string_view before = text.substr(content, start - content);
  std::u32string_view after = text.substr(end, le - end);
  ListEdit out;
  out.handled = true;
  // Text on either side of the selection makes the item non-empty, so a break right after the
  // marker still splits the item instead of ending the list.
  if (!Blank(before) || !Blank(after)) {
    std::u32string ins = U"\n" + Widen(m->next());
    out.text = std::u32string(text.substr(0, start)) + ins + std::u32string(text.substr(end));
    out.caret = out.end = start + ins.size();
    // The new item took number + 1, so the items below go on from number + 2: breaking after "1.
    // a" above "2. b" adds "2. " and turns "2. b" into "3. b". The caret lies on the new line,
    // which is therefore skipped.
    if (m->numbered()) out.text = renumberAfter(out.text, out.caret, m->number + 2, *m);
    return out;
  }
  // An empty item ends the list: its marker goes, the line break stays.
  out.text = std::u32string(text.substr(0, ls)) + std::u32string(text.substr(le));
  out.caret = out.end = ls;
  return out;
}

std::u32string renumberAfter(std::u32string_view text, size_t pos, int64_t n,
                             const listMarker& marker) {
  size_t nl = text.find(U'\n', std::min(pos, text.size()));
  if (nl == std::u32string_view::npos) return std::u32string(text);
  std::u32string out(text.substr(0, nl + 1));
  std::u32string_view rest = text.substr(nl + 1);

  bool renumbering = true;
  bool first = true;
  for (;;) {
    size_t e = rest.find(U'\n');
    // On the last line e is npos, and substr then yields the whole remainder.
    std::u32string_view line = rest.substr(0, e);
    if (!first) out += U'\n';
    first = false;
    // Deeper lines are copied without parsing, so a nested list keeps its own numbers and does not
    // end the outer run.
    if (!renumbering || Blank(line) || LeadingBlanks(line) > marker.indent.size()) {
      out += line;
    } else {
      auto m = MarkerOf(line);
      // Indentation and delimiter must both match: "2)" does not continue a list written with
      // "1.". Old numbers are ignored, so gaps and duplicates below come out consecutive.
      if (m && m->numbered() && m->indent == marker.indent && m->delimiter == marker.delimiter) {
        out += Widen(m->indent + std::to_string(n) + m->delimiter + m->gap);
        out += line.substr(m->prefix.size());
        ++n;
      } else {
        // The first line at this level or further out that is not such an item ends the run;
        // everything after it is copied unchanged, later numbered lists included.
        renumbering = false;
        out += line;
      }
    }
    if (e == std::u32string_view::npos) break;
    rest = rest.substr(e + 1);
  }
  return out;
}

// Rebuilds the text line by line from the line of the selection start to that of its end, mapping
// both ends into the new text on the way. Selected lines without a bullet or number are copied as
// they are.
ListEdit listIndent(std::u32string_view text, size_t a, size_t b, bool outdent) {
  a = std::min(a, text.size());
  b = std::min(b, text.size());
  const size_t s = std::min(a, b);
  const size_t e = std::max(a, b);
  const bool empty = s == e;
  const size_t first = HardLineStart(text, s);
  const size_t last = HardLineEnd(text, e);

  std::u32string out(text.substr(0, first));
  size_t new_s = s;
  size_t new_e = e;
  bool changed = false;
  size_t at = first;  // start of the current line in the old text
  for (;;) {
    const size_t le = HardLineEnd(text, at);
    std::u32string_view line = text.substr(at, le - at);
    const size_t ls = out.size();  // its start in the new text
    ptrdiff_t change = 0;
    size_t removed = 0;
    auto m = MarkerOf(line);
    if (m && (!m->bullet.empty() || m->numbered())) {
      if (!outdent) {
        out += U"    ";
        change = 4;
      } else if (!line.empty() && line[0] == '\t') {
        // Outdenting takes one level at most: a single tab, else four spaces, else the one to
        // three spaces there are.
        removed = 1;
      } else if (line.substr(0, 4) == U"    ") {
        removed = 4;
      } else {
        while (removed < line.size() && line[removed] == ' ') ++removed;
      }
      if (removed > 0) change = -static_cast<ptrdiff_t>(removed);
      if (change != 0) changed = true;
    }
    out += line.substr(removed);

    // A position of this line: moved by the change, or to the line start
    // when it lay inside removed indentation.
    auto moved = [&](size_t p, bool shifts) -> size_t {
      // With two spaces removed, a position at offset 1 lands on the line start and one at offset
      // 5 moves to offset 3.
      size_t offset = p - at;
      if (!shifts) return ls + offset;
      if (change < 0 && offset < removed) return ls;
      return static_cast<size_t>(static_cast<ptrdiff_t>(ls + offset) + change);
    };
    // A selection that starts exactly at a line start stays there, so the inserted indentation
    // becomes part of it; a bare caret moves along with its text.
    if (s >= at && s <= le) new_s = moved(s, empty || s != at);
    if (e >= at && e <= le) new_e = moved(e, true);

    // last is itself a line end, so the loop stops exactly there and the tail appended below
    // begins with the untouched line feed, if any.
    if (le >= last) break;
    out += U'\n';
    at = le + 1;
  }
  out += text.substr(last);
  if (!changed) return {};

  ListEdit r;
  r.handled = true;
  r.text = std::move(out);
  // Restores the direction of the selection: a was the caret, whichever side it was on.
  r.caret = a <= b ? new_s : new_e;
  r.end = a <= b ? new_e : new_s;
  return r;
}

void replaceEditorText(EditorModel& editor, std::u32string_view text, size_t caret,
                       size_t selection_end) {
  std::u32string_view old = editor.Runes();
  size_t prefix = 0;
  size_t max_prefix = std::min(old.size(), text.size());
  while (prefix < max_prefix && old[prefix] == text[prefix]) ++prefix;
  size_t suffix = 0;
  // The suffix may not reach into the prefix. Going from "aa" to "aaa", the prefix takes both old
  // characters, the suffix none, and one "a" is inserted at 2.
  size_t max_suffix = max_prefix - prefix;
  while (suffix < max_suffix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
    ++suffix;
  }
  std::string middle = FromRunes(text.substr(prefix, text.size() - suffix - prefix));
  editor.Replace(prefix, old.size() - suffix, middle, caret, selection_end);
}

void editorListNewline(EditorModel& editor) {
  ListEdit r = listNewline(editor.Runes(), editor.Caret(), editor.SelectionEnd());
  if (r.handled) {
    // After a break the selection is collapsed: both ends go to the new caret.
    replaceEditorText(editor, r.text, r.caret, r.caret);
  } else {
    editor.Insert("\n");
  }
}

namespace {

// A press of one of the keys with no modifier or Shift alone.
bool PlainOrShift(const KeyEvent& e, std::initializer_list<Key> keys) {
  // Releases and presses with Ctrl or other modifiers are refused and so stay in the input.
  if (!e.press || (e.mods & ~uint8_t(kModShift)) != 0) return false;
  return std::find(keys.begin(), keys.end(), e.key) != keys.end();
}

}  // namespace

void handleListTab(Editor& editor, Ctx& ctx) {
  if (ctx.disabled || ctx.input == nullptr || !editor.Focused() || editor.ReadOnly) return;
  if (!listLineAt(editor.Runes(), editor.Caret())) return;
  std::erase_if(ctx.input->mutable_keys(), [&](const KeyEvent& e) {
    if (!PlainOrShift(e, {Key::kTab})) return false;
    // Text and selection are read again for each press, so two Tabs in one frame indent twice.
    ListEdit r = listIndent(editor.Runes(), editor.Caret(), editor.SelectionEnd(), (e.mods & kModShift) != 0);
    if (r.handled) {
      replaceEditorText(editor, r.text, r.caret, r.end);
      ctx.Redraw();
    }
    // The press is consumed even when nothing changed, such as Shift+Tab on an item without
    // indentation; otherwise it would remain for whatever reads the keys next.
    return true;
  });
}

void handleMarkdownEditorKeys(Editor& editor, Ctx& ctx) {
  if (ctx.disabled || ctx.input == nullptr || !editor.Focused() || editor.ReadOnly) return;
  std::erase_if(ctx.input->mutable_keys(), [&](const KeyEvent& e) {
    if (!PlainOrShift(e, {Key::kReturn, Key::kKeypadEnter})) return false;
    editorListNewline(editor);
    ctx.Redraw();
    return true;
  });
}

}  // namespace nolt::ui
