// Clipboard formats: bitmaps to and from PNG, BMP files, file URIs and lists.
#include "platform/clipboard.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>
#include <memory>

#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace nolt::clipboard {
namespace {

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;
constexpr size_t kBitFieldMasksSize = 12;  // three colour masks after a 40-byte header
constexpr size_t kBMPFileHeaderSize = 14;
const std::string kDamagedImage = "повреждённое изображение: ";
constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Little-endian, as bitmap headers are. None of these readers checks bounds; the caller must have
// tested the length first.
uint32_t readU32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
// PNG stores its chunk lengths and dimensions big-endian.
uint32_t readBE32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
int32_t readI32(std::string_view b, size_t at) { return static_cast<int32_t>(readU32(b, at)); }
uint16_t readU16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

void putU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void putU16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

std::string decoderFailure() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "png: decode failed";
}

bool hasPNGSignature(std::string_view b) {
  return b.size() >= sizeof kPNGSignature && std::memcmp(b.data(), kPNGSignature, sizeof kPNGSignature) == 0;
}

bool keptInURI(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's terminating NUL, so without the second test a zero byte would
  // be kept unescaped.
  return std::strchr("-_.~$&+,/:;=@", c) != nullptr && c != '\0';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text. A broken escape is copied as it stands: "%41" gives
    // "A", while "%4" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Length of s in UTF-16 units; an invalid byte counts as one.
size_t utf16Units(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    // Code points from 0x10000 up take a surrogate pair.
    n += r.rune >= 0x10000 ? 2 : 1;
    s.remove_prefix(r.size);
  }
  return n;
}

}  // namespace

// A quick look at the first four signature bytes only; CheckPNG compares all eight.
bool LooksLikePNG(std::string_view bytes) {
  return bytes.size() > 8 && std::memcmp(bytes.data(), kPNGSignature, 4) == 0;
}

