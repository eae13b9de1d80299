// The message half of the context menus: it reaches the selectable texts,
// whose header cannot share a unit with the label family's.
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_styled_text.h"
#include "ui/kit/kit_text_layout.h"

namespace nolt::ui {

// Constructor and destructor are defined here because the header only declares SelectableText,
// while destroying the map of unique_ptr needs the complete type.
ContextMenus::ContextMenus() = default;
ContextMenus::~ContextMenus() = default;

std::string ContextMenus::messageSelection(const std::string& key) const {
  auto it = messageSelections.find(key);
  if (it == messageSelections.end() || it->second == nullptr) return {};
  return it->second->SelectedText();
}

void ContextMenus::selectAllMessageText() {
  std::string text = messageMenuFullText;
  if (isAgentMessageKey(messageMenuKey)) {
    if (selectionText) {
      std::string rendered = selectionText(text);
      if (!rendered.empty()) text = std::move(rendered);
    }
    // The message switches to its plain form, because the selection made below counts runes of
    // that text.
    messageSelectMode[messageMenuKey] = true;
  }
  auto& sel = messageSelections[messageMenuKey];
  if (sel == nullptr) sel = std::make_unique<SelectableText>();
  // Counted before the text is moved away on the next line.
  const size_t n = ToRunes(text).size();
  sel->SetText(std::move(text));
  sel->SetCaret(0, n);
}

void ContextMenus::toggleSelectMode() {
  bool& mode = messageSelectMode[messageMenuKey];
  mode = !mode;
  if (mode) return;
  auto it = messageSelections.find(messageMenuKey);
  if (it != messageSelections.end() && it->second != nullptr) {
    // Going back to formatting collapses the selection onto the caret; otherwise messageWithMenu
    // would still find the old selection and offer it for copying.
    it->second->SetCaret(it->second->Caret(), it->second->Caret());
  }
}

}  // namespace nolt::ui
