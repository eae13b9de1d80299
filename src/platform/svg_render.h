// Drawing SVG documents into pixels. Where the system has no SVG decoder
// (the Windows build), every document is refused with the reason, so a
// caller shows it as it shows any image it cannot decode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::platform::svg {

// A size in pixels.
struct Size {
  double width = 0;
  double height = 0;
};

// Where the document is drawn on the canvas, in pixels.
struct Viewport {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A parsed document.
class Document {
 public:
  virtual ~Document() = default;
  // The size in pixels: the intrinsic size, else the view box's; none without either.
  virtual std::optional<Size> PixelSize() const = 0;
  // Draws into a transparent width x height canvas, the document fitted
  // into viewport: non-premultiplied RGBA, rows top to bottom.
  virtual Result<std::vector<uint8_t>> Render(int width, int height, const Viewport& viewport) const = 0;
};

// Whether documents can be drawn here at all.
bool Supported();

// Parses a document; fails with the reason (the decoder's own text, or
// "SVG не поддерживается (…)" where there is no decoder).
Result<std::unique_ptr<Document>> Open(std::string_view bytes);

}  // namespace nolt::platform::svg
