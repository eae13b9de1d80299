// The image viewer: zoom bounds, titles and export names, the clipboard
// PNG, gallery ids and keys, the copy's status after the clipboard's own
// answer, and the gestures of the layer in headless frames.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "content/content_test_app.h"
#include "ui/content/content_viewer.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/ui_app.h"
#include "ui/ui_frame_harness.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// Reads a whole fixture in binary mode, so its bytes can be compared one to one. A missing file
// yields an empty string instead of an error, so a wrong name first shows up as a failed decode or
// comparison in the calling test.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NOLT_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ImageViewer, SetZoomBounds) {
  struct Case {
    float fit, from;
    std::vector<float> steps;  // requested zooms, applied in turn
    float want;
  };
  // The expected bounds follow from reading zoom as a factor on the fitted scale. With fit 4, zoom
  // 0.25 gives 4 * 0.25 = 1, the image's own size, and zoom 2 gives 8 times that size. With fit
  // 0.2 the upper bound is 8 / 0.2 = 40, while the lower one stays at half the fitted size, 0.5.
  const Case cases[] = {
      {4, 1, {1 / 1.5f, 1 / 2.25f, 0.2f, 0.01f}, 0.25f},  // a 100 px image at 400 %: down to 100 % only
      {4, 1, {1.5f, 2.25f, 5}, 2},                       // and up to 800 %
      {0.2f, 1, {0.3f}, 0.5f},                           // a large image: half the fitted size
      {0.2f, 1, {100}, 40},                              // 800 % of its pixels
      {1, 1, {0.1f}, 0.5f},
      {1, 2, {9}, 8},
      {0, 1, {1000}, 800},  // no fit yet: only the zoom's own bound
  };
  for (const Case& c : cases) {
    ImageViewer v;
    v.fit = c.fit;
    v.zoom = c.from;
    // The steps run on one viewer, so a request past a bound must stay clamped when the next
    // request comes in.
    for (float z : c.steps) v.setZoom(z, {});
    EXPECT_FLOAT_EQ(v.zoom, c.want) << c.fit << " " << c.steps.back();
  }
  // The point under the anchor stays; at the fitted size or below the image is centred.
  ImageViewer v;
  v.fit = 0.5f;
  // The anchor is kept by moving the offset: going from zoom 1 to 2 doubles the distance to the
  // anchor, so x becomes 100 - 100 * 2 = -100 and y becomes 50 - 50 * 2 = -50.
  v.setZoom(2, Point{100, 50});
  EXPECT_FLOAT_EQ(v.offset.x, -100);
  EXPECT_FLOAT_EQ(v.offset.y, -50);
  // Keeping this anchor alone would leave x at 30 - (30 + 100) / 2 = -35. The expected zero
  // therefore shows that the centring at the fitted size overrides the anchor.
  v.setZoom(1, Point{30, 30});
  EXPECT_FLOAT_EQ(v.offset.x, 0);
  EXPECT_FLOAT_EQ(v.offset.y, 0);
}

