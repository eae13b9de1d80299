// Fuzz target for what other programs put on the clipboard: PNG images,
// bitmaps and BMP files, and file lists.
//
// Input: one selector byte, then the clipboard block. Every decode stays
// within its limits (no input of a few kilobytes may make the decoder ask
// for much memory: see clipboard_formats.options), and what is accepted
// converts and reads back consistently.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/strings.h"
#include "platform/clipboard.h"

namespace nolt::clipboard {
namespace {

// Ends the run through abort, which the fuzzer records as a crash together with the input that
// caused it. At most 200 bytes of detail are printed. Since it never returns, the code after a
// failed check may rely on what was checked.
[[noreturn]] void Die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "clipboard fuzz: %s: %.*s\n", what, static_cast<int>(detail.size() > 200 ? 200 : detail.size()),
               detail.data());
  std::abort();
}

// Holds for a picture from either decoder. The sides are tested first, so the casts to size_t
// below see positive numbers only.
void CheckImage(const Image& img) {
  if (img.Width < 1 || img.Height < 1) Die("image without pixels");
  // Widened to 64 bits before multiplying, since the product of two large sides could overflow an
  // int and slip under the limit.
  if (int64_t{img.Width} * img.Height > kMaxWritePixels) Die("image past the pixel limit");
  if (img.RGBA.size() != size_t(img.Width) * size_t(img.Height) * 4) Die("pixel buffer size");
}

void Png(std::string_view png) {
  const Result<ImageSize> size = CheckPNG(png);
  const Result<Image> img = DecodePNG(png);
  // The check may pass where the decode fails, but not the other way round. This also makes the
  // reads of size below valid.
  if (img && !size) Die("decoded what the check refused");
  if (!img) return;
  CheckImage(*img);
  if (img->Width != size->Width || img->Height != size->Height) Die("decoded size differs from the header");
  const Result<std::string> dib = PNGToDIB(png);
  if (!dib) Die("a decoded PNG gives no bitmap", dib.error().Message());
  // Bitmap rows take three bytes a pixel, rounded up to a multiple of four: a width of 5 gives 15
  // + 3 = 18, cut to 16, while a width of 4 stays at 12.
  const size_t stride = (3 * size_t(img->Width) + 3) & ~size_t{3};
  if (dib->size() != kBitmapHeaderSize + stride * size_t(img->Height)) Die("bitmap size");
  const std::optional<Image> back = dibImage(*dib);
  // Only the sides are compared, because three bytes a pixel leave no room for the alpha of the
  // PNG.
  if (!back || back->Width != img->Width || back->Height != img->Height) Die("our bitmap does not read back");
}

void Dib(std::string_view dib) {
  const std::optional<Image> img = dibImage(dib);
  if (!img) return;
  CheckImage(*img);
  // The pixel limit alone would let through a picture one pixel high and very long.
  if (img->Width > kMaxBitmapSide || img->Height > kMaxBitmapSide) Die("bitmap past its side limit");
  const Result<std::string> png = EncodePNG(*img);
  if (!png) Die("a read bitmap does not encode", png.error().Message());
  const Result<Image> again = DecodePNG(*png);
  if (!again) Die("our PNG does not decode", again.error().Message());
  // Unlike the way from PNG to bitmap, this one must keep the pixels exactly, alpha included.
  if (again->Width != img->Width || again->Height != img->Height || again->RGBA != img->RGBA) {
    Die("our PNG decodes to other pixels");
  }
  const std::string file = BMPFile(dib);
  const std::optional<std::string_view> inner = BMPFileDIB(file);
  if (!inner || *inner != dib) Die("BMP file does not give its bitmap back");
}

void Bmp(std::string_view bmp) {
  const std::optional<std::string_view> dib = BMPFileDIB(bmp);
  if (dib) Dib(*dib);
}

void Files(std::string_view block, bool gnome) {
  const std::string list = FileURIList(block, gnome);
  if (list.empty()) return;
  size_t entries = 0;
  for (const std::string_view uri : Split(list, "\r\n")) {
    ++entries;
    const std::optional<std::string> path = FilePathOfURI(uri);
    if (!path || path->empty()) Die("listed URI is not a local file", uri);
    // Stricter than Uri: entries of a list must already be spelled the way FileURI spells them.
    if (FileURI(*path) != uri) Die("listed URI is not in its written form", uri);
  }
  if (entries > kMaxFiles) Die("file list past its limit");
  // A list we write reads back unchanged.
  if (FileURIList(list, false) != list) Die("written file list reads back otherwise", list);
}

// Compares paths, not URIs, since differently escaped URIs can name the same file.
void Uri(std::string_view uri) {
  const std::optional<std::string> path = FilePathOfURI(uri);
  if (!path) return;
  if (path->empty() || path->front() != '/') Die("path not absolute", *path);
  const std::string written = FileURI(*path);
  const std::optional<std::string> again = FilePathOfURI(written);
  if (!again || *again != *path) Die("written URI reads back otherwise", written);
}

}  // namespace
}  // namespace nolt::clipboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt::clipboard;
  // Without a selector byte there is nothing to choose by, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::string_view block(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder maps any byte to a case: 7 gives 1, a bare bitmap, and 5 falls to the default, a
  // single URI.
  switch (data[0] % 6) {
    case 0: Png(block); break;
    case 1: Dib(block); break;
    case 2: Bmp(block); break;
    case 3: Files(block, false); break;
    case 4: Files(block, true); break;
    default: Uri(block); break;
  }
  return 0;
}
