// Plugin logos: a corpus of good, damaged and hostile pictures decoded or
// refused within bounds, the shrinking of large ones, and the panel cache
// with its program-wide fetch slots.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content/content_http_server.h"
#include "core/integrations/integrations_logo_read.h"
#include "core/integrations/integrations_svg.h"
#include "platform/clipboard.h"
#include "support/eventually.h"
#include "ui/content/content_plugin_logo.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// Reads in binary mode so that picture bytes arrive unchanged. A file that can't be opened yields
// an empty string, not an error, so callers have to check for it.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(NOLT_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every channel, alpha included, is 0x80, so the pictures differ only in size. The failure check
// is EXPECT because ASSERT can't be used in a function that returns a value; on failure the caller
// gets an empty string.
std::string Png(int w, int h) {
  clipboard::Image img;
  img.Width = w;
  img.Height = h;
  img.RGBA.assign(size_t(w) * size_t(h) * 4, 0x80);
  Result<std::string> png = clipboard::EncodePNG(img);
  EXPECT_TRUE(png) << png.error().Message();
  return png ? *png : std::string();
}

// Checks for success first, since error() may only be asked of a failed result. This lets it be
// streamed into a message whichever way the decode went.
std::string ErrorText(const Result<decodedImage>& r) { return r ? std::string() : r.error().Message(); }

