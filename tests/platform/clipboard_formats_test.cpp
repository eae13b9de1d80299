#include <gtest/gtest.h>

#include <cstring>

#include "platform/clipboard.h"

namespace nolt::clipboard {
namespace {

Image solid(int w, int h, std::array<uint8_t, 4> px) {
  Image img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.RGBA.insert(img.RGBA.end(), px.begin(), px.end());
  return img;
}

std::string png(const Image& img) {
  Result<std::string> out = EncodePNG(img);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

// A PNG that holds only its signature and header: enough for the size check.
std::string headerOnlyPNG(uint32_t w, uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  be32(13);
  s += "IHDR";
  be32(w);
  be32(h);
  s += std::string("\x08\x06\x00\x00\x00", 5);
  be32(0);  // CRC, not checked for the header
  return s;
}

uint32_t u32(std::string_view b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint8_t byteAt(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

// A bitmap block: header of the given fields, then raw pixel bytes.
std::string dib(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, std::string pixels,
                uint32_t header_size = 40) {
  std::string b(header_size, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  put32(0, header_size);
  put32(4, static_cast<uint32_t>(w));
  put32(8, static_cast<uint32_t>(h));
  b[12] = 1;
  std::memcpy(b.data() + 14, &bpp, 2);
  put32(16, compression);
  return b + pixels;
}

TEST(ClipboardDIB, HeaderAndStride) {
  struct Case {
    int width;
    size_t stride;
  };
  for (const Case c : {Case{1, 4}, Case{3, 12}, Case{4, 12}, Case{5, 16}}) {
    Result<std::string> out = PNGToDIB(png(solid(c.width, 2, {10, 20, 30, 255})));
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    const std::string& d = *out;
    EXPECT_EQ(d.size(), 40 + c.stride * 2) << c.width;
    EXPECT_EQ(u32(d, 0), 40u);
    EXPECT_EQ(u32(d, 4), static_cast<uint32_t>(c.width));
    EXPECT_EQ(u32(d, 8), 2u);  // positive: bottom row first
    EXPECT_EQ(d[12], 1);
    EXPECT_EQ(d[14], 24);
    EXPECT_EQ(u32(d, 16), 0u);
    EXPECT_EQ(u32(d, 20), c.stride * 2);
    for (size_t at = 24; at < 40; ++at) EXPECT_EQ(d[at], 0);
    // Blue, green, red, then zero padding.
    EXPECT_EQ(byteAt(d, 40), 30);
    EXPECT_EQ(byteAt(d, 41), 20);
    EXPECT_EQ(byteAt(d, 42), 10);
    for (size_t at = 40 + 3 * c.width; at < 40 + c.stride; ++at) EXPECT_EQ(d[at], 0);
  }
}

TEST(ClipboardDIB, AlphaFlattenedOverWhiteAndRowsBottomUp) {
  // Top row: transparent, half-transparent red; bottom row: opaque blue, green.
  Image img{2, 2, {0, 0, 0, 0, 255, 0, 0, 128, 0, 0, 255, 255, 0, 255, 0, 255}};
  Result<std::string> out = PNGToDIB(png(img));
  ASSERT_TRUE(out.has_value());
  const std::string& d = *out;
  const size_t stride = 8;
  const size_t bottom = 40, top = 40 + stride;
  EXPECT_EQ(std::string(d, bottom, 6), std::string("\xff\x00\x00\x00\xff\x00", 6));  // blue, green
  EXPECT_EQ(std::string(d, top, 6), std::string("\xff\xff\xff\x7f\x7f\xff", 6));     // white, pink
}

TEST(ClipboardDIB, RefusesTooLargeAndNonPNG) {
  Result<std::string> big = PNGToDIB(headerOnlyPNG(10000, 5001));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), "image too large");
  EXPECT_FALSE(PNGToDIB("GIF89a not a png").has_value());
  EXPECT_FALSE(PNGToDIB(headerOnlyPNG(2, 2)).has_value());  // header fits, pixels missing
}

// A PNG of a header, one IDAT chunk of idat bytes (a zlib stream of a few
// zero bytes, padded) and the end chunk; CRCs are left 0, as the decoder
// does not check them.
std::string craftedPNG(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, uint8_t interlace, size_t idat) {
  std::string s = "\x89PNG\r\n\x1a\n";
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  be32(13);
  s += "IHDR";
  be32(w);
  be32(h);
  s += std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  be32(0);
  be32(static_cast<uint32_t>(idat));
  s += "IDAT";
  std::string z("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
  z.resize(std::max(idat, z.size()), '\0');
  s += z.substr(0, idat);
  be32(0);
  be32(0);
  s += "IEND";
  be32(0);
  return s;
}

// The failure text of a result, or "(accepted)".
template <class T>
std::string failure(const Result<T>& r) {
  return r ? std::string("(accepted)") : r.error().Message();
}

TEST(ClipboardPNG, DeclaredSizeCheckedBeforeDecoding) {
  // Tiny files that declare pictures within the pixel limit but far beyond
  // what their data could inflate to: refused before the decoder sets aside
  // memory for them (it would reserve hundreds of megabytes, then fail).
  struct Case {
    const char* name;
    uint32_t w, h;
    uint8_t depth, colour, interlace;
  } damaged[] = {
      {"16-bit RGBA, interlaced", 7071, 7071, 16, 6, 1},
      {"8-bit RGBA", 7071, 7071, 8, 6, 0},
      {"one very wide row pair", 16777216, 2, 16, 6, 1},
      {"1-bit grey, one pixel wide", 1, 50'000'000, 1, 0, 0},
  };
  for (const Case& c : damaged) {
    const std::string file = craftedPNG(c.w, c.h, c.depth, c.colour, c.interlace, 16);
    EXPECT_LT(file.size(), 80u);
    for (const std::string& e : {failure(CheckPNG(file)), failure(DecodePNG(file)), failure(PNGToDIB(file))}) {
      EXPECT_EQ(e, "повреждённое изображение: данных меньше, чем нужно для " + std::to_string(c.w) +
                                 "×" + std::to_string(c.h) + " пикселей")
          << c.name;
    }
  }
  // A chunk that claims 1.7 GB in an 80-byte file: the decoder would reserve
  // the claimed length before it found the bytes missing.
  std::string cut = craftedPNG(3, 2, 8, 6, 0, 16);
  cut.replace(33, 4, std::string("\x66\x1a\x00\x14", 4));  // the IDAT chunk's length
  EXPECT_EQ(cut.substr(37, 4), "IDAT");
  for (const std::string& e : {failure(CheckPNG(cut)), failure(DecodePNG(cut)), failure(PNGToDIB(cut))}) {
    EXPECT_EQ(e, "повреждённое изображение: блок данных длиннее файла");
  }
  // The pixel limit comes first and keeps its text.
  EXPECT_EQ(failure(CheckPNG(craftedPNG(10000, 5001, 8, 6, 0, 1 << 20))), "image too large");
  EXPECT_EQ(failure(CheckPNG(craftedPNG(0, 5, 8, 6, 0, 16))), "image too large");
  EXPECT_EQ(failure(CheckPNG(craftedPNG(0x80000000u, 1, 8, 6, 0, 16))), "image too large");
  EXPECT_EQ(failure(CheckPNG(craftedPNG(100, 100, 8, 6, 0, 16), 9999)), "image too large");
  EXPECT_FALSE(CheckPNG(std::string("\x89PNG\r\n\x1a\n", 8)).has_value());  // no header
  // Enough data for the declared rows passes the check; the decoder then
  // finds the stream short, and says so itself.
  const std::string plausible = craftedPNG(1000, 1000, 8, 6, 0, 1000 * (1 + 1000 * 4) / kMaxInflateRatio);
  ASSERT_TRUE(CheckPNG(plausible).has_value());
  EXPECT_EQ(CheckPNG(plausible)->Width, 1000);
  EXPECT_FALSE(CheckPNG(craftedPNG(1000, 1000, 8, 6, 0, 1000 * (1 + 1000 * 4) / kMaxInflateRatio - 2)).has_value());
  EXPECT_FALSE(DecodePNG(plausible).has_value());
}

TEST(ClipboardPNG, RealImagesDecode) {
  // Flat colour compresses about as well as PNG data can, and still passes.
  for (const Image& img : {solid(1, 1, {1, 2, 3, 4}), solid(1500, 1200, {200, 100, 50, 255}),
                           solid(3000, 1, {0, 0, 0, 0}), solid(1, 3000, {9, 9, 9, 9})}) {
    Result<Image> got = DecodePNG(png(img));
    ASSERT_TRUE(got.has_value()) << img.Width << "x" << img.Height << ": " << got.error().Message();
    EXPECT_EQ(got->Width, img.Width);
    EXPECT_EQ(got->Height, img.Height);
    EXPECT_TRUE(got->RGBA == img.RGBA);
  }
}

TEST(ClipboardDIB, ReadsRowOrderBySignOfHeight) {
  // Two 1-pixel rows, 24 bits: first stored row red, second blue.
  const std::string rows = std::string("\x00\x00\xff\x00", 4) + std::string("\xff\x00\x00\x00", 4);
  std::optional<Image> up = dibImage(dib(1, 2, 24, 0, rows));
  std::optional<Image> down = dibImage(dib(1, -2, 24, 0, rows));
  ASSERT_TRUE(up && down);
  EXPECT_EQ(up->RGBA, (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));    // bottom row first
  EXPECT_EQ(down->RGBA, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));  // top row first
}

TEST(ClipboardDIB, AlphaKeptOnlyWhenSomePixelHasIt) {
  const std::string zero_alpha = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
  const std::string one_alpha = std::string("\x01\x02\x03\x00\x04\x05\x06\x09", 8);
  std::optional<Image> opaque = dibImage(dib(2, 1, 32, 0, zero_alpha));
  std::optional<Image> kept = dibImage(dib(2, 1, 32, 0, one_alpha));
  ASSERT_TRUE(opaque && kept);
  EXPECT_EQ(opaque->RGBA, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(kept->RGBA, (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 9}));  // not undone
}

TEST(ClipboardDIB, BitFieldsSkipTheMasksAfterAShortHeader) {
  const std::string masks(12, '\x7f');
  const std::string pixel = std::string("\x01\x02\x03\xff", 4);
  std::optional<Image> fields = dibImage(dib(1, 1, 32, 3, masks + pixel));
  std::optional<Image> plain = dibImage(dib(1, 1, 32, 0, pixel));
  ASSERT_TRUE(fields && plain);
  EXPECT_EQ(fields->RGBA, plain->RGBA);
  // A longer header carries the masks inside it: nothing is skipped.
  std::optional<Image> v5 = dibImage(dib(1, 1, 32, 3, pixel, 124));
  ASSERT_TRUE(v5);
  EXPECT_EQ(v5->RGBA, plain->RGBA);
}

TEST(ClipboardDIB, RefusesBlocksOutsideTheLimits) {
  const std::string px(4 * 4, '\x10');
  struct Case {
    const char* name;
    std::string block;
  };
  const Case cases[] = {
      {"short", std::string(39, '\0')},
      {"small header", dib(1, 1, 24, 0, px, 40).replace(0, 4, std::string("\x0c\0\0\0", 4))},
      {"zero width", dib(0, 1, 24, 0, px)},
      {"zero height", dib(1, 0, 24, 0, px)},
      {"16 bits", dib(1, 1, 16, 0, px)},
      {"run-length", dib(1, 1, 24, 1, px)},
      {"too wide", dib(16385, 1, 24, 0, px)},
      {"too tall", dib(1, -16385, 24, 0, px)},
      {"pixels cut", dib(2, 2, 24, 0, std::string(15, '\0'))},
      {"masks missing", dib(1, 1, 32, 3, std::string(4, '\0'))},
  };
  for (const Case& c : cases) EXPECT_FALSE(dibImage(c.block).has_value()) << c.name;
  EXPECT_TRUE(dibImage(dib(2, 2, 24, 0, std::string(16, '\0'))).has_value());
  EXPECT_TRUE(dibImage(dib(16384, -1, 24, 0, std::string(16384 * 3, '\0'))).has_value());
}

TEST(ClipboardDIB, RoundTripThroughBMPFile) {
  Image img{2, 1, {9, 8, 7, 255, 1, 2, 3, 255}};
  Result<std::string> d = PNGToDIB(png(img));
  ASSERT_TRUE(d.has_value());
  const std::string file = BMPFile(*d);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(u32(file, 2), file.size());
  EXPECT_EQ(u32(file, 10), 54u);
  std::optional<std::string_view> inner = BMPFileDIB(file);
  ASSERT_TRUE(inner);
  std::optional<Image> back = dibImage(*inner);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->RGBA, img.RGBA);
  EXPECT_FALSE(BMPFileDIB("PK not a bitmap").has_value());
}

TEST(ClipboardFileURIs, EncodesPaths) {
  struct Case {
    std::string path, uri;
  };
  const Case cases[] = {
      {"/home/u/My Docs/a.txt", "file:///home/u/My%20Docs/a.txt"},
      {"/tmp/ф", "file:///tmp/%D1%84"},
      {"/a-_.~$&+,:;=@b", "file:///a-_.~$&+,:;=@b"},
      {"/x#?%\\y", "file:///x%23%3F%25%5Cy"},
      {"C:/Users/a b", "file:///C:/Users/a%20b"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileURI(c.path), c.uri) << c.path;
}

TEST(ClipboardFileURIs, PathsOfURIs) {
  EXPECT_EQ(FilePathOfURI("file:///tmp/a%20b"), "/tmp/a b");
  EXPECT_EQ(FilePathOfURI("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(FilePathOfURI("FILE:/tmp/y"), "/tmp/y");
  EXPECT_EQ(FilePathOfURI("file:///bad%zz"), "/bad%zz");
  EXPECT_FALSE(FilePathOfURI("file://server/share/x"));
  EXPECT_FALSE(FilePathOfURI("https://example.com/x"));
  EXPECT_FALSE(FilePathOfURI("file:///nul%00byte"));
  EXPECT_FALSE(FilePathOfURI("file:relative"));
}

TEST(ClipboardFileURIs, ListsJoinedByCRLF) {
  EXPECT_EQ(FileURIList("file:///a\r\nfile:///b%20c\n", false), "file:///a\r\nfile:///b%20c");
  EXPECT_EQ(FileURIList("# comment\nfile:///a\n\nhttps://x/y\nfile://host/z\nfile:///b", false),
            "file:///a\r\nfile:///b");
  EXPECT_EQ(FileURIList("copy\nfile:///a\nfile:///b", true), "file:///a\r\nfile:///b");
  EXPECT_EQ(FileURIList(std::string("cut\nfile:///a\0", 14), true), "file:///a");
  EXPECT_EQ(FileURIList("copy", true), "");
  EXPECT_EQ(FileURIList("file:////server/share", false), "");  // network path
}

TEST(ClipboardFileURIs, CountAndPathLimits) {
  auto list = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "file:///f" + std::to_string(i) + "\n";
    return s;
  };
  EXPECT_EQ(FileURIList(list(4097), false), "");
  const std::string full = FileURIList(list(4096), false);
  EXPECT_TRUE(full.ends_with("file:///f4095"));
  EXPECT_TRUE(full.starts_with("file:///f0\r\n"));

  // 32767 UTF-16 units pass; one more is skipped. A rune past U+FFFF takes two.
  const std::string longest = "/" + std::string(32766, 'a');
  const std::string too_long = "/" + std::string(32767, 'a');
  std::string pairs = "/a";
  for (int i = 0; i < 16383; ++i) pairs += "\xF0\x9F\x98\x80";  // 1 + 1 + 2*16383 = 32768 units
  const std::string list2 = FileURI(longest) + "\n" + FileURI(too_long) + "\n" + FileURI(pairs) + "\nfile:///ok";
  EXPECT_EQ(FileURIList(list2, false), FileURI(longest) + "\r\nfile:///ok");
}

}  // namespace
}  // namespace nolt::clipboard
