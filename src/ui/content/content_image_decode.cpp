// Decoding chat images: the header is read for the format and size first,
// the size is checked, and only then are the pixels decoded. JPEG goes
// through libjpeg, scaled down in its inverse DCT where fewer pixels are
// shown; the other raster formats through stb_image and libwebp.
#include <stb_image.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "base/text/strings.h"
#include "platform/clipboard.h"
#include "platform/svg_render.h"
#include "ui/content/content_images.h"

#include <jpeglib.h>
#include <jerror.h>

namespace nolt::ui {
namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

enum class Format : uint8_t { kUnknown, kPNG, kJPEG, kStb, kWebP, kSVG };

Format sniff(std::string_view b) {
  if (b.size() >= 8 && std::memcmp(b.data(), kPNGSignature, 8) == 0) return Format::kPNG;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF) {
    return Format::kJPEG;
  }
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a") || b.starts_with("BM")) return Format::kStb;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::kWebP;
  // SVG: XML text whose first element is <svg>, after an optional byte order
  // mark, declaration, comments and doctype.
  std::string_view t = b.substr(0, 4096);
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  t = TrimSpace(t);
  if (t.starts_with("<?xml") || t.starts_with("<svg") || t.starts_with("<!--") || t.starts_with("<!DOCTYPE svg")) {
    if (t.find("<svg") != std::string_view::npos) return Format::kSVG;
  }
  return Format::kUnknown;
}

std::string stbReason() {
  const char* r = stbi_failure_reason();
  return std::string("изображение не читается: ") + (r != nullptr ? r : "ошибка декодера");
}

std::string tooLarge(int64_t w, int64_t h) {
  return "изображение " + std::to_string(w) + "×" + std::to_string(h) + " слишком большое";
}

Status checkSize(int64_t w, int64_t h, int64_t maxPixels) {
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || w * h > maxPixels) return Fail(tooLarge(w, h));
  return Ok();
}

uint32_t readBE32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

Result<decodedImage> decodeStb(std::string_view b, int64_t maxPixels) {
  if (b.size() > size_t(INT32_MAX)) return Fail("изображение слишком большое");
  const auto* data = reinterpret_cast<const stbi_uc*>(b.data());
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(data, int(b.size()), &w, &h, &n) == 0) return Fail(stbReason());
  if (Status st = checkSize(w, h, maxPixels); !st) return Fail(st.error());
  std::unique_ptr<unsigned char, StbFree> px(stbi_load_from_memory(data, int(b.size()), &w, &h, &n, 4));
  if (!px) return Fail(stbReason());
  if (Status st = checkSize(w, h, maxPixels); !st) return Fail(st.error());
  decodedImage out;
  out.width = w;
  out.height = h;
  out.rgba.assign(px.get(), px.get() + size_t(w) * size_t(h) * 4);
  return out;
}

// [SECTION] JPEG

// Scans a progressive file may have before it counts as hostile (each scan
// walks every coefficient again; real files have about ten).
constexpr int kJPEGMaxScans = 256;

// The error manager: libjpeg's errors jump back to the decoding frame with
// the message kept.
struct jpegErrors {
  jpeg_error_mgr mgr;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings of damaged data leave a picture that still shows, but for data
// that ends early (a cut download): that fails, so it can be loaded again.
void jpegWarning(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) jpegFail(c);
}

void jpegScans(j_common_ptr c) {
  if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kJPEGMaxScans) {
    auto* e = reinterpret_cast<jpegErrors*>(c->err);
    std::snprintf(e->message, sizeof e->message, "больше %d проходов", kJPEGMaxScans);
    std::longjmp(e->jump, 1);
  }
}

// The fewest of full, 1/2, 1/4 and 1/8 whose pixels still reach least along
// both sides (least beyond the image: its full size).
int jpegDenominator(int w, int h, Size least) {
  const int lw = std::min(least.w, w), lh = std::min(least.h, h);
  for (int d = 8; d > 1; d /= 2) {
    if ((w + d - 1) / d >= lw && (h + d - 1) / d >= lh) return d;
  }
  return 1;
}

// CMYK as Adobe writes it (inverted) to RGBA, in place.
void cmykToRGBA(uint8_t* row, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = row + i * 4;
    const unsigned k = p[3];
    p[0] = uint8_t((p[0] * k + 127) / 255);
    p[1] = uint8_t((p[1] * k + 127) / 255);
    p[2] = uint8_t((p[2] * k + 127) / 255);
    p[3] = 255;
  }
}

