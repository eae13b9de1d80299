// The panel layout kit: the cards, rows, badges, hints, segmented switches,
// statistics tiles, bars and buttons of the side panels and the management
// screens. Controls lay themselves out at once and return their size;
// builders return a Widget that the caller places. Colours are palette roles
// read at layout time; the kit keeps no state between frames.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/ui_icons.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

// Tone of a panel button (wsButtonBox); any other value draws as wsPlain.
enum wsStyle : int {
  wsPlain = 0,
  wsAccent = 1,
  wsDanger = 2,
  wsLink = 3,
  wsAmber = 4,
  wsAmberWarning = 5,
};

// The three colours of a panel button's face.
struct ButtonFace {
  Color border, fill, text;
  friend constexpr bool operator==(const ButtonFace&, const ButtonFace&) = default;
};

// Fully transparent.
inline constexpr Color kNoColor{0, 0, 0, 0};

// The colour with its alpha scaled by factor / 255 (rounding down).
Color fade(Color c, int factor);

// [SECTION] Button faces

// The face of a wsStyle tone.
ButtonFace wsStyleFace(const Palette& p, int tone);
// The face of a taskButton tone (1 accent, 2 danger outline, 100 red fill, else plain).
ButtonFace taskButtonFace(const Palette& p, int tone);
// Hover and disabled changes: hovered (only while enabled) moves a fill one
// eighth toward the text, or shows Card2 where there is no fill; disabled
// dims border, fill and text to 120, 90 and 110 of 255.
ButtonFace faceState(const Palette& p, ButtonFace f, bool hovered, bool enabled);
// Whether the click area holds the keyboard focus.
bool wsFocused(const Ctx& ctx, const Clickable& click);

// [SECTION] Controls

// A panel button in a wsStyle tone: 13 sp medium label, 9 dp corners, inset
// 7/13 dp (4 dp for wsLink). Reads no clicks; for a disabled button pass
// enabled = false with a context whose input is disabled.
Dims wsButtonBox(Ctx& ctx, Clickable& click, std::string_view text, int tone, bool enabled);
// The widget inside the click area (hand pointer), with the focus ring while
// the area holds the keyboard focus and the input is enabled.
Dims wsClickable(Ctx& ctx, Clickable& click, const Widget& w);
// The widget under an area that holds the pointer's presses under tag (a
// press-and-hold control) and takes the keyboard focus like a click area:
// Enter or Space press and release it at once. Focus ring as wsClickable.
Dims wsPressArea(Ctx& ctx, const void* tag, const Widget& w);
// A 2 dp Accent outline 2 dp outside a box of size px, 8 dp corners; nothing
// for an empty size.
void wsFocusRing(Ctx& ctx, Size size);
// A 16 dp radio dot: Accent ring and inner dot when selected, else a Muted
// ring; dimmed to 110/255 when not enabled. No click handling.
Dims radioDot(Ctx& ctx, bool selected, bool enabled);

// [SECTION] Builders

// A full-width row, children centred vertically and gap dp apart; an empty
// child is a filler that pushes the ones after it to the right end.
Widget wsRow(std::vector<Widget> children, float gap);
// A full-width line: the leading widget (optional) and 10 dp, the main one
// taking the rest, then each trailing widget after 8 dp.
Widget wsLine(Widget leading, Widget main, std::vector<Widget> trailing);
// A Panel capsule with a 6 dp dot and the text at 11.5 sp, both in the colour.
Widget wsBadge(std::string text, Color c);
// The icon (optional) at 15 dp and the text at 12 sp wrapping beside it.
Widget wsHint(const Icon* icon, std::string text, Color c);
// The empty-state notice of a panel section: a Panel box with the info hint in Muted.
Widget wsEmpty(std::string text);
// A full-width card with a 1 px border in the colour, a header row when a
// title or a trailing widget is given, then the body 9 dp apart.
Widget wsCardTone(Color border, std::string title, Widget trailing, std::vector<Widget> body);
// One option of a segmented switch: identifier, label.
using SegmentOption = std::pair<std::string, std::string>;
// A segmented switch. Each segment's click area is buttons[prefix + id];
// a click calls onSelect(id) during layout unless busy (then it is dropped).
Widget wsSegments(std::map<std::string, Clickable>& buttons, bool busy, std::string prefix,
                  std::vector<SegmentOption> options, std::string selected,
                  std::function<void(const std::string&)> onSelect);
// One statistic: caption, value.
using Statistic = std::pair<std::string, std::string>;
// Equal-width tiles 10 dp apart: caption in Muted, value in Fg.
Widget wsStats(std::vector<Statistic> stats);
// An 8 dp gauge across the width with marks at 70 % and 90 %; a fill of at
// least 8 dp when the fraction is above 0, capped at the full width.
Widget wsBar(double fraction, Color c);
// The caption in Muted at 12 sp above the widget, 5 dp apart.
Widget wsLabelled(std::string caption, Widget w);

// [SECTION] Panel buttons

// A text button with an optional leading icon in a taskButton tone; laid out
// without input when not enabled.
Dims taskButton(Ctx& ctx, Clickable& click, const Icon* icon, std::string_view text, int tone, bool enabled);
// A 32 dp square icon button in Muted with a hover tip.
Dims taskIconButton(Ctx& ctx, hoverTip& tip, Clickable& click, const Icon& icon, std::string_view tipText,
                    bool enabled);
// A pill with an icon, a label, an optional status dot and a chevron that
// opens a menu; Card2 inside while open or hovered.
Dims menuPillButton(Ctx& ctx, Clickable& click, const Icon& icon, std::string_view label,
                    std::string_view description, const Color* dot, bool open);

}  // namespace nolt::ui
