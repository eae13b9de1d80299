// Chat images: link rules, server paths, the image lists of items, data
// URLs and web fetches under their limits (against a loopback server), the
// decoders over good and damaged files, the byte-bounded cache, and the
// card's looks and clicks in headless frames.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "content/content_http_server.h"
#include "content/content_test_app.h"
#include "remote/cloud/cloud_encoding.h"
#include "ui/content/content_images.h"
#include "ui/content/content_markdown.h"
#include "ui/ui_app.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_frame_harness.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NOLT_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string errorOf(const Result<std::string>& r) { return r ? std::string("<ok>") : r.error().Message(); }

TEST(ChatImageLinks, WhichLinksAreImages) {
  const std::pair<std::string, bool> cases[] = {
      {"data:image/png;base64,AAAA", true},
      {"DATA:IMAGE/png;base64,AAAA", true},
      {"data:text/plain;base64,AAAA", false},
      {"https://example.com/a.png", true},
      {"http://example.com/dir/a.JPEG", true},
      {"sandbox:/mnt/data/chart.png", true},
      {"file:///tmp/a%20b.webp", true},
      {"img/a.gif", true},
      {"x.PNG?raw=1", true},
      {"x.bmp#frag", true},
      {"a.png.txt", false},
      {"https://example.com/a.svg", false},
      {"ftp://example.com/a.png", false},
      {"mailto:a.png", false},
      {"https://example.com/a%ZZ.png", false},
      {"https://example.com/png", false},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(IsChatImageLink(link), want) << link;
}

TEST(ChatImageLinks, RemoteImagePath) {
  struct Case {
    std::string link, cwd, want;
  };
  const Case cases[] = {
      {"sandbox:/mnt/data/chart.png", "", "/mnt/data/chart.png"},
      {"file:///tmp/a%20b.png", "", "/tmp/a b.png"},
      {"img/a.png", "/home/u/p", "/home/u/p/img/a.png"},
      {"img/a.png", "", "неизвестен каталог изображения"},
      {"img/a.png", "relative", "неизвестен каталог изображения"},
      {"x.PNG?raw=1", "/p", "/p/x.PNG?raw=1"},
      {"//a//./b/../c.png", "/p", "/a/c.png"},
      {"../../../etc/x.png", "/home/u", "/etc/x.png"},
      {"a+b%zz.png", "/p", "/p/a+b%zz.png"},  // a malformed escape keeps the text
      {"a+b%41.png", "/p", "/p/a+bA.png"},
      {std::string("/a\0b.png", 8), "/p", "недопустимый адрес изображения"},
      {"/a%00b.png", "/p", "недопустимый адрес изображения"},
      {"SANDBOX:/x.png", "/p", "/p/SANDBOX:/x.png"},  // prefixes are compared exactly
  };
  for (const Case& c : cases) {
    const Result<std::string> got = RemoteImagePath(c.link, c.cwd);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.link;
  }
}

TEST(ChatImageLinks, ImagesOfItemsAndTexts) {
  const std::string preamble =
      "# Files mentioned by the user:\n\n## main.go: /p/main.go\n## shot.png: /tmp/shot.png\nImage attachment: true\n"
      "## main.go: /p/main.go\n\n## My request:\nсмотри";
  const Json withPart = Json::parse(R"({"content":[{"type":"image","url":"https://x/a.png"},
      {"type":"image","image_url":"data:image/png;base64,AA"},{"type":"image","url":"https://x/a.png"},
      {"type":"localImage","path":"/l/b.png"},{"type":"text"}]})");
  Json withText = Json::parse(R"({"content":[]})");
  withText["content"].push_back(Json{{"type", "text"}, {"text", preamble}});
  Json both = withText;
  both["content"].push_back(Json{{"type", "image"}, {"url", "u.png"}});

  EXPECT_EQ(userImages(withPart),
            (std::vector<std::string>{"https://x/a.png", "data:image/png;base64,AA", "/l/b.png"}));
  EXPECT_EQ(userImages(withText), (std::vector<std::string>{"/tmp/shot.png"}));
  EXPECT_EQ(userImages(both), (std::vector<std::string>{"u.png"}));
  EXPECT_EQ(userFiles(withText), (std::vector<std::string>{"main.go", "main.go"}));
  EXPECT_TRUE(userImages(Json::parse(R"({"content":"text"})")).empty());

  const std::pair<std::string, std::vector<std::string>> tools[] = {
      {R"({"type":"imageView","path":"/a.png"})", {"/a.png"}},
      {R"({"type":"imageGeneration","savedPath":"/g.png","result":"QQ=="})", {"/g.png"}},
      {R"({"type":"imageGeneration","result":"QQ=="})", {"data:image/png;base64,QQ=="}},
      {R"({"type":"imageGeneration","savedPath":""})", {}},
      {R"({"type":"commandExecution","path":"/a.png"})", {}},
  };
  for (const auto& [item, want] : tools) EXPECT_EQ(toolImages(Json::parse(item)), want) << item;

  EXPECT_EQ(messageImages("![a](x.png) и ![b](<x.png> \"title\") и ![c](doc.pdf) ![d](y.jpg)"),
            (std::vector<std::string>{"x.png", "y.jpg"}));
}