TEST(DecodePluginLogo, CorpusDecodedOrRefusedWithinBounds) {
  struct Case {
    const char* file;
    bool ok;
  };
  const Case cases[] = {
      {"good.png", true},        {"good.jpg", true},        {"good.gif", true},       {"good.bmp", true},
      {"good.webp", true},       {"good.svg", true},        {"logo_wide.svg", true},  {"logo_huge.svg", true},
      {"broken.svg", false},     {"logo_entities.svg", false}, {"logo_external.svg", false},
      {"huge.png", false},       {"huge.bmp", false},       {"notimage.png", false},  {"truncated.png", false},
      {"truncated.jpg", false},  {"truncated.gif", false},  {"truncated.bmp", false}, {"truncated.webp", false},
  };
  for (const Case& c : cases) {
    const std::string data = Fixture(c.file);
    // Without this stop, a missing fixture would reach the decoder as empty data and be refused,
    // and every case that expects a refusal would pass for the wrong reason.
    ASSERT_FALSE(data.empty()) << c.file;
    Result<decodedImage> img = decodePluginLogo(data);
    EXPECT_EQ(img.has_value(), c.ok) << c.file << ": " << ErrorText(img);
    if (img) {
      EXPECT_GE(img->width, 1) << c.file;
      EXPECT_LE(img->width, kPluginLogoPixels) << c.file;
      EXPECT_LE(img->height, kPluginLogoPixels) << c.file;
      // Four bytes per pixel with no padding between rows; the offset arithmetic in the SVG test
      // below depends on this layout.
      EXPECT_EQ(img->rgba.size(), size_t(img->width) * size_t(img->height) * 4) << c.file;
    }
  }
  // Empty input shares the error of input one byte over the limit. Text that is no picture passes
  // the length check and fails as a bad size instead.
  EXPECT_EQ(ErrorText(decodePluginLogo("")), kLogoTooBig);
  EXPECT_EQ(ErrorText(decodePluginLogo(std::string(core::kPluginLogoMaxBytes + 1, 'x'))), kLogoTooBig);
  EXPECT_EQ(ErrorText(decodePluginLogo("plain text")), kLogoBadSize);
  EXPECT_EQ(ErrorText(decodePluginLogo(Fixture("logo_entities.svg"))), core::kPluginSVGRefused);
  // Allowed by the check, but without any size.
  EXPECT_EQ(ErrorText(decodePluginLogo(R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="1"/></svg>)")),
            kLogoBadSVG);
}

TEST(DecodePluginLogo, RasterSizesAreCheckedOnTheHeaderAndShrunk) {
  struct Case {
    int w, h;
    int out_w, out_h;  // 0: refused
  };
  // Two limits are probed: one on each side, which 2049 breaks, and one on the area, where
  // 2000x2000 (4,000,000 pixels) passes and 2000x2001 (4,002,000) doesn't. Larger pictures shrink
  // to 160 on the long side and the other side is rounded down: 161x80 gives 80*160/161 = 79.5, so
  // 79. Smaller ones are never enlarged.
  const Case cases[] = {
      {2049, 10, 0, 0}, {10, 2049, 0, 0}, {2000, 2001, 0, 0}, {2000, 2000, 160, 160},
      {1000, 10, 160, 1}, {100, 50, 100, 50}, {160, 160, 160, 160}, {161, 80, 160, 79}, {1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Result<decodedImage> img = decodePluginLogo(Png(c.w, c.h));
    if (c.out_w == 0) {
      EXPECT_EQ(ErrorText(img), kLogoBadSize) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_TRUE(img) << c.w << "x" << c.h << ": " << ErrorText(img);
    EXPECT_EQ(img->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(img->height, c.out_h) << c.w << "x" << c.h;
  }
  // A header that claims a huge picture in a tiny file is refused before
  // anything is decoded.
  std::string lie = Png(4, 4);
  // In a PNG the width is a big-endian number at byte 16, after the 8-byte signature and the
  // chunk's length and type. Changing its top byte turns 4 into 0x7f000004, over two billion.
  lie[16] = 0x7f;  // width far past the limit
  EXPECT_EQ(ErrorText(decodePluginLogo(lie)), kLogoBadSize);
}

TEST(DecodePluginLogo, SvgIsCentredInTheSquareWithItsAspect) {
  Result<decodedImage> img = decodePluginLogo(Fixture("logo_wide.svg"));
  ASSERT_TRUE(img) << ErrorText(img);
  ASSERT_EQ(img->width, 160);
  ASSERT_EQ(img->height, 160);
  // Pixels are stored row by row as RGBA, so alpha is at offset 3 and red at offset 0. The fixed
  // stride of 160 is valid only because the width was asserted above.
  auto alpha = [&](int x, int y) { return img->rgba[(size_t(y) * 160 + size_t(x)) * 4 + 3]; };
  auto red = [&](int x, int y) { return img->rgba[(size_t(y) * 160 + size_t(x)) * 4]; };
  EXPECT_EQ(alpha(80, 20), 0);    // above the drawing
  EXPECT_EQ(alpha(80, 140), 0);   // below it
  // The drawing is twice as wide as high, so it fills 160x80 and leaves (160-80)/2 = 40 empty rows
  // above and below. The samples take the outermost columns, near the top edge and on the last
  // covered row.
  EXPECT_EQ(alpha(0, 41), 255);   // 160 wide, from row 40 to row 120
  EXPECT_EQ(alpha(159, 119), 255);
  EXPECT_EQ(red(80, 80), 255);
  // A byte order mark before "<" still reads as SVG.
  Result<decodedImage> bom = decodePluginLogo("\xEF\xBB\xBF" + Fixture("logo_wide.svg"));
  ASSERT_TRUE(bom) << ErrorText(bom);
  // Comparing all the pixels shows that the mark changes nothing in the drawing, not just that the
  // data is accepted.
  EXPECT_EQ(bom->rgba, img->rgba);
}

TEST(ScaleBilinear, SamplesPixelCentres) {
  decodedImage src;
  src.width = 2;
  src.height = 2;
  // Red grows from left to right and green from top to bottom. The centre of a 1x1 result lies
  // where the four pixels meet, so each weighs a quarter: red (0+200+0+200)/4 = 100, green
  // (0+0+100+100)/4 = 50. At equal size the centres coincide and the pixels come back unchanged.
  src.rgba = {0, 0, 0, 255, 200, 0, 0, 255, 0, 100, 0, 255, 200, 100, 0, 255};
  decodedImage one = scaleBilinear(src, 1, 1);
  EXPECT_EQ(one.rgba, (std::vector<uint8_t>{100, 50, 0, 255}));
  decodedImage same = scaleBilinear(src, 2, 2);
  EXPECT_EQ(same.rgba, src.rgba);
  EXPECT_EQ(pluginLogoFit(100, 50, 26), (Size{26, 13}));
  // The scaled width would be 10*26/1000 = 0.26; it is raised to 1 so that a very thin logo keeps
  // at least one pixel.
  EXPECT_EQ(pluginLogoFit(10, 1000, 26), (Size{1, 26}));
  EXPECT_EQ(pluginLogoFit(160, 160, 26), (Size{26, 26}));
}

TEST(PluginLogoCell, FortyDpWithOrWithoutAPicture) {
  testing::KitHarness h;
  for (float scale : {1.0f, 2.0f}) {
    Ctx ctx = h.Make(Size{1000, 1000}, scale);
    // A null entry is what the cache returns while no slot is free or a plugin has no sources. The
    // cell must have its full size even then, or rows would shift when the picture arrives.
    EXPECT_EQ(pluginLogoCell(ctx, nullptr).size, (Size{ctx.Dp(40), ctx.Dp(40)}));
    auto e = std::make_shared<pluginLogoImage>();
    auto tex = std::make_shared<imageTexture>();
    tex->width = 100;
    tex->height = 50;
    tex->rgba.assign(100 * 50 * 4, 0xff);
    e->op = tex;
    e->size = Size{100, 50};
    e->ready = true;
    EXPECT_EQ(pluginLogoCell(ctx, e).size, (Size{ctx.Dp(40), ctx.Dp(40)}));
  }
  EXPECT_TRUE(pluginLogoDark("dark"));
  EXPECT_TRUE(pluginLogoDark(""));
  EXPECT_FALSE(pluginLogoDark("light"));
}

// A reader the test releases source by source, and tasks it joins.
class LogoCacheTest : public ::testing::Test {
 protected:
  // Blocked reads have to be let go before the join, or it would wait forever. The join comes
  // before the members are destroyed, because the tasks use them and a std::thread destroyed while
  // joinable ends the program.
  void TearDown() override {
    Release();
    cache_.Cancel();
    for (std::thread& t : tasks_) t.join();
  }
  // The flag is set under the mutex so that a reader can't test it, miss the notification and then
  // sleep. It is never reset: later reads in the same test pass straight through.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Counts reads that have started, including those still blocked or later failed.
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  PluginLogoCache::Hooks Hooks() {
    return PluginLogoCache::Hooks{
        .read =
            [this](const Context& ctx, const std::string&, const std::string& source,
                   const std::vector<std::string>&) -> Result<std::string> {
              // Wakes the reader when its context is cancelled. The callback locks mu_, so it is
              // registered before this thread takes that mutex; and since lock is declared after
              // wake, the mutex is free again when the handle is dropped.
              OnDoneHandle wake = ctx.OnDone([this] {
                std::lock_guard woken(mu_);
                cv_.notify_all();
              });
              std::unique_lock lock(mu_);
              ++reads_;
              asked_.push_back(source);
              cv_.wait(lock, [&] { return released_ || ctx.Done(); });
              // Cancellation is tested first, so a cancelled fetch fails even if the test has
              // released the reads as well.
              if (ctx.Done()) return Fail(ctx.Err());
              // A source fails when its address contains "bad"; tests choose the outcome through
              // the URL alone.
              if (source.find("bad") != std::string::npos) return Fail("логотип недоступен");
              return png_;
            },
        .go = [this](std::function<void()> fn) { tasks_.emplace_back(std::move(fn)); },
        .invalidate = [this] { invalidated_.fetch_add(1); },
    };
  }
  // The lock is needed because the fetch task fills the entry while the test polls it.
  bool Ready(const std::shared_ptr<pluginLogoImage>& e) {
    if (!e) return false;
    std::lock_guard lock(e->mu);
    return e->ready;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int reads_ = 0;
  std::vector<std::string> asked_;
  std::string png_ = Png(4, 2);
  std::atomic<int> invalidated_{0};
  std::vector<std::thread> tasks_;
  // Declared last: its initialiser calls Hooks(), whose lambdas use the members above, and it is
  // destroyed before them.
  PluginLogoCache cache_{Hooks()};
};

TEST_F(LogoCacheTest, FourFetchesAtOnceThenTheFifth) {
  std::vector<std::vector<std::string>> plugins;
  for (int i = 0; i < 5; ++i) plugins.push_back({"https://cdn.example/" + std::to_string(i) + ".png"});
  // Plays one drawing pass: asks for every logo and counts the non-null answers.
  auto frame = [&] {
    int entries = 0;
    for (const auto& p : plugins) entries += cache_.Logo("srv", 7, true, p) ? 1 : 0;
    return entries;
  };
  EXPECT_EQ(frame(), 4);
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Reads() == 4; }, 60000ms));
  EXPECT_EQ(frame(), 4);  // no slot yet for the fifth
  Release();
  // The fifth plugin got null, not an entry that fills in later, so the poll has to repeat the
  // whole frame until a freed slot is handed out.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return frame() == 5; }, 60000ms));
  EXPECT_TRUE(nolt::testing::Eventually(
      [&] { return Ready(cache_.Logo("srv", 7, true, plugins[4])) && invalidated_.load() >= 5; }, 60000ms));
  auto e = cache_.Logo("srv", 7, true, plugins[0]);
  std::lock_guard lock(e->mu);
  EXPECT_EQ(e->size, (Size{4, 2}));
}

TEST_F(LogoCacheTest, NextSourceAfterAFailureAndNoRefetchOfAFailedKey) {
  Release();
  auto e = cache_.Logo("srv", 1, false, {"https://bad.example/a.png", "https://cdn.example/b.png"});
  ASSERT_TRUE(e);
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Ready(e); }, 60000ms));
  auto failed = cache_.Logo("srv", 1, false, {"https://bad.example/only.png"});
  ASSERT_TRUE(failed);
  // Three reads: two for the first entry, whose bad source is followed by a good one, and one for
  // this entry. Two redraws: one per finished fetch, however many sources it tried, and a failed
  // fetch counts too.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Reads() == 3 && invalidated_.load() == 2; }, 60000ms));
  EXPECT_FALSE(Ready(failed));
  // The failed entry stays cached under its key, so the same pointer comes back and the read count
  // stays at 3.
  EXPECT_EQ(cache_.Logo("srv", 1, false, {"https://bad.example/only.png"}), failed);
  EXPECT_EQ(Reads(), 3);
  // A plugin without sources never fetches.
  EXPECT_EQ(cache_.Logo("srv", 1, false, {}), nullptr);
  EXPECT_EQ(Reads(), 3);
}

