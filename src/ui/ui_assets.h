// Embedded files: the Assets record handed to App::New, and the toolkit's
// own faces behind Inter (a sans-serif fallback for symbols, a monospaced face
// with Cyrillic, and the Material Icons font of the icon set).
#pragma once

#include <string_view>

namespace nolt::ui {

// The files the program entry hands to App::New, in this order: the Inter
// typeface in weights regular, medium, semibold and bold, then the logo for
// light backgrounds and the logo for dark ones. A missing block is empty.
// The blocks outlive the App: its fonts and logos are read from them.
struct Assets {
  std::string_view InterRegular;
  std::string_view InterMedium;
  std::string_view InterSemiBold;
  std::string_view InterBold;
  std::string_view LogoLight;
  std::string_view LogoDark;
};

// The blocks embedded in this binary at build time.
Assets EmbeddedAssets();

// The faces behind Inter; embedded at build time, never read from the system.
struct BuiltinFonts {
  std::string_view sans;   // fallback for glyphs that Inter lacks
  std::string_view mono;   // code and commands
  std::string_view icons;  // Material Icons
};

BuiltinFonts EmbeddedBuiltinFonts();

}  // namespace nolt::ui
