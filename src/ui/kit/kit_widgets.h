// Surfaces, containers and the standard controls of the drawing kit, in
// ImGui's voice: free functions over the layout context; controls return
// their size and the caller reads its click area's clicks.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

// [SECTION] Surfaces and containers

// The content inside the inset over a rounded rectangle of its size (radius dp).
Dims surface(Ctx& ctx, Color c, float radius, Edges inset, const Widget& content);
// A card across the whole width: 1 px Line border, Card fill, 12 dp corners,
// inset 14/14/16/16; the content stretches across it.
Dims card(Ctx& ctx, const Widget& content);
// Widgets top to bottom at their natural sizes, exactly gap dp apart.
Dims column(Ctx& ctx, float gap, std::span<const Widget> widgets);
Dims column(Ctx& ctx, float gap, std::initializer_list<Widget> widgets);
// Widgets left to right at their natural sizes, gap dp apart, centred vertically.
Dims row(Ctx& ctx, float gap, std::span<const Widget> widgets);
Dims row(Ctx& ctx, float gap, std::initializer_list<Widget> widgets);

// [SECTION] Pointer areas

// The content inside the click area: its presses, clicks and hover, and the
// hand pointer over its rectangle.
Dims clickable(Ctx& ctx, Clickable& click, const Widget& content);
// The content, reported to assistive technology with these semantics under
// tag (a click area's address adds them to its button).
Dims semantic(Ctx& ctx, const void* tag, Semantics sem, const Widget& content);
// The content with an area over it that reports pointer events under tag;
// with pass_through they also reach what lies below.
Dims pointerArea(Ctx& ctx, const void* tag, const Widget& content, bool pass_through = true);
// A window-wide area that reports presses under tag and passes them on
// (outside-press dismissal of menus and popovers).
void passThroughArea(Ctx& ctx, const void* tag, Size window);
// Whether a press of the secondary button reached the tag since the last
// call; takes every press queued for it.
bool secondaryClicked(const void* tag, Ctx& ctx);
// Records the content and draws it after the whole frame, above all layers,
// at pos px from here with exactly these constraints.
void deferAt(Ctx& ctx, Point pos, Constraints cs, const Widget& content);

// [SECTION] Controls

// A text button: primary (Accent), danger (Card with Red text) or ordinary
// (Card2); hovered one eighth toward the text colour.
Dims button(Ctx& ctx, Clickable& click, std::string_view label, bool primary, bool danger);
// A 32 dp square icon button; a Card2 rounded square while hovered.
Dims iconBtn(Ctx& ctx, Clickable& click, const Icon& icon, Color c);
// The same, a button named name for assistive technology.
Dims iconBtn(Ctx& ctx, Clickable& click, const Icon& icon, Color c, std::string_view name);
// The content of an icon button; an overlay is laid out first in the
// incoming context (a hover tip).
Widget iconBtnContent(Clickable& click, const Icon& icon, Color c, Widget overlay = {});
// Text in Fg at 12 sp inside an outlined pill.
Dims pill(Ctx& ctx, Clickable& click, std::string_view label, bool selected);
// A fully rounded shape with a 1 px Line border: Card2 when selected, else
// Card while hovered, else Panel.
Dims outlinedPill(Ctx& ctx, Clickable& click, bool selected, Edges inset, const Widget& content);
// A 6 dp dot, 5 dp of space, and the text at 12 sp, both in the colour; the
// text keeps to one line, cut with "…" where the room ends.
Dims status(Ctx& ctx, Color c, std::string_view label);
// A text field across the whole width (Card2, 8 dp corners, inset 8/8/10/10).
Dims field(Ctx& ctx, Editor& editor, std::string_view hint, bool monospaced, float min_height);
// The same, named for assistive technology by the caption shown above it;
// its hint is then its description.
Dims field(Ctx& ctx, Editor& editor, std::string_view hint, bool monospaced, float min_height,
           std::string_view caption);
// Hands the keyboard focus to the editor when it is the one requested.
void focusIfRequested(Ctx& ctx, Editor& editor);

}  // namespace nolt::ui