// Reads only the header and the chunk lengths and inflates nothing, so DecodePNG can refuse an
// oversized or implausible image before the decoder reserves memory for it.
Result<ImageSize> CheckPNG(std::string_view png, int64_t max_pixels) {
  if (!hasPNGSignature(png)) return Fail("png: invalid format: not a PNG file");
  // The header chunk comes first: length 13, "IHDR", width, height, bit
  // depth, colour type, compression, filter, interlace.
  constexpr size_t kHeaderEnd = sizeof kPNGSignature + 8 + 13;
  // kHeaderEnd is 8 + 8 + 13 = 29, so after this test the fixed reads below, up to the interlace
  // byte at 28, stay inside the file. The size must be tested first.
  if (png.size() < kHeaderEnd || readBE32(png, 8) != 13 || png.substr(12, 4) != "IHDR") {
    return Fail("png: corrupt: first not IHDR");
  }
  const uint64_t w = readBE32(png, 16), h = readBE32(png, 20);
  const unsigned depth = static_cast<unsigned char>(png[24]);
  const unsigned colour = static_cast<unsigned char>(png[25]);
  const bool interlaced = png[28] != 0;
  // The INT32_MAX limits come before the product: they keep w * h within 64 bits and let both
  // sides fit the int fields of the result.
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || w * h > static_cast<uint64_t>(max_pixels)) {
    return Fail("image too large");
  }

  // Bytes the image data must inflate to: per pass, each row's filter byte
  // and its packed samples (grey, -, RGB, palette, grey+alpha, -, RGBA).
  static constexpr unsigned kChannels[7] = {1, 1, 3, 1, 2, 1, 4};
  // An unknown colour type counts as one channel and depth 0 as one bit, which keeps the estimate
  // low and the table index in range.
  const uint64_t bits_per_pixel = uint64_t{colour < 7 ? kChannels[colour] : 1} * (depth > 0 ? depth : 1);
  // Packed bits are rounded up to whole bytes per row. A 10×10 RGBA image of depth 8 needs 10 * (1
  // + 40) = 410 bytes.
  auto rows_bytes = [&](uint64_t pw, uint64_t ph) { return ph * (1 + (pw * bits_per_pixel + 7) / 8); };
  uint64_t needed = 0;
  if (!interlaced) {
    needed = rows_bytes(w, h);
  } else {
    // The Adam7 passes: the first column and row of each, then the steps between its pixels.
    static constexpr uint64_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kY0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint64_t kDx[7] = {8, 8, 4, 4, 2, 2, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
      // Rounds up the number of columns a pass touches. For the second pass, which starts at
      // column 4, a width of 5 gives (5 - 4 + 7) / 8 = 1. A width of 4 gives 0, and the comparison
      // keeps the unsigned subtraction from wrapping.
      const uint64_t pw = w > kX0[p] ? (w - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
      const uint64_t ph = h > kY0[p] ? (h - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
      // A pass without pixels has no rows in the data, so its filter bytes must not be counted.
      if (pw > 0 && ph > 0) needed += rows_bytes(pw, ph);
    }
  }
  // The image data: every IDAT chunk's bytes. A chunk that claims more bytes
  // than the file holds is refused here: the decoder would reserve its
  // claimed length before finding the data missing.
  uint64_t data = 0;
  for (uint64_t at = sizeof kPNGSignature; at + 8 <= png.size();) {
    const uint64_t len = readBE32(png, at);
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IEND") break;
    // The loop condition guarantees at + 8 <= size, so this subtraction cannot wrap.
    if (len > png.size() - (at + 8)) return Fail(kDamagedImage + "блок данных длиннее файла");
    if (type == "IDAT") data += len;
    // Length, type and checksum take 4 bytes each around the data. With 64-bit arithmetic even the
    // largest 32-bit length moves forward without wrapping.
    at += 12 + len;
  }
  // A zlib header and the odd literal beside the deflate ratio.
  constexpr uint64_t kInflateSlack = 1024;
  // Compares what the header promises with the most the data could inflate to. With no IDAT bytes
  // at all, only an image needing at most 1024 bytes gets past this point.
  if (needed > data * kMaxInflateRatio + kInflateSlack) {
    return Fail(kDamagedImage + "данных меньше, чем нужно для " + std::to_string(w) + "×" + std::to_string(h) +
                " пикселей");
  }
  return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

Result<Image> DecodePNG(std::string_view png, int64_t max_pixels) {
  Result<ImageSize> size = CheckPNG(png, max_pixels);
  if (!size) return Fail(size.error());
  const auto* data = reinterpret_cast<const stbi_uc*>(png.data());
  // The decoder takes its length as an int, so the value is capped before the cast.
  const int len = png.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(png.size());
  int w = 0, h = 0, comp = 0;
  // The final 4 asks for RGBA whatever the file holds; comp receives the file's own channel count
  // and is not used.
  std::unique_ptr<unsigned char, StbFree> rgba(stbi_load_from_memory(data, len, &w, &h, &comp, 4));
  if (rgba == nullptr) return Fail(decoderFailure());
  // The pixel limit was tested on the header's size, so it covers the decoded image only if both
  // agree.
  if (w != size->Width || h != size->Height) return Fail("png: decoded size differs from the header");
  Image img;
  img.Width = w;
  img.Height = h;
  img.RGBA.assign(rgba.get(), rgba.get() + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  return img;
}

// Produces an uncompressed 24-bit bitmap with the bottom row first. That format has no alpha here,
// so transparent pixels are blended onto white.
Result<std::string> PNGToDIB(std::string_view png) {
  Result<Image> img = DecodePNG(png, kMaxWritePixels);
  if (!img) return Fail(img.error());
  const int w = img->Width, h = img->Height;
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of pixels and a
  // stride of 16. The padding stays zero from the string's initial fill.
  const size_t stride = (3 * static_cast<size_t>(w) + 3) & ~size_t{3};
  const size_t image_size = stride * static_cast<size_t>(h);
  std::string dib(kBitmapHeaderSize + image_size, '\0');
  putU32(dib, 0, kBitmapHeaderSize);
  putU32(dib, 4, static_cast<uint32_t>(w));
  putU32(dib, 8, static_cast<uint32_t>(h));
  putU16(dib, 12, 1);   // planes
  putU16(dib, 14, 24);  // bits per pixel
  putU32(dib, 16, kCompressionNone);
  putU32(dib, 20, static_cast<uint32_t>(image_size));
  // Resolutions and colour counts stay 0.
  const unsigned char* px = img->RGBA.data();
  for (int y = 0; y < h; ++y) {
    // The positive height written above means bottom-up, so image row 0 goes to the last row of
    // the bitmap.
    char* row = dib.data() + kBitmapHeaderSize + stride * static_cast<size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
      const unsigned a = p[3];
      // Adding 127 rounds to nearest. Black at alpha 128 gives (0 + 32385 + 127) / 255 = 127;
      // alpha 0 gives 255, which is white. The result never exceeds 255.
      auto flat = [a](unsigned v) { return static_cast<char>((v * a + 255 * (255 - a) + 127) / 255); };
      // Bitmaps store blue, green, red, the reverse of the RGBA source.
      row[3 * x + 0] = flat(p[2]);
      row[3 * x + 1] = flat(p[1]);
      row[3 * x + 2] = flat(p[0]);
    }
  }
  return dib;
}

// Accepts uncompressed or bit-field bitmaps of 24 or 32 bits and returns nullopt for anything
// else, including data that ends before its last row.
std::optional<Image> dibImage(std::string_view dib) {
  if (dib.size() < kBitmapHeaderSize) return std::nullopt;
  const uint32_t header_size = readU32(dib, 0);
  const int32_t width = readI32(dib, 4);
  const int32_t height = readI32(dib, 8);
  const uint16_t bpp = readU16(dib, 14);
  const uint32_t compression = readU32(dib, 16);
  if (header_size < kBitmapHeaderSize || width <= 0 || height == 0) return std::nullopt;
  if (bpp != 24 && bpp != 32) return std::nullopt;
  if (compression != kCompressionNone && compression != kCompressionBitFields) return std::nullopt;
  // Widened before negating, because the smallest int32_t has no positive counterpart.
  const int64_t abs_height = height < 0 ? -int64_t{height} : int64_t{height};
  if (width > kMaxBitmapSide || abs_height > kMaxBitmapSide) return std::nullopt;

  uint64_t start = header_size;
  // A 40-byte header is followed by the masks as separate bytes; with a longer header no extra
  // bytes are skipped.
  if (compression == kCompressionBitFields && header_size == kBitmapHeaderSize) start += kBitFieldMasksSize;
  // Rounds the row up to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
  // bytes for 9 bytes of pixels.
  const uint64_t row_size = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  // Every pixel read below relies on this test.
  if (start + static_cast<uint64_t>(abs_height) * row_size > dib.size()) return std::nullopt;

  const size_t bytes_pp = bpp / 8;
  const auto* base = reinterpret_cast<const unsigned char*>(dib.data()) + start;
  // If the fourth byte is 0 in every pixel, it is taken as unused and the image as opaque;
  // otherwise the whole picture would come out invisible. A single non-zero byte makes all of them
  // count as alpha.
  bool use_alpha = false;
  if (bpp == 32) {
    for (int64_t r = 0; r < abs_height && !use_alpha; ++r) {
      const unsigned char* row = base + r * row_size;
      for (int32_t x = 0; x < width; ++x) {
        if (row[x * 4 + 3] != 0) {
          use_alpha = true;
          break;
        }
      }
    }
  }

  Image img;
  img.Width = width;
  img.Height = static_cast<int>(abs_height);
  img.RGBA.resize(static_cast<size_t>(width) * abs_height * 4);
  for (int64_t y = 0; y < abs_height; ++y) {
    // A positive height stores the bottom row first.
    const int64_t src_row = height > 0 ? abs_height - 1 - y : y;
    const unsigned char* row = base + src_row * row_size;
    uint8_t* out = img.RGBA.data() + static_cast<size_t>(y) * width * 4;
    for (int32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * bytes_pp;
      out[x * 4 + 0] = p[2];
      out[x * 4 + 1] = p[1];
      out[x * 4 + 2] = p[0];
      out[x * 4 + 3] = use_alpha ? p[3] : 255;
    }
  }
  return img;
}

Result<std::string> EncodePNG(const Image& img) {
  // The encoder reads Width * Height * 4 bytes without knowing the vector's size, so a mismatch
  // has to stop here.
  if (img.Width <= 0 || img.Height <= 0 ||
      img.RGBA.size() != static_cast<size_t>(img.Width) * img.Height * 4) {
    return Fail("png: invalid image");
  }
  std::string out;
  // The encoder's C callback allows no captures, so the output string travels through ctx.
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (stbi_write_png_to_func(sink, &out, img.Width, img.Height, 4, img.RGBA.data(), img.Width * 4) == 0) {
    return Fail("png: encode failed");
  }
  return out;
}

std::string BMPFile(std::string_view dib) {
  // The fallback of 54 is used when the data is too short to hold a header.
  uint32_t offset = kBMPFileHeaderSize + kBitmapHeaderSize;
  if (dib.size() >= kBitmapHeaderSize) {
    const uint32_t header_size = readU32(dib, 0);
    // The pixel offset counts from the start of the file: 14 + 40 = 54 for a plain header, and 66
    // when three masks follow it.
    offset = static_cast<uint32_t>(kBMPFileHeaderSize) + header_size;
    if (readU32(dib, 16) == kCompressionBitFields && header_size == kBitmapHeaderSize) {
      offset += kBitFieldMasksSize;
    }
  }
  std::string file(kBMPFileHeaderSize, '\0');
  file[0] = 'B';
  file[1] = 'M';
  putU32(file, 2, static_cast<uint32_t>(kBMPFileHeaderSize + dib.size()));
  putU32(file, 10, offset);
  file.append(dib);
  return file;
}

// The result is a view into the caller's bytes and lives only as long as they do. Only the length
// and the "BM" mark are tested; the bitmap header is left to dibImage.
std::optional<std::string_view> BMPFileDIB(std::string_view bmp) {
  if (bmp.size() < kBMPFileHeaderSize || bmp[0] != 'B' || bmp[1] != 'M') return std::nullopt;
  return bmp.substr(kBMPFileHeaderSize);
}

std::string FileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  if (path.empty() || path.front() != '/') uri.push_back('/');
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInURI(c)) {
      uri.push_back(ch);
    } else {
      // Escapes byte by byte, so a space becomes "%20" and a two-byte UTF-8 letter becomes two
      // escapes.
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::optional<std::string> FilePathOfURI(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !EqualFold(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualFold(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path = percentDecode(rest);
  // Tested after decoding, since "%00" turns into a NUL only then and would cut the path short in
  // a C call.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string FileURIList(std::string_view block, bool gnome) {
  while (!block.empty() && block.back() == '\0') block.remove_suffix(1);
  std::vector<std::string_view> entries;
  bool first = true;
  for (std::string_view line : Split(block, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Only the first line that is neither empty nor a comment can be the operation word. A later
    // "copy" is kept as an entry and then dropped for not being a file URI.
    if (gnome && first && (line == "copy" || line == "cut")) {
      first = false;
      continue;
    }
    first = false;
    entries.push_back(line);
  }
  // Counted before unusable entries are dropped. Too many give an empty result rather than a
  // shortened list.
  if (entries.size() > kMaxFiles) return {};
  std::string out;
  for (const std::string_view entry : entries) {
    const std::optional<std::string> path = FilePathOfURI(entry);
    if (!path) continue;
    const size_t units = utf16Units(*path);
    if (units == 0 || units > kMaxPathUnits || path->starts_with("//")) continue;
    if (!out.empty()) out += "\r\n";
    out += FileURI(*path);
  }
  return out;
}

}  // namespace nolt::clipboard