// The libjpeg calls, in a frame of their own: nothing here has a destructor,
// so an error may jump back over them; the caller destroys the decompressor.
// Fills *out and gives null, or gives the failure; a picture over maxPixels
// stops after the header with out's full size set and no pixels.
const char* jpegRun(jpeg_decompress_struct* cinfo, jpegErrors* errors, std::string_view b, int64_t maxPixels,
                    Size least, decodedImage* out) {
  if (setjmp(errors->jump) != 0) return errors->message;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
  jpeg_read_header(cinfo, TRUE);
  out->fullWidth = int(cinfo->image_width);
  out->fullHeight = int(cinfo->image_height);
  if (int64_t{out->fullWidth} * out->fullHeight > maxPixels) return nullptr;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo->scale_num = 1;
  cinfo->scale_denom = unsigned(jpegDenominator(int(cinfo->image_width), int(cinfo->image_height), least));
  cinfo->progress = &errors->progress;
  jpeg_start_decompress(cinfo);
  const size_t w = cinfo->output_width, h = cinfo->output_height, stride = w * 4;
  if (cinfo->output_components != 4) {
    std::snprintf(errors->message, sizeof errors->message, "%d компонент", cinfo->output_components);
    return errors->message;
  }
  out->width = int(w);
  out->height = int(h);
  out->rgba.resize(stride * h);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->rgba.data() + stride * cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  if (cmyk) cmykToRGBA(out->rgba.data(), w * h);
  jpeg_finish_decompress(cinfo);
  return nullptr;
}

Result<decodedImage> decodeJPEG(std::string_view b, int64_t maxPixels, Size least) {
  if (b.size() > size_t(INT32_MAX)) return Fail("изображение слишком большое");
  jpeg_decompress_struct cinfo{};
  jpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegFail;
  errors.mgr.emit_message = jpegWarning;
  errors.progress.progress_monitor = jpegScans;
  decodedImage out;
  const char* failure = nullptr;
  try {
    failure = jpegRun(&cinfo, &errors, b, maxPixels, least, &out);
  } catch (...) {  // the pixels' allocation
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  jpeg_destroy_decompress(&cinfo);
  if (failure != nullptr) return Fail(std::string("изображение не читается: ") + failure);
  if (out.rgba.empty()) return Fail(tooLarge(out.fullWidth, out.fullHeight));
  return out;
}

// [SECTION] PNG, GIF, BMP, WebP and SVG

Result<decodedImage> decodePNG(std::string_view b, int64_t maxPixels) {
  // The clipboard's check also refuses chunks longer than the file and data
  // too short for the declared rows, before the decoder sets memory aside.
  if (b.size() >= 24 && b.substr(12, 4) == "IHDR") {
    if (Status st = checkSize(readBE32(b, 16), readBE32(b, 20), maxPixels); !st) return Fail(st.error());
  }
  Result<clipboard::ImageSize> size = clipboard::CheckPNG(b, maxPixels);
  if (!size) return Fail("изображение не читается: " + size.error().Message());
  return decodeStb(b, maxPixels);
}

Result<decodedImage> decodeWebP(std::string_view b, int64_t maxPixels) {
  const auto* data = reinterpret_cast<const uint8_t*>(b.data());
  int w = 0, h = 0;
  if (WebPGetInfo(data, b.size(), &w, &h) == 0) return Fail("изображение не читается: повреждённый WebP");
  if (Status st = checkSize(w, h, maxPixels); !st) return Fail(st.error());
  decodedImage out;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * size_t(h) * 4);
  if (WebPDecodeRGBAInto(data, b.size(), out.rgba.data(), out.rgba.size(), w * 4) == nullptr) {
    return Fail("изображение не читается: повреждённый WebP");
  }
  return out;
}

// Parses an SVG document and gives its size in pixels (the intrinsic size,
// else the view box).
Result<std::pair<std::unique_ptr<platform::svg::Document>, platform::svg::Size>> openSVG(std::string_view b) {
  Result<std::unique_ptr<platform::svg::Document>> doc = platform::svg::Open(b);
  if (!doc) return Fail("изображение не читается: " + doc.error().Message());
  std::optional<platform::svg::Size> size = (*doc)->PixelSize();
  if (!size) return Fail("изображение не читается: у SVG нет размера");
  return std::pair{std::move(*doc), *size};
}

// Draws the document into a transparent canvas of w x h pixels, fitted into
// the viewport.
Result<decodedImage> renderSVG(const platform::svg::Document& doc, int w, int hh, const platform::svg::Viewport& viewport) {
  Result<std::vector<uint8_t>> rgba = doc.Render(w, hh, viewport);
  if (!rgba) return Fail("изображение не читается: " + rgba.error().Message());
  decodedImage out;
  out.width = w;
  out.height = hh;
  out.rgba = std::move(*rgba);
  return out;
}

