// Decoding a 4032x3024 camera-sized JPEG (quality 90, 4:2:0, about 3 MB):
// the program's decoder at full size and at the pixels a chat card shows (at
// 100 % and 200 % scale), beside libjpeg-turbo called directly to RGBA and
// stb_image (the decoder the program used before), in interleaved rounds.
// Then a 2000x1500 RGBA screenshot-like PNG: ours (stb_image) beside libpng.
// Prints the mean and the 99th percentile of each, and each mean against
// libjpeg-turbo's.
// Usage: nolt_bench_image_decode [runs]
#include <png.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ui/content/content_images.h"

#include <jpeglib.h>

using namespace nolt;
using namespace nolt::ui;

namespace {

// The card sizes in main lean on these numbers. A 1/4 decode is 1008x756 and still covers 840x640,
// where 1/8 (504x378) would not; 1/8 does cover 420x320. After a change here, check the scales
// named in main's labels again.
constexpr int kW = 4032, kH = 3024;

// Smooth shapes with grain, so the file compresses like a photograph.
std::string cameraJPEG() {
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
  // The seed is fixed, so each run with the same standard library encodes the same picture and the
  // figures can be compared between runs.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
      const double a = std::sin(x / 97.0 + y / 211.0), b = std::cos(x / 173.0 - y / 59.0);
      // The sum is clamped as an int because a cast to uint8_t would wrap. With a = 1 and grain
      // 12, red is 128 + 90 + 12 = 230, so the present amplitudes stay in range and the clamp
      // matters once they are raised.
      p[0] = uint8_t(std::clamp(int(128 + 90 * a) + grain(rng), 0, 255));
      p[1] = uint8_t(std::clamp(int(128 + 70 * b) + grain(rng), 0, 255));
      p[2] = uint8_t(std::clamp(int(128 + 60 * a * b) + grain(rng), 0, 255));
    }
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler prints a fatal error and exits the process, which is why no call below is
  // checked. It is set before the create call, which can already report errors.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Starting from null and 0 makes the library allocate the buffer and grow it as needed. The
  // buffer belongs to the caller: destroying the compressor does not release it, hence the
  // std::free below.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They choose YCbCr with halved
  // chroma, which gives the 4:2:0, and a quality of their own, so the quality call has to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[size_t(c.next_scanline) * kW * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // out and size are final only after jpeg_finish_compress has flushed the last bytes, so the copy
  // is made here and before the free.
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// libjpeg-turbo's own fastest road to RGBA at full size.
size_t turboRGBA(const std::string& b) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  jpeg_read_header(&c, TRUE);
  // Reading the header picks a default output colour space and starting the decode fixes it, so
  // the choice belongs between the two. The library then writes four bytes a pixel itself, with no
  // second pass.
  c.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  // The output size is known only once decoding has started: 4032 * 3024 * 4 = 48,771,072 bytes.
  // Allocating and zeroing this buffer counts in the measured time.
  std::vector<uint8_t> px(size_t(c.output_width) * c.output_height * 4);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &px[size_t(c.output_scanline) * c.output_width * 4];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return px.size();
}

// Flat areas and text-like edges, as a screenshot has.
std::string screenshotPNG() {
  constexpr int w = 2000, h = 1500;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      // Bands of 18 rows repeat in threes with the first left blank, and columns 0 to 40 of each
      // 400 stay clear as a margin. At x = 51, y = 20 the band is 1 and (357 + 60) % 23 = 3, so
      // the pixel is ink.
      const bool ink = (y / 18) % 3 != 0 && ((x * 7 + y * 3) % 23) < 5 && x % 400 > 40;
      // Integer division keeps the background constant within 400x300 tiles: red falls in steps
      // from 235 to 187, green from 238 to 198.
      p[0] = ink ? 30 : uint8_t(235 - (x / 400) * 12);
      p[1] = ink ? 30 : uint8_t(238 - (y / 300) * 10);
      p[2] = ink ? 40 : 245;
      p[3] = 255;
    }
  }
  std::string out;
  stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
                         &out, w, h, 4, px.data(), w * 4);
  return out;
}

