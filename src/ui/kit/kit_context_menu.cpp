/*
 * Opens, places, draws and closes the right-click menus of editors and messages. The position of a
 * secondary press is recorded before the layout, the wrappers then decide whether that click opens
 * their menu, and editorContextMenu finally carries out the chosen item and draws whatever is
 * still open. The open state is held in editorMenu and messageMenuText, so clearing those is all
 * it takes to close. Hit testing and drawing both go through editorMenuOrigin and must be given
 * the same height.
 */
#include "ui/kit/kit_context_menu.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text/strings.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kAgentMark = "|agent|";
constexpr float kFar = 1e7f;

uint8_t Bit(Button b) { return uint8_t(1u << uint8_t(b)); }
// An event with an empty button mask is judged by its own button, so the callers can test bits in
// either case.
uint8_t HeldButtons(const PointerEvent& e) { return e.buttons != 0 ? e.buttons : Bit(e.button); }

void WriteText(Ctx& ctx, const std::string& text) {
  if (!ctx.disabled) CurrentClipboard().Write(kTypeText, text);
}

}  // namespace

bool isAgentMessageKey(std::string_view key) { return key.find(kAgentMark) != std::string_view::npos; }

float ContextMenus::messageMenuHeight() const {
  return isAgentMessageKey(messageMenuKey) ? kMenuHeightDp : kShortMenuHeightDp;
}

IntPoint ContextMenus::editorMenuOrigin(Ctx& ctx, float h_dp) const {
  const int w = ctx.Dp(kMenuWidthDp), h = ctx.Dp(h_dp);
  IntPoint o = editorMenuPos;
  // Pushes the menu back inside: with a window 800 px wide and a menu of 190 px, a press at x 700
  // gives 610. The clamp to 0 comes last, so a menu larger than the window keeps its top-left
  // corner visible.
  if (o.x + w > window_.w) o.x = window_.w - w;
  if (o.y + h > window_.h) o.y = window_.h - h;
  o.x = std::max(o.x, 0);
  o.y = std::max(o.y, 0);
  return o;
}

Dims ContextMenus::editorWithMenu(Ctx& ctx, Editor& ed, const Widget& draw) {
  selectionClipboardState& st = editorMenuTags[&ed];
  if (secondaryClicked(&st.menuTag, ctx)) {
    editorMenu = &ed;
    // An empty text is what closes the message menu, so both can never be open after this.
    messageMenuText.clear();
  }
  const Dims d = st.editor(ctx, ed, draw);
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), &st.menuTag,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return d;
}

Dims ContextMenus::messageWithMenu(Ctx& ctx, const std::string& key, const std::string& text,
                                   const Widget& draw) {
  // A blank message is drawn without a menu. An empty text could not open one anyway, since the
  // menu counts as open only while its text is not empty.
  if (TrimSpace(text).empty()) return draw(ctx);
  selectionClipboardState& st = messageMenuTags[key];
  if (secondaryClicked(&st.menuTag, ctx)) {
    messageMenuKey = key;
    messageMenuFullText = text;
    // The text to copy is refined in steps: the raw text, then the rendered text of an agent
    // message, then the current selection. A step that yields nothing leaves the earlier value, so
    // the menu always opens with a text.
    messageMenuText = text;
    if (isAgentMessageKey(key) && selectionText) {
      std::string rendered = selectionText(text);
      if (!rendered.empty()) messageMenuText = std::move(rendered);
    }
    // The last focused selectable may be a block of this message. For key "a1" the key "a1#2"
    // matches, while "a12" does not, because the character after the prefix must be '#'.
    const bool part = messageSelectionKey == key ||
                      (messageSelectionKey.size() > key.size() && messageSelectionKey.starts_with(key) &&
                       messageSelectionKey[key.size()] == '#');
    std::string selected = messageSelection(part ? messageSelectionKey : key);
    if (!selected.empty()) messageMenuText = std::move(selected);
    editorMenu = nullptr;
  }
  const Dims d = draw(ctx);
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), &st.menuTag,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return d;
}

void ContextMenus::updateEditorPointer(Ctx& ctx) {
  // Refreshed first, because editorMenuOrigin below clamps against it.
  window_ = ctx.cs.max;
  if (ctx.input == nullptr) return;
  for (const PointerEvent& e : ctx.input->Take(&editorPointer)) {
    if (e.kind != PointerEvent::kPress || ctx.disabled) continue;
    const uint8_t held = HeldButtons(e);
    // Every secondary press is remembered, whether or not a menu follows, so a wrapper that opens
    // one during the layout finds its position ready.
    if (held & Bit(Button::kSecondary)) {
      editorMenuPos = IntPoint{int(std::trunc(e.pos.x)), int(std::trunc(e.pos.y))};
      continue;
    }
    if (!(held & Bit(Button::kPrimary)) || (!messageMenuOpen() && !editorMenuOpen())) continue;
    // Must be the height the menu is drawn with, or presses on the last row would count as
    // outside.
    const float h = messageMenuOpen() ? messageMenuHeight() : kMenuHeightDp;
    const IntPoint o = editorMenuOrigin(ctx, h);
    const float x0 = float(o.x), y0 = float(o.y);
    const float x1 = x0 + float(ctx.Dp(kMenuWidthDp)), y1 = y0 + float(ctx.Dp(h));
    // The right and bottom edges are exclusive: for a menu at x 100 that is 190 px wide, a press
    // at 289 is inside and one at 290 closes it.
    if (e.pos.x < x0 || e.pos.x >= x1 || e.pos.y < y0 || e.pos.y >= y1) closeMenus();
  }
}