TEST_F(LogoCacheTest, ThemeOrGenerationChangeEmptiesAndCancels) {
  const std::vector<std::string> sources = {"https://cdn.example/a.png"};
  auto first = cache_.Logo("srv", 3, true, sources);
  ASSERT_TRUE(first);
  // Waits until the read has really begun, so that the theme change below cancels a fetch in
  // progress.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Reads() == 1; }, 60000ms));
  // The theme changes while the fetch waits: it is cancelled and its slot
  // comes back; the new theme fetches again.
  auto light = cache_.Logo("srv", 3, false, sources);
  EXPECT_NE(light, first);
  EXPECT_EQ(cache_.size(), 1u);
  // Reads are still held back, so this one redraw can only come from the cancelled fetch.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return invalidated_.load() == 1; }, 60000ms));
  EXPECT_FALSE(Ready(first));
  auto other_generation = cache_.Logo("srv", 4, false, sources);
  EXPECT_NE(other_generation, light);
  EXPECT_EQ(cache_.size(), 1u);
  Release();
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Ready(other_generation); }, 60000ms));
  EXPECT_FALSE(Ready(first));
}

TEST_F(LogoCacheTest, TheOldestOf128GoesFirst) {
  Release();
  // Holding every entry keeps evicted ones alive, so a new entry can't reuse the address of an old
  // one and upset the pointer comparisons below.
  std::vector<std::shared_ptr<pluginLogoImage>> entries;
  for (int i = 0; i < 129; ++i) {
    const std::vector<std::string> sources = {"https://cdn.example/" + std::to_string(i) + ".png"};
    std::shared_ptr<pluginLogoImage> e;
    // Logo returns null while the fetch slots are taken, so each key is asked for until it gets an
    // entry; this also fixes the insertion order.
    ASSERT_TRUE(nolt::testing::Eventually([&] { return (e = cache_.Logo("srv", 1, true, sources)) != nullptr; },
                                          60000ms));
    entries.push_back(e);
  }
  EXPECT_EQ(cache_.size(), 128u);
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Reads() == 129; }, 60000ms));
  // The first key was evicted: asking again makes a new entry and a new read.
  std::shared_ptr<pluginLogoImage> again;
  ASSERT_TRUE(nolt::testing::Eventually(
      [&] { return (again = cache_.Logo("srv", 1, true, {"https://cdn.example/0.png"})) != nullptr; }, 60000ms));
  EXPECT_NE(again, entries[0]);
  // The newest key must survive both evictions. It returns its old entry without a read, so the
  // total below rises by one only, for key 0.
  EXPECT_EQ(cache_.Logo("srv", 1, true, {"https://cdn.example/128.png"}), entries[128]);
  EXPECT_TRUE(nolt::testing::Eventually([&] { return Reads() == 130; }, 60000ms));
}