TEST(ChatImageRead, DataURLs) {
  const std::string png = fixture("good.png");
  const std::string b64 = cloud::Base64Encode(png, cloud::Base64Form::kStd);
  EXPECT_EQ(ReadDataImage("data:image/png;base64," + b64).value_or(""), png);
  const std::pair<std::string, std::string> bad[] = {
      {"data:image/png," + b64, "неподдерживаемый формат изображения"},
      {"data:text/plain;base64," + b64, "неподдерживаемый формат изображения"},
      {"data:image/png;base64", "неподдерживаемый формат изображения"},
      {"data:image/png;Base64," + b64, "неподдерживаемый формат изображения"},
  };
  for (const auto& [src, want] : bad) EXPECT_EQ(errorOf(ReadDataImage(src)), want) << src.substr(0, 30);
  // The comma counts: 11,184,819 characters from it on are refused undecoded,
  // one fewer goes to the decoder (and fails there as bad base64).
  const std::string over = "data:image/png;base64," + std::string(kImageMaxBase64, 'A');
  EXPECT_EQ(errorOf(ReadDataImage(over)), "изображение больше 8 МБ");
  const std::string at = "data:image/png;base64," + std::string(kImageMaxBase64 - 1, 'A');
  const std::string err = errorOf(ReadDataImage(at));
  EXPECT_NE(err, "изображение больше 8 МБ");
  EXPECT_NE(err, "<ok>");
}

