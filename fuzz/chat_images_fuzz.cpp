// Fuzz target for the decoders of chat images: PNG, JPEG, GIF, BMP, WebP and
// SVG bytes from the web or a server.
//
// Input: the image file, decoded at its full size and at the fewest pixels (a
// JPEG at 1/8). A decode either fails with a text or gives a picture within
// the pixel limit whose buffer matches its size, no larger than the image's
// own; no few-kilobyte file may make a decoder ask for much memory (see
// chat_images.options).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ui/content/content_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A lower pixel limit than the program's keeps each run small.
  constexpr int64_t kPixels = 4'000'000;
  for (const nolt::ui::Size least : {nolt::ui::kImageFullSize, nolt::ui::Size{1, 1}}) {
    const nolt::Result<nolt::ui::decodedImage> img = nolt::ui::decodeImage(bytes, kPixels, least);
    if (!img) {
      if (img.error().Message().empty()) std::abort();
      continue;
    }
    if (img->width < 1 || img->height < 1 || int64_t{img->fullWidth} * img->fullHeight > kPixels) std::abort();
    if (img->width > img->fullWidth || img->height > img->fullHeight) std::abort();
    if (img->rgba.size() != size_t(img->width) * size_t(img->height) * 4) std::abort();
  }
  return 0;
}
