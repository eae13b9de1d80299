// The two raster logos and the vector brand mark.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_ops.h"

namespace nolt::ui {

// A decoded logo: RGBA pixels, their size, and the texture the renderer
// made of them (empty without a window).
struct logoImage {
  std::vector<uint8_t> rgba;  // empty once the window holds it as a texture
  Size size;
  TextureSlot op;
  std::string_view png;  // the embedded bytes, decoded again for a new window
};

// The logo of PNG bytes; null for empty data or data that does not decode.
std::unique_ptr<logoImage> decodeLogo(std::string_view bytes);

// The logo of the theme setting in force at height dp, its width following
// the picture; anchored top-left, clipped to the constraints. Nothing, and
// zero size, when that logo is missing or the height is 0.
Dims brandLogo(Ctx& ctx, float height, const logoImage* light, const logoImage* dark);

// The vector brand mark width dp wide (its canvas is 186 by 88 units).
Dims brandMark(Ctx& ctx, float width);

}  // namespace nolt::ui
