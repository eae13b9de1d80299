// Colours of the interface: the two palettes, the brand colours, the palette
// choice and the interface scale.
#pragma once

#include <cstdint>
#include <string_view>

namespace nolt::ui {

// One colour, four 8-bit channels, not premultiplied; A 255 is opaque.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;

  // ImGui's packed form (IM_COL32).
  constexpr uint32_t U32() const {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
  }
  constexpr Color WithAlpha(uint8_t alpha) const { return Color{r, g, b, alpha}; }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// The opaque colour of a 24-bit value 0xRRGGBB.
constexpr Color rgb(uint32_t v) { return Color{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255}; }

// Brand colours. The palettes below take nine entries from five of them.
inline constexpr Color kBrandDeepBlue = rgb(0x02569B);
inline constexpr Color kBrandBlue = rgb(0x0175C2);
inline constexpr Color kBrandSky = rgb(0x13B9FD);
inline constexpr Color kBrandInk = rgb(0x0B1B2E);
inline constexpr Color kBrandSlate = rgb(0x3F5670);
inline constexpr Color kBrandMist = rgb(0xA9C3DD);

// The thirteen theme colours.
struct Palette {
  Color Bg, Panel, Card, Card2, Line, Fg, Muted, Accent, AccentInk, Link, Green, Amber, Red;
  friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette kDarkPalette{
    .Bg = kBrandInk,
    .Panel = rgb(0x0F2136),
    .Card = rgb(0x12263D),
    .Card2 = rgb(0x183050),
    .Line = rgb(0x24405E),
    .Fg = rgb(0xEAF2FA),
    .Muted = kBrandMist,
    .Accent = kBrandSky,
    .AccentInk = kBrandInk,
    .Link = kBrandSky,
    .Green = rgb(0x5FD68C),
    .Amber = rgb(0xEAB54D),
    .Red = rgb(0xF28B82),
};

inline constexpr Palette kLightPalette{
    .Bg = rgb(0xF5F8FC),
    .Panel = rgb(0xFFFFFF),
    .Card = rgb(0xF2F6FB),
    .Card2 = rgb(0xE6EEF6),
    .Line = rgb(0xDCE6F0),
    .Fg = kBrandInk,
    .Muted = kBrandSlate,
    .Accent = kBrandBlue,
    .AccentInk = rgb(0xFFFFFF),
    .Link = kBrandBlue,
    .Green = rgb(0x1F9D55),
    .Amber = rgb(0xB7791F),
    .Red = rgb(0xC5392E),
};

// Alpha of the text selection tint (Accent at 96/255).
inline constexpr uint8_t kSelectionAlpha = 0x60;

// True only for the exact value "light"; every other theme value is dark.
constexpr bool IsLightThemeSetting(std::string_view theme) { return theme == "light"; }

// The palette a theme setting names.
constexpr const Palette& PaletteFor(std::string_view theme) {
  return IsLightThemeSetting(theme) ? kLightPalette : kDarkPalette;
}

// Whether a palette in force is the light one (told by its background).
constexpr bool IsLight(const Palette& p) { return p.Bg == kLightPalette.Bg; }

// Bounds of the interface scale; a setting outside them draws at 1.
inline constexpr double kMinScale = 0.7;
inline constexpr double kMaxScale = 2.5;

// The factor a scale setting applies: the value within [0.7, 2.5], else 1.
constexpr double EffectiveScale(double setting) {
  return setting >= kMinScale && setting <= kMaxScale ? setting : 1.0;
}

// A background blended one eighth toward a text colour (hovered buttons);
// alpha stays the background's.
constexpr Color BlendHover(Color bg, Color fg) {
  return Color{uint8_t((7 * unsigned(bg.r) + fg.r) / 8), uint8_t((7 * unsigned(bg.g) + fg.g) / 8),
               uint8_t((7 * unsigned(bg.b) + fg.b) / 8), bg.a};
}

}  // namespace nolt::ui
