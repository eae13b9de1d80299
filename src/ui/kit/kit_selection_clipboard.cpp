/*
 * Copies finished selections and turns a middle click into a paste that lands in a later frame.
 * The editor step reads presses, draws, handles clipboard data that arrived, starts a new read if
 * there was a click, then copies the selection and registers its area. The text and caret noted at
 * the click must still match when the data comes.
 */
#include "ui/kit/kit_selection_clipboard.h"

#include <cmath>

#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_editor.h"

namespace nolt::ui {

namespace {

uint8_t Bit(Button b) { return uint8_t(1u << uint8_t(b)); }

// The buttons held at a press; a window layer that does not report them
// reports the pressed one alone.
uint8_t HeldButtons(const PointerEvent& e) { return e.buttons != 0 ? e.buttons : Bit(e.button); }

Point OriginOf(const Input& in, const void* tag) {
  for (const Area& a : in.areas()) {
    if (a.tag == tag) return {a.rect.x0, a.rect.y0};
  }
  return {};
}

}  // namespace

std::optional<Point> selectionClipboardState::pointerEvents(Ctx& ctx) {
  if (ctx.input == nullptr) return std::nullopt;
  std::optional<Point> at;
  // Positions are relative to the area that listen registered; if the tag has none yet, the origin
  // is (0, 0).
  const Point origin = OriginOf(*ctx.input, this);
  for (const PointerEvent& e : ctx.input->Take(this)) {
    if (e.kind != PointerEvent::kPress || e.touch) continue;
    const uint8_t held = HeldButtons(e);
    if (held == Bit(Button::kMiddle)) {
      at = e.pos - origin;
    } else if (held == Bit(Button::kPrimary)) {
      // Forgetting the text lets the same words be copied again when they are selected anew.
      lastSelection.clear();
    }
  }
  // Tested after the loop, so a disabled widget still uses up its events.
  if (ctx.disabled) return std::nullopt;
  return at;
}

void selectionClipboardState::copySelection(Ctx& ctx, const std::string& text) {
  if (text.empty()) {
    lastSelection.clear();
    return;
  }
  // Nothing is remembered during a drag, so the text at its release still counts as new.
  if (selecting || text == lastSelection) return;
  lastSelection = text;
  if (ctx.disabled) return;
  Clipboard& clip = CurrentClipboard();
  clip.Write(kTypeText, text, Selection::kClipboard);
  if (clip.HasPrimary()) clip.Write(kTypeText, text, Selection::kPrimary);
}

void selectionClipboardState::listen(Ctx& ctx, Size size) {
  ctx.ops->AddArea(Rect::Of({0, 0}, size), this,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
}

Dims selectionClipboardState::editor(Ctx& ctx, Editor& ed, const Widget& draw) {
  const std::optional<Point> at = pointerEvents(ctx);
  if (at) pastePending = false;  // a new middle click replaces a pending paste
  const Dims d = draw(ctx);

  for (const ClipboardData& data : CurrentClipboard().Take(this)) {
    const bool typed = data.type == kTypeText || data.type == kTypePng || data.type == kTypeUriList ||
                       data.type == kTypeGnomeFiles;
    if (!typed) continue;
    const bool lands = pastePending && !ed.ReadOnly && ed.Mask == 0 && !ctx.disabled && ed.Focused() &&
                       ed.Text() == pasteText && ed.Caret() == pasteCaret &&
                       ed.SelectionEnd() == pasteCaret && data.type == kTypeText && data.ok &&
                       data.data.size() <= kMaxPasteBytes;
    if (lands) {
      ed.SetCaret(pasteCaret, pasteCaret);
      ed.Insert(data.data);
      ctx.Redraw();
    }
    // Typed data ends the wait even when it did not land, so a later reply cannot paste.
    pastePending = false;
    pasteText.clear();
  }

  selecting = ed.Dragging();
  if (at && !ed.ReadOnly && ed.Mask == 0 && !ctx.disabled) {
    // Caret and text are noted together here; the landing test above compares both with the
    // editor's state.
    pasteCaret = editorCaretAt(ed, at->x, at->y);
    pasteText = ed.Text();
    ed.SetCaret(pasteCaret, pasteCaret);
    ed.RequestFocus();
    pastePending = true;
    CurrentClipboard().Read(this, Selection::kPrimary);
    ctx.Redraw();  // the data arrives as an event of a later frame
  }
  // Masked text is kept off the clipboard.
  if (ed.Mask != 0 || ctx.disabled) {
    lastSelection.clear();
  } else {
    copySelection(ctx, ed.SelectedText());
  }
  listen(ctx, d.size);
  return d;
}

size_t editorCaretAt(Editor& ed, float x, float y) {
  ed.MoveCaretTo(Point{std::round(x), std::round(y)});
  return ed.Caret();
}

}  // namespace nolt::ui
