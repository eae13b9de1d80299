/*
 * Lays out message text as one selectable run and keeps the selection to one message at a time:
 * the state stored under the key is drawn first, then checked against the key that last held the
 * focus.
 */
#include "ui/chat/chat_selectable.h"

#include <memory>

#include "ui/kit/kit_selection_clipboard.h"
#include "ui/kit/kit_styled_text.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_tabs.h"

namespace nolt::ui {

void trackMessageSelection(ContextMenus& menus, const std::string& key, SelectableText& state) {
  if (!state.focused || key == menus.messageSelectionKey) return;
  // With no state stored under the previous key, or with this same state there, nothing is cleared
  // and only the key moves on.
  if (auto it = menus.messageSelections.find(menus.messageSelectionKey);
      it != menus.messageSelections.end() && it->second != nullptr && it->second.get() != &state) {
    // Putting both ends at the caret empties the selection, which PaintSelectionWhenUnfocused
    // would otherwise keep painted after the focus is gone.
    it->second->SetCaret(it->second->Caret(), it->second->Caret());
    it->second->focused = false;
  }
  menus.messageSelectionKey = key;
}

Dims selectableMessageText(Ctx& ctx, ContextMenus& menus, const std::string& key, const std::string& text, Color c,
                           float sp, Face face) {
  std::unique_ptr<SelectableText>& slot = menus.messageSelections[key];
  if (slot == nullptr) slot = std::make_unique<SelectableText>();
  SelectableText& sel = *slot;
  StyledTextStyle style;
  style.PaintSelectionWhenUnfocused = true;
  const SelectableSpan span{face, sp, c, expandTabs(text)};
  selectionClipboardState& clip = menus.messageMenuTags[key];
  const Dims d = clip.selectable(ctx, sel, [&](Ctx& x) {
    FontShaper shaper(*x.kit->fonts);
    return LayoutStyled(x, sel, shaper, std::span<const SelectableSpan>(&span, 1), style,
                        x.kit->p.Accent.WithAlpha(kSelectionAlpha));
  });
  trackMessageSelection(menus, key, sel);
  return d;
}

}  // namespace nolt::ui
