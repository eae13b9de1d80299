// Selectable message text, apart from the label family: the styled text's
// header cannot share a unit with it.
#pragma once

#include <string>

#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_fonts.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

// The text (tabs expanded) as one selectable text in colour c at sp, under
// the key's selection and copy-on-select states; when it takes the focus,
// the message that held the selection before loses it.
Dims selectableMessageText(Ctx& ctx, ContextMenus& menus, const std::string& key, const std::string& text, Color c,
                           float sp, Face face = Face::kRegular);

// When the state has the focus and the key is not the last message that
// took it: clears that message's selection and remembers the key.
void trackMessageSelection(ContextMenus& menus, const std::string& key, SelectableText& state);

}  // namespace nolt::ui
