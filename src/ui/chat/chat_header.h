// The common screen header of the main area and the icon buttons of headers
// and small toolbars. Frame code.
#pragma once

#include <span>
#include <string_view>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/ui_icons.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class App;

// The screen header: inset 12/10 dp, 12 dp at the right and 18 dp at the
// left (32 dp while the sidebar is collapsed); the title (17 sp, Fg, one
// line) with the subtitle 2 dp below it takes the width the actions leave;
// the actions follow at their own sizes, no gap added; a 1 px Line rule below.
Dims header(Ctx& ctx, std::string_view title, const Widget& subtitle, std::span<const Widget> actions,
            bool sidebarCollapsed);
// The same with the sidebar state of the interface.
Dims header(App& app, Ctx& ctx, std::string_view title, const Widget& subtitle = {},
            std::span<const Widget> actions = {});

// A 32 dp icon button with a hover tip: Card2 rounded 8 dp while hovered,
// the icon inset 7 dp in the colour.
Dims headerIconBtn(Ctx& ctx, hoverTip& tip, Clickable& click, const Icon& icon, Color c, std::string_view text);
// A 44 dp icon button with a hover tip: Card2 rounded 8 dp while hovered or
// pressed, the icon inset 13 dp, a 2 dp Accent ring while it holds the
// keyboard focus.
Dims dialogueHeaderIconBtn(Ctx& ctx, hoverTip& tip, Clickable& click, const Icon& icon, Color c,
                           std::string_view text);

}  // namespace nolt::ui