TEST(ImageViewer, TitlesNamesAndClipboardPNG) {
  // A title is what follows the last slash or backslash, with a query kept. A data URL has no
  // usable name and gets the generic word, but the bare word "data" is an ordinary name.
  const std::pair<std::string, std::string> titles[] = {
      {"data:image/png;base64,AA", "Изображение"}, {"https://e.com/a/b.png?x=1", "b.png?x=1"},
      {"C:\\shots\\c.jpg", "c.jpg"},               {"plain.gif", "plain.gif"}, {"data", "data"}};
  for (const auto& [src, want] : titles) EXPECT_EQ(imageTitle(src), want) << src;
  const std::string png = fixture("good.png"), jpg = fixture("good.jpg"), gif = fixture("good.gif");
  // The extension comes from the bytes and not from the title: GIF bytes titled "scan?size=2"
  // become "scan.gif". Directories, queries and fragments are cut off, and characters such as ":"
  // and "*" become underscores. A title with nothing left, or bytes in no known format, falls back
  // to the generic PNG name.
  const struct {
    std::string title, bytes, want;
  } names[] = {
      {"photo.jpeg", jpg, "photo.jpg"},
      {"Изображение", png, "Изображение.png"},
      {"scan?size=2", gif, "scan.gif"},
      {"report:final*.png", png, "report_final_.png"},
      {"dir/sub\\x.webp#frag", fixture("good.webp"), "x.webp"},
      {".", png, "Изображение.png"},
      {"что-то.png", "не картинка", "Изображение.png"},
  };
  for (const auto& n : names) EXPECT_EQ(imageExportName(n.title, n.bytes), n.want) << n.title;

  EXPECT_EQ(imageClipboardPNG(png).value_or(""), png) << "a PNG goes to the clipboard as it is";
  // A JPEG has to be converted; the PNG signature and a decode back to the expected width show
  // that the result is a real image and not relabelled bytes.
  const Result<std::string> re = imageClipboardPNG(jpg);
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(decodeImage(*re).value_or(decodedImage{}).width, 6);
  // One byte over the limit and not an image either: the size message shows that the length is
  // checked before the format.
  EXPECT_EQ(imageClipboardPNG(std::string(kClipboardImageMax + 1, 'x')).error().Message(),
            "изображение слишком большое для буфера обмена");
  EXPECT_EQ(imageClipboardPNG("мусор").error().Message(), "неизвестный формат изображения");
}

TEST(ImageViewer, GalleryIdsAndKeys) {
  // Block numbers count every top-level block: the first image is 0, the paragraph 1, the table 2
  // and the last image 3. Inside a table the id adds row:column, with row -1 for the header, and
  // then the position of the image within the cell. The repeated x.png stays in the list twice,
  // told apart by its id alone.
  const std::vector<galleryImage> got = galleryMarkdownImages(
      "P", "![a](x.png)\n\nтекст\n\n| h | ![b](y.png) |\n|--|--|\n| ![c](z.png)<br>![d](w.png) | 2 |\n\n![e](x.png)");
  const std::vector<galleryImage> want = {{"x.png", "P/block:0"},
                                          {"y.png", "P/block:2/cell:-1:1/0"},
                                          {"z.png", "P/block:2/cell:0:0/0"},
                                          {"w.png", "P/block:2/cell:0:0/1"},
                                          {"x.png", "P/block:3"}};
  // Flattens a list to one string, so a mismatch prints the sources and ids themselves.
  auto text = [](const std::vector<galleryImage>& list) {
    std::string out;
    for (const galleryImage& g : list) out += g.src + "@" + g.id + " ";
    return out;
  };
  EXPECT_EQ(text(got), text(want));
  EXPECT_EQ(galleryMarkdownImages("", "![a](x.png)").front().id, "");
  const Json turn = Json{{"id", "t\"1"}}, item = Json{{"id", "i1"}};
  // Both ids are written as JSON strings, so a quote inside one is escaped and cannot be taken for
  // the end of that part.
  EXPECT_EQ(galleryItemID(&turn, &item), "\"t\\\"1\"/\"i1\"");
  // Different spellings of one file in the working directory must give one key, otherwise the same
  // picture would count as several.
  for (const std::string src : {"a.png", "./a.png", "sandbox:/work/a.png", "file:///work/a.png"}) {
    EXPECT_EQ(galleryImageKey(src, "/work"), "/work/a.png") << src;
  }
  EXPECT_EQ(galleryImageKey("https://e.com/a.png", "/work"), "https://e.com/a.png");
}

// A viewer open in frames over a cache whose reads the test answers.
struct ViewerFrames : ::testing::Test {
  test::ContentApp app;
  test::FrameHarness h;
  MemoryClipboard clip;