TEST(ChatImageRead, WebFetchLimits) {
  test::HttpServer srv;
  const std::string png = fixture("good.png");
  srv.Route("/ok.png", {200, {{"Content-Type", "image/png"}}, png});
  srv.Route("/exact.png", {200, {}, std::string(kImageMaxBytes, 'x')});
  srv.Route("/over.png", {200, {}, std::string(kImageMaxBytes + 1, 'x')});
  srv.Route("/page.png", {200, {{"Content-Type", "text/html"}}, fixture("notimage.png")});
  srv.Route("/slow.png", {.stall = true});
  srv.Route("/same.png", {302, {{"Location", "/ok.png"}}, ""});
  srv.Route("/rel/a.png", {301, {{"Location", "../ok.png"}}, ""});
  srv.Route("/abs.png", {307, {{"Location", srv.URL("/ok.png")}}, ""});
  const std::string otherHost = "http://localhost:" + std::to_string(srv.port()) + "/ok.png";
  srv.Route("/away.png", {302, {{"Location", otherHost}}, ""});
  srv.Route("/https.png", {302, {{"Location", "https://127.0.0.1:" + std::to_string(srv.port()) + "/ok.png"}}, ""});
  srv.Route("/loop.png", {302, {{"Location", "/loop.png"}}, ""});
  srv.Route("/pass.png", {302, {{"Location", "http://u:p@127.0.0.1:" + std::to_string(srv.port()) + "/ok.png"}}, ""});

  ImageFetchLimits quick;
  quick.timeout = 300ms;  // only the stalled answer runs into it
  struct Case {
    std::string path, want;  // "<png>": the fixture's bytes
  };
  const Case cases[] = {
      {"/ok.png", "<png>"},
      {"/missing.png", "изображение недоступно (HTTP 404)"},
      {"/over.png", "изображение больше 8 МБ"},
      {"/same.png", "<png>"},
      {"/rel/a.png", "<png>"},
      {"/abs.png", "<png>"},
      {"/away.png", "изображение перенаправлено на другой адрес"},
      {"/https.png", "изображение перенаправлено на другой адрес"},
      {"/loop.png", "изображение недоступно: слишком много перенаправлений"},
      {"/pass.png", "адрес содержит пароль"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = FetchWebImage(Context::Background(), srv.URL(c.path));
    if (c.want == "<png>") {
      EXPECT_EQ(got.value_or("<failed: " + errorOf(got) + ">"), png) << c.path;
    } else {
      EXPECT_EQ(errorOf(got), c.want) << c.path;
    }
  }
  EXPECT_EQ(FetchWebImage(Context::Background(), srv.URL("/exact.png")).value_or("").size(), kImageMaxBytes);
  // A page served under an image name fails in the decoder with a clear text.
  const Result<std::string> page = FetchWebImage(Context::Background(), srv.URL("/page.png"));
  ASSERT_TRUE(page);
  EXPECT_EQ(decodeImage(*page).error().Message(), "неизвестный формат изображения");
  // A server that never answers ends with the time-out, not a hang.
  EXPECT_NE(errorOf(FetchWebImage(Context::Background(), srv.URL("/slow.png"), quick)), "<ok>");
  for (const std::string& head : srv.Requests()) {
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
    EXPECT_EQ(head.find("localhost"), std::string::npos) << "the other host was asked: " << head;
  }
  // User information is refused before any request is made.
  const size_t before = srv.Requests().size();
  const std::string withUser = "http://u:secret@127.0.0.1:" + std::to_string(srv.port()) + "/ok.png";
  EXPECT_EQ(errorOf(FetchWebImage(Context::Background(), withUser)), "адрес содержит пароль");
  EXPECT_EQ(srv.Requests().size(), before);
}

TEST(ChatImageDecode, FixtureSet) {
  struct Case {
    std::string file;
    int w, h;  // 0: a failure whose text starts with want
    std::string want;
  };
  const Case cases[] = {
      {"good.png", 6, 4, ""},
      {"good.jpg", 6, 4, ""},
      {"good.gif", 6, 4, ""},
      {"good.bmp", 6, 4, ""},
      {"good.webp", 6, 4, ""},
      {"good.svg", 8, 5, ""},
      {"truncated.png", 0, 0, "изображение не читается: "},
      {"truncated.jpg", 0, 0, "изображение не читается: "},
      {"truncated.gif", 0, 0, "изображение не читается: "},
      {"truncated.bmp", 0, 0, "изображение не читается: "},
      {"truncated.webp", 0, 0, "изображение не читается: "},
      {"broken.svg", 0, 0, "изображение не читается: "},
      {"huge.bmp", 0, 0, "изображение 60000×60000 слишком большое"},
      {"huge.png", 0, 0, "изображение 10000×5001 слишком большое"},
      {"notimage.png", 0, 0, "неизвестный формат изображения"},
  };
  for (const Case& c : cases) {
    const std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const Result<decodedImage> got = decodeImage(bytes);
    if (c.w > 0) {
      ASSERT_TRUE(got) << c.file << ": " << got.error().Message();
      EXPECT_EQ(got->width, c.w) << c.file;
      EXPECT_EQ(got->height, c.h) << c.file;
      EXPECT_EQ(got->rgba.size(), size_t(c.w * c.h * 4)) << c.file;
    } else {
      ASSERT_FALSE(got) << c.file;
      EXPECT_TRUE(got.error().Message().starts_with(c.want)) << c.file << ": " << got.error().Message();
    }
  }
  // Every prefix of every good file fails cleanly or decodes; none crashes.
  for (const char* name : {"good.png", "good.jpg", "good.gif", "good.bmp", "good.webp", "good.svg", "cmyk.jpg"}) {
    const std::string bytes = fixture(name);
    for (size_t n = 0; n < bytes.size(); ++n) (void)decodeImage(std::string_view(bytes).substr(0, n));
  }
  // The pixel limit: exactly at it decodes, one pixel over does not.
  EXPECT_TRUE(decodeImage(fixture("good.png"), 24));
  EXPECT_EQ(decodeImage(fixture("good.jpg"), 23).error().Message(), "изображение 6×4 слишком большое");
  // A scaled-down decode is refused by the image's own size, not the scaled one.
  EXPECT_EQ(decodeImage(fixture("scaled.jpg"), 64 * 48 - 1, Size{1, 1}).error().Message(),
            "изображение 64×48 слишком большое");
}

TEST(ChatImageDecode, JPEGAtTheSizeShown) {
  const std::string jpeg = fixture("scaled.jpg");  // 64x48, red at the top to blue at the bottom
  const struct {
    Size least;
    int w, h;
  } cases[] = {
      {kImageFullSize, 64, 48}, {{64, 48}, 64, 48}, {{33, 1}, 64, 48}, {{32, 24}, 32, 24}, {{1, 25}, 64, 48},
      {{17, 12}, 32, 24},       {{16, 12}, 16, 12}, {{9, 1}, 16, 12},  {{8, 6}, 8, 6},     {{0, 0}, 8, 6},
      {{1000, 1}, 64, 48},
  };
  const Result<decodedImage> full = decodeImage(jpeg);
  ASSERT_TRUE(full) << full.error().Message();
  for (const auto& c : cases) {
    const Result<decodedImage> got = decodeImage(jpeg, kImageMaxPixels, c.least);
    ASSERT_TRUE(got) << got.error().Message();
    const std::string at = std::to_string(c.least.w) + "x" + std::to_string(c.least.h);
    EXPECT_EQ(got->width, c.w) << at;
    EXPECT_EQ(got->height, c.h) << at;
    EXPECT_EQ(got->fullWidth, 64) << at;
    EXPECT_EQ(got->fullHeight, 48) << at;
    ASSERT_EQ(got->rgba.size(), size_t(c.w) * size_t(c.h) * 4) << at;
    // Each pixel is close to the mean of the full picture's block it stands
    // for, alpha opaque.
    const int d = 64 / c.w;
    int worst = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          int sum = 0;
          for (int yy = y * d; yy < (y + 1) * d; ++yy) {
            for (int xx = x * d; xx < (x + 1) * d; ++xx) sum += full->rgba[(size_t(yy) * 64 + size_t(xx)) * 4 + size_t(ch)];
          }
          worst = std::max(worst, std::abs(got->rgba[(size_t(y) * size_t(c.w) + size_t(x)) * 4 + size_t(ch)] - sum / (d * d)));
        }
      }
    }
    EXPECT_LE(worst, 12) << at;
  }
  // Other formats come out at their full size whatever is asked.
  const Result<decodedImage> png = decodeImage(fixture("good.png"), kImageMaxPixels, Size{1, 1});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 6);
  EXPECT_EQ(png->fullWidth, 6);
  EXPECT_EQ(png->fullHeight, 4);
  // CMYK as Adobe writes it: a red square comes out red.
  const Result<decodedImage> cmyk = decodeImage(fixture("cmyk.jpg"));
  ASSERT_TRUE(cmyk) << cmyk.error().Message();
  ASSERT_EQ(cmyk->width, 16);
  const uint8_t* px = &cmyk->rgba[(8 * 16 + 8) * 4];
  EXPECT_GE(px[0], 235);
  EXPECT_LE(px[1], 20);
  EXPECT_LE(px[2], 20);
  EXPECT_EQ(px[3], 255);
  // Damage inside the compressed data, at every scale: a clean failure or a picture.
  for (size_t at = 280; at < jpeg.size(); at += 5) {
    std::string bad = jpeg;
    bad[at] = char(~bad[at]);
    for (const Size least : {kImageFullSize, Size{1, 1}}) {
      const Result<decodedImage> r = decodeImage(bad, kImageMaxPixels, least);
      if (r) {
        EXPECT_EQ(r->rgba.size(), size_t(r->width) * size_t(r->height) * 4);
      }
    }
  }
}