size_t libpngRGBA(const std::string& b) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&img, b.data(), b.size()) == 0) std::exit(1);
  img.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so the format must be set before it: 2000 * 1500 * 4 =
  // 12,000,000 bytes here. The row stride of 0 below means rows packed without padding.
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) == 0) std::exit(1);
  return px.size();
}

size_t stbRGBA(const std::string& b) {
  int w = 0, h = 0, n = 0;
  // The final 4 asks for four channels whatever the file holds; n only reports the file's own
  // count, so the size returned below uses 4.
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(b.data()), int(b.size()), &w, &h, &n, 4);
  stbi_image_free(px);
  return size_t(w) * size_t(h) * 4;
}

size_t ours(const std::string& b, Size least) {
  Result<decodedImage> img = decodeImage(b, kImageMaxPixels, least);
  // A failed decode ends the program, so its short time cannot enter the figures.
  if (!img) {
    std::fprintf(stderr, "decode failed: %s\n", img.error().Message().c_str());
    std::exit(1);
  }
  return img->rgba.size();
}

struct Figures {
  double mean = 0, p99 = 0;  // ms
  size_t bytes = 0;
};

// Each decoder once a round, the rounds after one to warm up, so a load
// that changes during the run weighs on all alike.
std::vector<Figures> measure(int runs, const std::vector<std::function<size_t()>>& fns) {
  // runs must be at least 1, which main ensures; with no samples the mean and the percentile index
  // below would have no meaning.
  std::vector<std::vector<double>> ms(fns.size());
  std::vector<Figures> out(fns.size());
  for (int round = 0; round <= runs; ++round) {
    for (size_t i = 0; i < fns.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      out[i].bytes = fns[i]();
      // The clock is read after the call has returned, so the time includes freeing the decoder's
      // local buffers. Round 0 is not stored: 15 runs make 16 calls of each function.
      if (round > 0) ms[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  for (size_t i = 0; i < fns.size(); ++i) {
    std::sort(ms[i].begin(), ms[i].end());
    for (double m : ms[i]) out[i].mean += m;
    out[i].mean /= double(ms[i].size());
    // Up to 100 samples this picks the slowest one: 15 * 99 / 100 = 14, the last index. With 200
    // samples it is index 198.
    out[i].p99 = ms[i][std::min(ms[i].size() - 1, ms[i].size() * 99 / 100)];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 and is raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string jpeg = cameraJPEG();
  std::printf("JPEG %dx%d, %zu bytes, %d runs each\n", kW, kH, jpeg.size(), runs);
  // Names pair with the functions below by position, and entry 0 is the one the ratios divide by,
  // so both lists must change together.
  const char* names[] = {"libjpeg-turbo directly, full size", "stb_image, full size (the decoder before)",
                         "ours, full size (the viewer zoomed in)", "ours, a card at 200 % (840x640 px: 1/4)",
                         "ours, a card at 100 % (420x320 px: 1/8)"};
  const std::vector<Figures> f = measure(runs, {[&] { return turboRGBA(jpeg); }, [&] { return stbRGBA(jpeg); },
                                                [&] { return ours(jpeg, kImageFullSize); },
                                                [&] { return ours(jpeg, Size{840, 640}); },
                                                [&] { return ours(jpeg, Size{420, 320}); }});
  for (size_t i = 0; i < f.size(); ++i) {
    std::printf("  %-44s mean %7.2f ms  p99 %7.2f ms  %5.2fx libjpeg-turbo  %6.1f MiB of pixels\n", names[i], f[i].mean,
                f[i].p99, f[i].mean / f[0].mean, double(f[i].bytes) / (1 << 20));
  }
  const std::string png = screenshotPNG();
  std::printf("PNG 2000x1500, %zu bytes, %d runs each\n", png.size(), runs);
  const std::vector<Figures> g =
      measure(runs, {[&] { return libpngRGBA(png); }, [&] { return ours(png, kImageFullSize); }});
  const char* pngNames[] = {"libpng directly (simplified API, RGBA)", "ours (stb_image)"};
  for (size_t i = 0; i < g.size(); ++i) {
    std::printf("  %-44s mean %7.2f ms  p99 %7.2f ms  %5.2fx libpng\n", pngNames[i], g[i].mean, g[i].p99,
                g[i].mean / g[0].mean);
  }
  return 0;
}
