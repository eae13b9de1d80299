// Pieces the management screens share: the screen header, the scrolling
// list over a ListState, a checkbox, a radio button, a navigation-style row
// and the information row of a card.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

// The common screen header (header of ui/chat/chat_header.h), under the name
// the screens call it by, with its action buttons kept apart.
Dims screenHeader(Ctx& ctx, std::string_view title, const Widget& subtitle, std::span<const Widget> actions,
                  bool sidebarCollapsed);

// A vertical list of n items that scrolls with the wheel over it; the
// position stays within the content. Fills the constraints' maximum.
Dims listView(Ctx& ctx, ListState& list, size_t n, const std::function<Dims(Ctx&, size_t)>& item);

// A checkbox with its label; flips value on a click and returns true then.
bool checkbox(Ctx& ctx, Clickable& click, bool& value, std::string_view text, Dims* dims, float sp = 13);
// A radio button with its label in Fg; the caller reads the click area.
Dims radioButton(Ctx& ctx, Clickable& click, bool selected, std::string_view text);


// An information row: the muted caption at its own width and the value at
// the right (Fg, 12 sp, at most 2 lines).
Dims infoRow(Ctx& ctx, std::string_view caption, std::string_view value);

// The widget laid out in a copy of ctx that takes no input (a disabled control).
Dims disabledWidget(Ctx& ctx, const Widget& w);

}  // namespace nolt::ui
