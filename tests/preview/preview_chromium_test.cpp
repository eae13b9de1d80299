// Real headless Chromium: a layout and a PDF rendered, read back as
// screencast frames, and a click forwarded that changes the layout. Skipped
// with the reason only where Chromium is missing or cannot start here, and
// failed for that in CI.
#include <array>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "preview/preview_engine.h"
#include "preview/preview_page.h"
#include "preview/preview_pdf.h"
#include "preview_fixtures.h"
#include "support/env.h"
#include "support/eventually.h"

namespace nolt::preview {
namespace {

using namespace std::chrono_literals;

// Starts Chromium; an error (meaning: skip, with its text) only when none
// is installed or it cannot start here, and not in CI, which installs it.
// Other failures come back as a null engine after the test has failed.
Result<std::shared_ptr<Browser>> StartOrSkip(EngineOptions o) {
  auto skip = [](std::string why) -> Result<std::shared_ptr<Browser>> {
    if (!nolt::testing::InCI()) return Fail(why);
    ADD_FAILURE() << why;
    return std::shared_ptr<Browser>();
  };
  if (Result<std::string> exe = Executable(); !exe) return skip("Chromium is not installed: " + exe.error().Message());
  Result<std::shared_ptr<Browser>> b = Browser::Start(Context::Background(), std::move(o));
  if (!b && b.error().Message() == "Движок макета завершился при запуске") {
    return skip("Chromium cannot start here: " + b.error().Message());
  }
  if (!b) {
    ADD_FAILURE() << b.error().Message();
    return std::shared_ptr<Browser>();
  }
  return b;
}


// The colour at (x, y) of the latest frame, or none.
std::optional<std::array<int, 3>> pixel(const Browser& b, float fx, float fy) {
  const Browser::FrameState f = b.Frame();
  if (!f.image || f.image->width == 0) return std::nullopt;
  const int x = int(fx * float(f.image->width - 1)), y = int(fy * float(f.image->height - 1));
  const size_t at = (size_t(y) * size_t(f.image->width) + size_t(x)) * 4;
  return std::array<int, 3>{f.image->rgba[at], f.image->rgba[at + 1], f.image->rgba[at + 2]};
}

bool near(std::optional<std::array<int, 3>> c, int r, int g, int b) {
  return c && std::abs((*c)[0] - r) < 40 && std::abs((*c)[1] - g) < 40 && std::abs((*c)[2] - b) < 40;
}

TEST(PreviewChromium, RendersALayoutAndAClickChangesIt) {
  Result<LayoutPage> page = Document(testfixtures::kClickLayout, true);
  ASSERT_TRUE(page);
  EngineOptions o;
  o.html = page->html;
  o.width = 400;
  o.height = 300;
  o.scale = 1;
  o.loader = [](std::string_view url) -> std::optional<ServedResource> {
    std::optional<Resource> r = LayoutResource(url);
    if (!r) return std::nullopt;
    return ServedResource{std::make_shared<const std::string>(r->body), r->type};
  };
  auto shared = std::make_shared<LayoutPage>(*page);
  o.gate = [shared](std::string_view url, std::string_view type) { return AllowedLayoutRequest(url, type, *shared); };
  Result<std::shared_ptr<Browser>> b = StartOrSkip(std::move(o));
  if (!b) GTEST_SKIP() << b.error().Message();
  ASSERT_TRUE(*b);
  ASSERT_TRUE(nolt::testing::Eventually([&] { return near(pixel(**b, 0.5f, 0.5f), 255, 0, 0); }, 60s))
      << "the layout's red box is drawn";
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    (*b)->Send("Input.dispatchMouseEvent", Json{{"type", type}, {"x", 200}, {"y", 150}, {"modifiers", 0},
                                               {"buttons", std::string_view(type) == "mousePressed" ? 1 : 0},
                                               {"button", "left"}, {"clickCount", 1}});
  }
  EXPECT_TRUE(nolt::testing::Eventually([&] { return near(pixel(**b, 0.5f, 0.5f), 0, 200, 0); }, 60s))
      << "the click turned the box green";
  EXPECT_FALSE((*b)->Frame().err);
  (*b)->Close();
  EXPECT_TRUE(nolt::testing::Eventually([&] { return (*b)->Finished(); }, 30s));
}

TEST(PreviewChromium, RendersAPdfPageWithTheEmbeddedViewer) {
  Result<PdfPage> page = PdfDocument(std::make_shared<const std::string>(testfixtures::RedPdf()), true, "");
  ASSERT_TRUE(page) << page.error().Message();
  EngineOptions o;
  o.html = page->html;
  o.width = 500;
  o.height = 600;
  o.scale = 1;
  o.loader = page->loader;
  o.gate = [](std::string_view url, std::string_view) { return url.starts_with("data:") || url.starts_with("blob:"); };
  Result<std::shared_ptr<Browser>> b = StartOrSkip(std::move(o));
  if (!b) GTEST_SKIP() << b.error().Message();
  ASSERT_TRUE(*b);
  EXPECT_TRUE(nolt::testing::Eventually([&] { return near(pixel(**b, 0.5f, 0.4f), 255, 0, 0); }, 90s))
      << "the PDF's red page is drawn by pdf.js";
  EXPECT_FALSE((*b)->Frame().err);
  // Closed, the browser goes and takes its profile folder with it.
  (*b)->Close();
  EXPECT_TRUE(nolt::testing::Eventually([&] { return (*b)->Finished(); }, 30s));
}

}  // namespace
}  // namespace nolt::preview