  ViewerFrames() {
    SetClipboard(&clip);
    h.window = {1000, 800};
    // Replaces the cache's read, so no server is needed; the source is used directly as a fixture
    // name.
    imageCache(app.app()).read = [](const std::string&, const std::string& src,
                                    const std::string&) -> Result<std::string> { return fixture(src); };
  }
  ~ViewerFrames() override {
    // Waits for running tasks before the clipboard is detached, because a copy still in progress
    // could otherwise write to a clip that is being destroyed.
    app.app().WaitTasks();
    SetClipboard(nullptr);
  }
  void frame(std::vector<PointerEvent> ev = {}, std::vector<KeyEvent> keys = {}) {
    h.Frame([&](Ctx& ctx) { imageViewerLayer(app.app(), ctx); }, std::move(ev), std::move(keys));
  }
  // Valid only while a viewer is open; tests that may close it check app.app().viewer first.
  ImageViewer& v() { return *app.app().viewer; }
  // Frames until the shown image is taken over (the load runs on a task).
  void loaded() {
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      // A closed viewer also ends the wait, which keeps v() from dereferencing null.
      if (!app.app().viewer || !v().pending) return true;
      // The frame belongs inside the wait: the finished load is taken over while a frame is drawn.
      frame();
      return false;
    }));
  }
  // Frames until the status line has a text.
  std::string status() {
    const bool shown = nolt::testing::Eventually([&] {
      if (!v().exporting && !v().status.empty()) return true;
      frame();
      return false;
    });
    // A timeout returns a marker text, so it cannot be confused with an empty status.
    return shown ? v().status : "<none>";
  }
};

TEST_F(ViewerFrames, CopyReportsWhatTheClipboardSaid) {
  openImageLink(app.app(), "s", "good.jpg", "/p");
  loaded();
  exportViewerImage(app.app(), true);
  EXPECT_TRUE(v().exporting);
  exportViewerImage(app.app(), true);  // a second copy while one runs does nothing
  EXPECT_EQ(status(), "Изображение скопировано");
  EXPECT_EQ(clip.clipboard.type, kTypePng);
  EXPECT_TRUE(clip.clipboard.data.starts_with("\x89PNG"));

  // Without this the text of the first copy could be mistaken for the result of the second.
  v().status.clear();
  clip.failWrites = "буфер обмена занят";
  exportViewerImage(app.app(), true);
  EXPECT_EQ(status(), "Не удалось скопировать: буфер обмена занят");
}

TEST_F(ViewerFrames, SaveWritesTheSourceBytesAndACancelShowsTheHint) {
  const std::string path = ::testing::TempDir() + "/viewer-save.gif";
  std::string proposed;
  bool cancel = true;
  createImageFile() = [&](const std::string& name) -> Result<std::string> {
    proposed = name;
    if (cancel) return Fail(Error::Canceled());
    return path;
  };
  openImageLink(app.app(), "s", "good.gif", "/p");
  exportViewerImage(app.app(), false);
  EXPECT_EQ(v().status, "Исходное изображение недоступно") << "nothing to save before the image is loaded";
  v().status.clear();
  loaded();
  exportViewerImage(app.app(), false);
  (void)nolt::testing::Eventually([&] {
    // status() waits for a text and a cancelled save leaves none, so this wait watches only the
    // exporting flag.
    if (!v().exporting) return true;
    frame();
    return false;
  });
  EXPECT_EQ(v().status, "") << "a closed dialog leaves the hint";
  cancel = false;
  exportViewerImage(app.app(), false);
  EXPECT_EQ(status(), "Изображение сохранено");
  EXPECT_EQ(proposed, "good.gif");
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Saving writes the loaded bytes unchanged, without encoding them again.
  EXPECT_EQ(ss.str(), fixture("good.gif"));
  createImageFile() = {};
}