TEST(ChatImageCache, BoundedByBytesLeastRecentlyDrawnFirst) {
  ImageCache cache;
  cache.budget = 1000;
  auto add = [&](const std::string& key, size_t bytes, uint64_t drawn, bool loading = false) {
    auto e = std::make_shared<chatImage>();
    e->loading = loading;
    if (!loading) e->data = std::make_shared<const std::string>(bytes, 'x');
    e->lastDrawn = drawn;
    cache.images[key] = e;
  };
  add("a", 400, 5);
  add("b", 400, 2);
  add("c", 400, 9);  // drawn in the frame being kept
  add("d", 0, 1, true);
  std::lock_guard lock(cache.mu);
  cache.evictLocked(9);
  EXPECT_EQ(cache.images.count("b"), 0u) << "the least recently drawn goes first";
  EXPECT_EQ(cache.images.count("a"), 1u);
  EXPECT_EQ(cache.images.count("c"), 1u);
  EXPECT_EQ(cache.images.count("d"), 1u) << "a loading entry stays";
  EXPECT_LE(cache.bytesLocked(), cache.budget);
  // What the current frame drew stays even over the budget.
  add("e", 900, 9);
  cache.evictLocked(9);
  EXPECT_EQ(cache.images.count("a"), 0u);
  EXPECT_EQ(cache.images.count("c"), 1u);
  EXPECT_EQ(cache.images.count("e"), 1u);
}