bool ContextMenus::copyEditorSelection(Ctx& ctx, Editor& ed) {
  // A masked editor never gives its text away.
  if (ed.Mask != 0) return false;
  const std::string s = ed.SelectedText();
  if (s.empty()) return false;
  WriteText(ctx, s);
  return true;
}

Dims ContextMenus::editorMenuItem(Ctx& ctx, Clickable& click, std::string_view text) {
  const Color fg = ctx.kit != nullptr ? ctx.kit->p.Fg : kDarkPalette.Fg;
  return clickable(ctx, click, [&](Ctx& c) {
    return Inset(c, Edges{6, 6, 9, 0}, [&](Ctx& c2) { return label(c2, text, fg, 13).Layout(c2); });
  });
}

void ContextMenus::drawMenu(Ctx& ctx, float h_dp, bool message) {
  const IntPoint o = editorMenuOrigin(ctx, h_dp);
  const Color card = ctx.kit != nullptr ? ctx.kit->p.Card : kDarkPalette.Card;
  std::vector<std::pair<Clickable*, std::string_view>> items;
  if (message) {
    items = {{&messageMenuCopy, "Копировать"},
             {&messageMenuSelectAll, "Выделить всё"},
             {&messageMenuCopyFull, "Копировать сообщение"}};
    // The fourth row depends on the same test as the taller size in messageMenuHeight; change both
    // together.
    if (isAgentMessageKey(messageMenuKey)) {
      const auto it = messageSelectMode.find(messageMenuKey);
      const bool plain = it != messageSelectMode.end() && it->second;
      items.emplace_back(&messageMenuSelectText, plain ? "Показать форматирование" : "Выделить текст");
    }
  } else {
    items = {{&editorCopy, "Копировать"},
             {&editorCut, "Вырезать"},
             {&editorPaste, "Вставить"},
             {&editorSelectAll, "Выделить всё"}};
  }
  const Size size{ctx.Dp(kMenuWidthDp), ctx.Dp(h_dp)};
  deferAt(ctx, Point{float(o.x), float(o.y)}, Constraints::Exact(size), [&](Ctx& c) {
    return surface(c, card, 8, Edges::All(5), [&](Ctx& inner) {
      std::vector<Widget> rows;
      for (auto& [click, text] : items) {
        // The pointer and the text are captured by value, because the rows are laid out after this
        // loop has ended.
        rows.push_back([this, click, text](Ctx& r) { return editorMenuItem(r, *click, text); });
      }
      return column(inner, 0, rows);
    });
  });
}

void ContextMenus::editorContextMenu(Ctx& ctx) {
  window_ = ctx.cs.max;
  // This area brings presses from anywhere in the window to updateEditorPointer, which takes them
  // by the same tag.
  ctx.ops->AddArea(Rect{-kFar, -kFar, kFar, kFar}, &editorPointer,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  // The message menu is handled first and returns, so the editor part below runs only when no
  // message menu was open on entry.
  if (messageMenuOpen()) {
    bool chosen = false;
    if (messageMenuCopy.Clicked(ctx)) {
      WriteText(ctx, messageMenuText);
      chosen = true;
    }
    if (messageMenuSelectAll.Clicked(ctx)) {
      selectAllMessageText();
      chosen = true;
    }
    if (messageMenuCopyFull.Clicked(ctx)) {
      WriteText(ctx, messageMenuFullText);
      chosen = true;
    }
    if (messageMenuSelectText.Clicked(ctx)) {
      toggleSelectMode();
      chosen = true;
    }
    // Cleared only after all items were checked, since the copy item still reads this text. The
    // menu is then not drawn again in this frame.
    if (chosen) messageMenuText.clear();
    if (messageMenuOpen()) drawMenu(ctx, messageMenuHeight(), true);
    return;
  }
  if (editorMenu == nullptr) return;
  Editor& ed = *editorMenu;
  bool chosen = false;
  if (editorCopy.Clicked(ctx)) {
    copyEditorSelection(ctx, ed);
    chosen = true;
  }
  if (editorCut.Clicked(ctx)) {
    // Inserting an empty string replaces the selection with nothing. It runs only after the copy
    // succeeded, so a masked editor loses no text; a read-only one is neither copied nor changed
    // here.
    if (!ed.ReadOnly && copyEditorSelection(ctx, ed)) ed.Insert("");
    chosen = true;
  }
  if (editorPaste.Clicked(ctx)) {
    if (!ed.ReadOnly && !ctx.disabled) {
      // The editor's address is the tag that its own Layout takes data with. The answer comes in a
      // later frame, hence the redraw.
      CurrentClipboard().Read(&ed);  // the editor takes it as its own paste
      if (ctx.kit != nullptr) ctx.kit->focusNext = &ed;
      ctx.Redraw();
    }
    chosen = true;
  }
  if (editorSelectAll.Clicked(ctx)) {
    ed.SetCaret(0, ed.Len());
    if (ctx.kit != nullptr && !ctx.disabled) ctx.kit->focusNext = &ed;
    chosen = true;
  }
  if (chosen) editorMenu = nullptr;
  if (editorMenu != nullptr) drawMenu(ctx, kMenuHeightDp, false);
}

}  // namespace nolt::ui
