// The icon set: one-colour icons drawn from the Material Icons font, named by
// their shape and tinted per call, plus the shield-off icon that the font
// lacks, drawn by code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/kit/kit_layout.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

struct Icon {
  std::string_view name;    // the Material Icons name
  uint16_t codepoint = 0;   // in the icon font; 0 for an icon drawn by code
  friend constexpr bool operator==(const Icon&, const Icon&) = default;
};

// Arrows, chevrons and navigation.
inline constexpr Icon iconChevronDown{"expand_more", 0xe5cf};
inline constexpr Icon iconChevronUp{"expand_less", 0xe5ce};
inline constexpr Icon iconChevronRight{"chevron_right", 0xe5cc};
inline constexpr Icon iconChevronLeft{"chevron_left", 0xe5cb};
inline constexpr Icon iconArrowLeft{"arrow_back", 0xe5c4};
inline constexpr Icon iconArrowUp{"arrow_upward", 0xe5d8};
inline constexpr Icon iconArrowDown{"arrow_downward", 0xe5db};
inline constexpr Icon iconBoxArrowOut{"open_in_new", 0xe89e};
inline constexpr Icon iconArrowIntoBox{"input", 0xe890};
inline constexpr Icon iconDotsVertical{"more_vert", 0xe5d4};
// Actions.
inline constexpr Icon iconCross{"close", 0xe5cd};
inline constexpr Icon iconFullscreen{"fullscreen", 0xe5d0};
inline constexpr Icon iconCheckMark{"check", 0xe5ca};
inline constexpr Icon iconPlus{"add", 0xe145};
inline constexpr Icon iconRefresh{"refresh", 0xe5d5};
inline constexpr Icon iconMagnifier{"search", 0xe8b6};
inline constexpr Icon iconPencil{"edit", 0xe3c9};
inline constexpr Icon iconTrash{"delete", 0xe872};
inline constexpr Icon iconTwoSheets{"content_copy", 0xe14d};
inline constexpr Icon iconArchiveBox{"archive", 0xe149};
inline constexpr Icon iconDownloadTray{"get_app", 0xe884};
inline constexpr Icon iconPlay{"play_arrow", 0xe037};
inline constexpr Icon iconPause{"pause", 0xe034};
inline constexpr Icon iconStopSquare{"stop", 0xe047};
inline constexpr Icon iconPaperclip{"attach_file", 0xe226};
inline constexpr Icon iconMicrophone{"mic", 0xe029};
inline constexpr Icon iconSpeaker{"volume_up", 0xe050};
inline constexpr Icon iconSliders{"tune", 0xe429};
inline constexpr Icon iconGear{"settings", 0xe8b8};
inline constexpr Icon iconShieldOff{"shield_off", 0};  // drawn by code
// States and markers.
inline constexpr Icon iconInfo{"info", 0xe88e};
inline constexpr Icon iconWarning{"warning", 0xe002};
inline constexpr Icon iconAlertCircle{"error_outline", 0xe001};
inline constexpr Icon iconShieldCheck{"verified_user", 0xe8e8};
inline constexpr Icon iconPadlock{"lock", 0xe897};
inline constexpr Icon iconClock{"access_time", 0xe192};
inline constexpr Icon iconHourglass{"hourglass_empty", 0xe88b};
inline constexpr Icon iconCloudCheck{"cloud_done", 0xe2bf};
inline constexpr Icon iconCloudSlash{"cloud_off", 0xe2c1};
inline constexpr Icon iconStar{"star", 0xe838};
inline constexpr Icon iconStarOutline{"star_border", 0xe83a};
inline constexpr Icon iconCalendarCheck{"event_available", 0xe614};
inline constexpr Icon iconLightbulb{"lightbulb_outline", 0xe90f};
// Objects.
inline constexpr Icon iconChatBubble{"chat", 0xe0b7};
inline constexpr Icon iconTwoBubbles{"forum", 0xe0bf};
inline constexpr Icon iconFolder{"folder", 0xe2c7};
inline constexpr Icon iconPage{"description", 0xe873};
inline constexpr Icon iconBulletList{"format_list_bulleted", 0xe241};
inline constexpr Icon iconSquareList{"list", 0xe896};
inline constexpr Icon iconCheckedBox{"check_box", 0xe834};
inline constexpr Icon iconAngleBrackets{"code", 0xe86f};
inline constexpr Icon iconWrench{"build", 0xe869};
inline constexpr Icon iconBarChart{"assessment", 0xe85c};
inline constexpr Icon iconServerStack{"storage", 0xe1db};
inline constexpr Icon iconLaptop{"laptop", 0xe31e};
inline constexpr Icon iconMonitor{"desktop_windows", 0xe30c};
inline constexpr Icon iconPersonCircle{"account_circle", 0xe853};
inline constexpr Icon iconTwoPersons{"people", 0xe7fb};
inline constexpr Icon iconEnvelope{"email", 0xe0be};
inline constexpr Icon iconPuzzle{"extension", 0xe87b};
inline constexpr Icon iconGlobe{"public", 0xe80b};
inline constexpr Icon iconPageSearch{"find_in_page", 0xe880};
inline constexpr Icon iconBolt{"flash_on", 0xe3e7};

// Every icon of the set, in a fixed order.
std::span<const Icon> AllIcons();
// The icon of a Material Icons name (or "shield_off"); null when unknown.
const Icon* IconByName(std::string_view name);

// Draws the icon as a square of side px at the origin, in one colour.
void DrawIcon(Ctx& ctx, const Icon& icon, int side, Color c);
// The icon widget: a square whose side is the minimum width, 24 dp when that
// is 0, limited by the constraints.
Dims icon(Ctx& ctx, const Icon& icon, Color c);

}  // namespace nolt::ui