TEST(ChatImageView, BoxSizes) {
  const struct {
    int w, h;
    float avail, ppd;
    Size want;
  } cases[] = {
      {100, 50, 2000, 1.5f, {150, 75}},
      {2000, 1000, 600, 1, {420, 210}},
      {2000, 1000, 300, 1, {300, 150}},
      {500, 2000, 1000, 1, {80, 320}},
      {10, 10, 1000, 2, {20, 20}},
  };
  for (const auto& c : cases) {
    const Size got = imageBox(c.w, c.h, c.avail, c.ppd);
    EXPECT_EQ(got.w, c.want.w) << c.w << "x" << c.h;
    EXPECT_EQ(got.h, c.want.h) << c.w << "x" << c.h;
  }
}

// The card in frames over a read that the test lets through.
struct ChatImageFrames : ::testing::Test {
  test::ContentApp app;
  test::FrameHarness h;
  std::mutex mu;
  std::condition_variable cv;
  int reads = 0;
  bool fail = true;
  std::string file = "good.png";
  std::string opened;

  ChatImageFrames() {
    ImageCache& c = imageCache(app.app());
    c.read = [this](const std::string&, const std::string&, const std::string&) -> Result<std::string> {
      std::lock_guard lock(mu);
      ++reads;
      cv.notify_all();
      if (fail) return Fail("сеть недоступна");
      return fixture(file);
    };
    c.open = [this](const std::string&, const std::string& src, const std::string&, const std::string& occ) {
      opened = src + "@" + occ;
    };
  }
  Dims frame(const std::string& occurrence, std::vector<PointerEvent> ev = {}) {
    Dims d;
    h.Frame([&](Ctx& ctx) { d = chatImageView(app.app(), ctx, "s", "/p", "a.png", occurrence); }, std::move(ev));
    return d;
  }
  std::shared_ptr<chatImage> entry() {
    ImageCache& c = imageCache(app.app());
    std::lock_guard lock(c.mu);
    return c.images[imageCacheKey("s", "/p", "a.png")];
  }
  // The centre of the area tagged tag in the last frame.
  Point centreOf(const void* tag) {
    for (const Area& a : h.ops.Replay(nullptr, Rect::Of({0, 0}, h.window))) {
      if (a.tag == tag) return Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    }
    ADD_FAILURE() << "no such area";
    return {};
  }
  // Waits until the entry's load has ended.
  void settle() {
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      std::lock_guard lock(imageCache(app.app()).mu);
      return !entry_->loading;
    }));
  }
  std::shared_ptr<chatImage> entry_;
};

