// File-change cards in frames: the card and its file rows open on clicks,
// entries that are not objects take no place, and the copy button copies
// the diff unchanged.
#include <gtest/gtest.h>

#include "content/content_test_app.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_file_changes.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/ui_app.h"
#include "ui/ui_frame_harness.h"

namespace nolt::ui {
namespace {

struct FileChangeFrames : ::testing::Test {
  test::ContentApp app;
  test::FrameHarness h;
  MemoryClipboard clip;
  Json turn = Json{{"id", "t1"}};
  Json item = Json::parse(R"({"id":"f1","type":"fileChange","changes":[
      {"path":"  src/a.go ","diff":"@@ -1 +1 @@\n-\told\n+\tnew\n"}, 7, {"path":""}, "x", {"path":"b.txt","diff":5}]})");
  chatRow row;

  FileChangeFrames() {
    SetClipboard(&clip);
    app.app().selected = "K";
    row.kind = "tool";
    row.item = &item;
    row.turn = &turn;
  }
  ~FileChangeFrames() override { SetClipboard(nullptr); }
  void frame(std::vector<PointerEvent> ev = {}) {
    h.Frame([&](Ctx& ctx) { fileChangeCard(app.app(), ctx, row); }, std::move(ev));
  }
  Point centreOf(const void* tag) {
    for (const Area& a : h.input.areas()) {
      if (a.tag == tag) return Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    }
    ADD_FAILURE() << "no such area";
    return {};
  }
};

TEST_F(FileChangeFrames, CardAndFilesOpenApartAndTheDiffIsCopiedUnchanged) {
  ChatView& v = chatView(app.app());
  const std::string card = "K|t1|f1";
  frame();
  EXPECT_TRUE(v.fileDiffBtns.empty()) << "a closed card shows no file rows";
  frame(test::FrameHarness::Click(centreOf(&v.toolToggles[card])));
  EXPECT_TRUE(v.toolOpen[card]);
  frame();
  // Three object entries, keyed 0 to 2; the others take no position.
  EXPECT_EQ(v.fileDiffBtns.size(), 3u);
  for (const char* k : {"K|t1|f1|0", "K|t1|f1|1", "K|t1|f1|2"}) EXPECT_EQ(v.fileDiffBtns.count(k), 1u) << k;
  EXPECT_TRUE(v.fileDiffOpen.empty() || !v.fileDiffOpen.begin()->second) << "opening the card opens no file";

  frame(test::FrameHarness::Click(centreOf(&v.fileDiffBtns["K|t1|f1|0"])));
  EXPECT_TRUE(v.fileDiffOpen["K|t1|f1|0"]);
  frame();
  frame(test::FrameHarness::Click(centreOf(&v.fileDiffCopyBtns["K|t1|f1|0"])));
  EXPECT_EQ(clip.clipboard.data, "@@ -1 +1 @@\n-\told\n+\tnew\n");
  EXPECT_EQ(clip.clipboard.type, kTypeText);

  // A file without a text diff opens to the notice: no copy button.
  frame(test::FrameHarness::Click(centreOf(&v.fileDiffBtns["K|t1|f1|2"])));
  frame();
  EXPECT_TRUE(v.fileDiffOpen["K|t1|f1|2"]);
  EXPECT_EQ(v.fileDiffCopyBtns.count("K|t1|f1|2"), 0u);
  EXPECT_TRUE(v.fileDiffOpen["K|t1|f1|0"]) << "rows open and close apart";

  // Closing the card keeps the rows' states for the next opening.
  frame(test::FrameHarness::Click(centreOf(&v.toolToggles[card])));
  EXPECT_FALSE(v.toolOpen[card]);
  EXPECT_TRUE(v.fileDiffOpen["K|t1|f1|0"]);
}

}  // namespace
}  // namespace nolt::ui