TEST_F(ViewerFrames, DoubleClickZoomsAndAClickOutsideCloses) {
  openImageLink(app.app(), "s", "good.png", "/p");
  loaded();
  frame();
  ASSERT_FLOAT_EQ(v().fit, 4) << "a small image is enlarged at most fourfold";
  // The image area starts 56 below the top and ends 48 above the bottom, so its middle is at y =
  // 56 + 696 / 2 = 404.
  const Point centre{500, 56 + float(800 - 56 - 48) / 2};
  h.clock.Advance(1s);
  frame(test::FrameHarness::Click(centre));
  h.clock.Advance(100ms);
  frame(test::FrameHarness::Click(centre));
  EXPECT_FLOAT_EQ(v().zoom, 2);
  h.clock.Advance(100ms);
  // This click comes soon after a completed double click but must not pair with its second half;
  // the one after it comes too late to pair with this one.
  frame(test::FrameHarness::Click(centre));
  h.clock.Advance(400ms);  // too late for a double click
  frame(test::FrameHarness::Click(centre));
  EXPECT_FLOAT_EQ(v().zoom, 2);
  // A secondary press opens the menu kept inside the layer; a primary press only closes it.
  frame({test::FrameHarness::Press({990, 790}, Button::kSecondary)});
  EXPECT_TRUE(v().menu);
  frame(test::FrameHarness::Click({20, 700}));
  // Checked with ASSERT because the next line dereferences the viewer.
  ASSERT_NE(app.app().viewer, nullptr);
  EXPECT_FALSE(v().menu);
  // The same click as before, now with no menu to absorb it, closes the viewer.
  frame(test::FrameHarness::Click({20, 700}));
  EXPECT_EQ(app.app().viewer, nullptr);
}

TEST_F(ViewerFrames, TheTextureGrowsToThePixelsDrawn) {
  // A card decoded the 64x48 JPEG at 8x6; the viewer's image area here is 80x24 px.
  h.window = {128, 128};
  // Loads the image at a small size first, so the viewer meets a cache entry whose texture is too
  // small for it.
  std::shared_ptr<chatImage> card = imageEntry(app.app(), "s", "scaled.jpg", "/p", Size{8, 6});
  auto shownWidth = [&](int want) {
    return nolt::testing::Eventually([&] {
      frame();
      return v().op && v().op->width == want;
    });
  };
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    // The loading task changes this flag, so it is read under the cache's mutex.
    std::lock_guard lock(imageCache(app.app()).mu);
    return !card->loading;
  }));
  openImageLink(app.app(), "s", "scaled.jpg", "/p");
  loaded();
  EXPECT_TRUE(shownWidth(32)) << "drawn at 32x24: half the pixels";
  EXPECT_FLOAT_EQ(v().fit, 0.5f);
  // Zoom 2 on a fit of 0.5 is a scale of 1, so the full width of 64 pixels is needed.
  v().setZoom(2, {});
  EXPECT_TRUE(shownWidth(64)) << "zoomed in: every pixel";
}

TEST_F(ViewerFrames, ArrowKeysStepThroughTheGallery) {
  openImageLink(app.app(), "s", "good.png", "/p");
  // The two lists are parallel: index picks the source from one and the occurrence id from the
  // other.
  v().gallery = {"good.png", "good.gif", "good.bmp"};
  v().galleryIDs = {"a", "b", "c"};
  v().index = 0;
  frame({}, {KeyEvent{Key::kLeft}});
  EXPECT_EQ(v().index, 0u) << "nothing before the first";
  frame({}, {KeyEvent{Key::kRight, true, 1}});
  EXPECT_EQ(v().index, 0u) << "a modifier held: no step";
  frame({}, {KeyEvent{Key::kRight}});
  EXPECT_EQ(v().index, 1u);
  EXPECT_EQ(v().src, "good.gif");
  EXPECT_EQ(v().galleryCount(), "2 / 3");
  // Two presses in one frame start from index 1 and end on the last image, 2, without wrapping
  // round to the first.
  frame({}, {KeyEvent{Key::kRight}, KeyEvent{Key::kRight}});
  EXPECT_EQ(v().index, 2u);
  EXPECT_EQ(v().occurrence, "c");
}

}  // namespace
}  // namespace nolt::ui