TEST_F(ChatImageFrames, FailRetryLoadAndOpen) {
  frame("m/block:0");
  frame("m/block:1");  // a second occurrence shares the entry and the fetch
  entry_ = entry();
  settle();
  app.app().WaitTasks();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(entry_->err, "сеть недоступна");
  // The failed card: a click on "Повторить загрузку" starts one new load.
  const Dims failed = frame("m/block:0");
  EXPECT_GT(failed.size.h, 0);
  fail = false;
  frame("m/block:0", test::FrameHarness::Click(centreOf(&entry_->occurrences["m/block:0"].retry)));
  EXPECT_NE(entry(), entry_) << "the retry put a new entry in place";
  entry_ = entry();
  settle();
  app.app().WaitTasks();
  EXPECT_EQ(reads, 2);
  const Dims loaded = frame("m/block:0");
  EXPECT_EQ(loaded.size.w, 6);
  EXPECT_EQ(loaded.size.h, 4);
  frame("m/block:1");
  frame("m/block:1", test::FrameHarness::Click({3, 2}));
  EXPECT_EQ(opened, "a.png@m/block:1") << "the click opens its own occurrence";
  EXPECT_EQ(reads, 2);
}

TEST_F(ChatImageFrames, AJPEGDecodesAtThePixelsAskedForAndSharpensWhenAskedForMore) {
  fail = false;
  file = "scaled.jpg";  // 64x48
  std::shared_ptr<chatImage> e = imageEntry(app.app(), "s", "/p", "a.jpg", Size{8, 6});
  auto texture = [&] {
    std::lock_guard lock(imageCache(app.app()).mu);
    return e->loading || !e->op ? Size{} : Size{e->op->width, e->op->height};
  };
  ASSERT_TRUE(nolt::testing::Eventually([&] { return texture() == Size{8, 6}; })) << texture().w;
  EXPECT_EQ(e->size, (Size{64, 48})) << "the entry keeps the image's own size";
  // A view drawing it larger: decoded again from the bytes kept, never smaller.
  wantImagePixels(app.app(), e, Size{20, 10});
  ASSERT_TRUE(nolt::testing::Eventually([&] { return texture() == Size{32, 24}; })) << texture().w;
  wantImagePixels(app.app(), e, Size{1, 1});
  app.app().WaitTasks();
  EXPECT_EQ(texture(), (Size{32, 24}));
  EXPECT_EQ(imageEntry(app.app(), "s", "/p", "a.jpg"), e) << "the full size asked for through the same entry";
  ASSERT_TRUE(nolt::testing::Eventually([&] { return texture() == Size{64, 48}; })) << texture().w;
  app.app().WaitTasks();
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace nolt::ui