// The cache over the real web read: a loopback logo server stands in for a
// public host behind the injected address policy.
TEST(PluginLogoCacheHTTP, FetchesThroughTheAddressPolicy) {
  test::HttpServer server;
  // The download succeeds and only the decoding fails, which shows that a bad picture moves on to
  // the next source just as a failed read does.
  server.Route("/broken.svg", test::HttpAnswer{.body = "<svg"});
  server.Route("/logo.svg", test::HttpAnswer{.body = Fixture("logo_wide.svg")});
  server.Route("/logo.png", test::HttpAnswer{.body = Png(400, 200)});
  std::vector<std::thread> tasks;
  std::atomic<int> redraws{0};
  // The policy receives the address as raw bytes. The explicit length 4 is needed because the zero
  // bytes would otherwise end the string early.
  auto loopback = [](std::string_view ip) { return ip == std::string("\x7f\x00\x00\x01", 4); };
  auto run = [&](core::AddressPolicy policy, std::vector<std::string> sources) {
    PluginLogoCache cache(PluginLogoCache::Hooks{
        .read = [policy](const Context& ctx, const std::string&, const std::string& source,
                         const std::vector<std::string>&) {
          return core::ReadPluginLogoHTTP(ctx, source, policy);
        },
        .go = [&](std::function<void()> fn) { tasks.emplace_back(std::move(fn)); },
        .invalidate = [&] { redraws.fetch_add(1); },
    });
    // Taken before Logo starts the fetch, so that a very quick redraw isn't missed.
    const int before = redraws.load();
    std::shared_ptr<pluginLogoImage> e = cache.Logo("srv", 1, true, sources);
    EXPECT_TRUE(e);
    EXPECT_TRUE(nolt::testing::Eventually([&] { return redraws.load() > before; }, 60000ms));
    // The tasks must end before the local cache and its hooks go out of scope. The list is then
    // cleared for the next run, as a thread can be joined only once.
    for (std::thread& t : tasks) t.join();
    tasks.clear();
    std::lock_guard lock(e->mu);
    return e->ready ? e->size : Size{};
  };
  // A damaged first source moves on to the next one.
  EXPECT_EQ(run(loopback, {server.URL("/broken.svg"), server.URL("/logo.svg")}), (Size{160, 160}));
  EXPECT_EQ(run(loopback, {server.URL("/logo.png")}), (Size{160, 80}));
  // The program's own policy never reaches the loopback server.
  const size_t asked = server.Requests().size();
  EXPECT_EQ(run(core::PluginPublicIP, {server.URL("/logo.png")}), (Size{}));
  // An unchanged request count shows that the refusal came before anything was sent to the server,
  // not from a bad answer.
  EXPECT_EQ(server.Requests().size(), asked);
}

}  // namespace
}  // namespace nolt::ui