Result<decodedImage> decodeSVG(std::string_view b, int64_t maxPixels) {
  auto opened = openSVG(b);
  if (!opened) return Fail(opened.error());
  const auto [fw, fh] = opened->second;
  if (!std::isfinite(fw) || !std::isfinite(fh) || fw > 1e6 || fh > 1e6) {
    return Fail(tooLarge(std::isfinite(fw) && fw < 1e15 ? int64_t(fw) : 0, std::isfinite(fh) && fh < 1e15 ? int64_t(fh) : 0));
  }
  const int w = int(std::ceil(fw)), hh = int(std::ceil(fh));
  if (Status st = checkSize(w, hh, maxPixels); !st) return Fail(st.error());
  return renderSVG(*opened->first, w, hh, platform::svg::Viewport{0, 0, double(w), double(hh)});
}

}  // namespace

Result<decodedImage> decodeImage(std::string_view bytes, int64_t maxPixels, Size least) {
  Result<decodedImage> img = Fail("неизвестный формат изображения");
  try {
    switch (sniff(bytes)) {
      case Format::kPNG:
        img = decodePNG(bytes, maxPixels);
        break;
      case Format::kJPEG:
        img = decodeJPEG(bytes, maxPixels, least);
        break;
      case Format::kStb:
        img = decodeStb(bytes, maxPixels);
        break;
      case Format::kWebP:
        img = decodeWebP(bytes, maxPixels);
        break;
      case Format::kSVG:
        img = decodeSVG(bytes, maxPixels);
        break;
      case Format::kUnknown:
        break;
    }
  } catch (const std::exception& e) {
    return Fail(std::string("повреждённое изображение: ") + e.what());
  }
  if (img && img->fullWidth == 0) {
    img->fullWidth = img->width;
    img->fullHeight = img->height;
  }
  return img;
}

Result<imageHeader> readImageHeader(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  switch (sniff(bytes)) {
    case Format::kPNG:
    case Format::kJPEG:
    case Format::kStb: {
      if (bytes.size() > size_t(INT32_MAX)) return Fail("изображение слишком большое");
      int w = 0, h = 0, n = 0;
      if (stbi_info_from_memory(data, int(bytes.size()), &w, &h, &n) == 0) return Fail(stbReason());
      return imageHeader{w, h};
    }
    case Format::kWebP: {
      int w = 0, h = 0;
      if (WebPGetInfo(data, bytes.size(), &w, &h) == 0) return Fail("изображение не читается: повреждённый WebP");
      return imageHeader{w, h};
    }
    case Format::kSVG:
    case Format::kUnknown:
      break;
  }
  return Fail("неизвестный формат изображения");
}

Result<decodedImage> renderSVGFitted(std::string_view bytes, int canvas) {
  try {
    auto opened = openSVG(bytes);
    if (!opened) return Fail(opened.error());
    const auto [fw, fh] = opened->second;
    if (!std::isfinite(fw) || !std::isfinite(fh) || !(fw > 0) || !(fh > 0)) return Fail("у SVG нет размера");
    const double s = std::min(canvas / fw, canvas / fh);
    const platform::svg::Viewport viewport{(canvas - fw * s) / 2, (canvas - fh * s) / 2, fw * s, fh * s};
    return renderSVG(*opened->first, canvas, canvas, viewport);
  } catch (const std::exception& e) {
    return Fail(std::string("повреждённое изображение: ") + e.what());
  }
}

decodedImage scaleBilinear(const decodedImage& src, int w, int h) {
  decodedImage out;
  out.width = w;
  out.height = h;
  out.rgba.assign(size_t(w) * size_t(h) * 4, 0);
  if (src.width < 1 || src.height < 1 || w < 1 || h < 1) return out;
  const double sx = double(src.width) / w, sy = double(src.height) / h;
  for (int y = 0; y < h; ++y) {
    // Sample at the centre of each destination pixel.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(src.height - 1));
    const int y0 = int(fy), y1 = std::min(y0 + 1, src.height - 1);
    const double ty = fy - y0;
    for (int x = 0; x < w; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(src.width - 1));
      const int x0 = int(fx), x1 = std::min(x0 + 1, src.width - 1);
      const double tx = fx - x0;
      const uint8_t* p00 = &src.rgba[(size_t(y0) * size_t(src.width) + size_t(x0)) * 4];
      const uint8_t* p01 = &src.rgba[(size_t(y0) * size_t(src.width) + size_t(x1)) * 4];
      const uint8_t* p10 = &src.rgba[(size_t(y1) * size_t(src.width) + size_t(x0)) * 4];
      const uint8_t* p11 = &src.rgba[(size_t(y1) * size_t(src.width) + size_t(x1)) * 4];
      uint8_t* d = &out.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      for (int c = 0; c < 4; ++c) {
        const double top = p00[c] + (p01[c] - p00[c]) * tx;
        const double bottom = p10[c] + (p11[c] - p10[c]) * tx;
        d[c] = uint8_t(std::lround(std::clamp(top + (bottom - top) * ty, 0.0, 255.0)));
      }
    }
  }
  return out;
}

}  // namespace nolt::ui
