// The preview's selection: set on the selectable text of one block, apart
// from the preview's unit (the styled-text header clashes with the label family's).
#include <string>

#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_styled_text.h"

namespace nolt::ui {

void previewSelect(ContextMenus& menus, const std::string& key, size_t from, size_t to) {
  auto& sel = menus.messageSelections[key];
  if (sel) sel->SetCaret(from, to);
  menus.messageSelectionKey = key;
}

}  // namespace nolt::ui
