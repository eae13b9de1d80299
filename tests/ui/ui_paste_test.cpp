// Paste through the window's clipboard: xclip puts data on the clipboard of
// an Xvfb server of the test's own, Ctrl+V in an editor asks for it, and the
// editor reports an image or a file list as its paste events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform_xvfb.h"
#include "ui/kit/kit_paste.h"
#include "ui/ui_editor_harness.h"

namespace nolt::ui {
namespace {

// Each test gets an X server of its own through x_, so no selection survives from one test to the
// next. The pieces form a ring: xclipIn fills the X clipboard from outside, paste drives the
// editor, and watch_ tells when ownership of the selection has moved.
class UiWindowPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    Result<std::unique_ptr<nolt::Clipboard>> sys = OpenClipboard(x_.display());
    ASSERT_TRUE(sys.has_value()) << sys.error().Message();
    window_ = std::make_unique<WindowClipboard>(std::move(*sys));
    h_ = std::make_unique<test::EditorHarness>();
    // SetClipboard takes a raw pointer, so window_ has to outlive its time as the kit's clipboard;
    // TearDown therefore drops the harness first.
    SetClipboard(window_.get());
    watch_ = std::make_unique<nolt::test::SelectionWatch>(x_.display());
    // The name is set last and holds the process id, so test processes running side by side do not
    // write to one file.
    file_ = ::testing::TempDir() + "nolt-paste-" + std::to_string(getpid());
  }
  void TearDown() override {
    h_.reset();  // puts the kit's clipboard back
    window_.reset();
    watch_.reset();
    // TearDown also runs after a skip in SetUp, when the name is still empty. A test that wrote no
    // file is fine too, since remove just returns false for a missing path.
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  void xclipIn(const std::string& target, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before xclip opens the file.
    std::ofstream(file_, std::ios::binary) << content;
    // The owner is read before xclip starts; read afterwards, it could already be the new one and
    // the wait below would see no change.
    const unsigned long before = watch_->Owner();
    const nolt::test::Run r =
        nolt::test::RunX(x_.display(), {"xclip", "-selection", "clipboard", "-t", target, "-i", file_}, {}, false);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(watch_->WaitOwnerChange(before));
  }

  // Ctrl+V, then the frame that delivers the data; the editor's events.
  std::vector<EditorEvent> paste() {
    // Events left from SetText or an earlier step are thrown away, so the result belongs to this
    // paste alone.
    h_->ed.TakeEvents();
    EXPECT_TRUE(h_->ed.HandleKey(KeyEvent{Key::kV, true, kModCtrl}));
    h_->Frame();
    std::vector<EditorEvent> out;
    for (EditorEvent& e : h_->ed.TakeEvents()) {
      // Selection events are left out, which lets callers compare the whole vector with the
      // content and paste events they expect.
      if (e.kind != EditorEventKind::kSelect) out.push_back(std::move(e));
    }
    return out;
  }

  nolt::test::Xvfb x_;
  std::unique_ptr<WindowClipboard> window_;
  std::unique_ptr<test::EditorHarness> h_;
  std::unique_ptr<nolt::test::SelectionWatch> watch_;
  std::string file_;
};

TEST_F(UiWindowPaste, ImagesAndFileListsBecomePasteEvents) {
  h_->ed.SetText("draft");
  const clipboard::Image img{1, 1, {10, 20, 30, 255}};
  const std::string png = clipboard::EncodePNG(img).value();
  xclipIn("image/png", png);
  EXPECT_EQ(paste(), (std::vector<EditorEvent>{{EditorEventKind::kPasteImage, png}}));

  // Only a bitmap on the clipboard: the editor still gets PNG bytes.
  xclipIn("image/bmp", clipboard::BMPFile(clipboard::PNGToDIB(png).value()));
  std::vector<EditorEvent> bmp = paste();
  // A fatal check, because bmp[0] is read next. The bytes are not compared with png, as a
  // re-encoded image may differ in encoding; the signature is enough.
  ASSERT_EQ(bmp.size(), 1u);
  EXPECT_EQ(bmp[0].kind, EditorEventKind::kPasteImage);
  EXPECT_TRUE(bmp[0].data.starts_with("\x89PNG"));

  // The line feeds come back as CRLF between the entries, the final one is dropped, and %20 stays
  // escaped.
  xclipIn("text/uri-list", "file:///home/u/a%20b.txt\nfile:///home/u/c.pdf\n");
  EXPECT_EQ(paste(), (std::vector<EditorEvent>{
                         {EditorEventKind::kPasteFiles, "file:///home/u/a%20b.txt\r\nfile:///home/u/c.pdf"}}));
  // The first line of this format names the operation, so "copy" is not reported as a file.
  xclipIn("x-special/gnome-copied-files", "copy\nfile:///tmp/x");
  EXPECT_EQ(paste(), (std::vector<EditorEvent>{{EditorEventKind::kPasteFiles, "file:///tmp/x"}}));
  EXPECT_EQ(h_->ed.Text(), "draft");

  xclipIn("UTF8_STRING", " и ещё");
  EXPECT_EQ(paste(), (std::vector<EditorEvent>{{EditorEventKind::kChange, {}}}));
  EXPECT_EQ(h_->ed.Text(), "draft и ещё");
}

TEST_F(UiWindowPaste, CopiedTextStaysOnTheSystemClipboard) {
  h_->ed.SetText("скопировано");
  h_->ed.SetCaret(0, h_->ed.Len());
  const unsigned long before = watch_->Owner();
  EXPECT_TRUE(h_->ed.Copy());
  // The clipboard's thread takes the selection after Copy returns.
  ASSERT_TRUE(watch_->WaitOwnerChange(before));
  const nolt::test::Run r = nolt::test::RunX(x_.display(), {"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(r.out, "скопировано");
  // The caret is collapsed to the end; with everything still selected the paste would replace the
  // text instead of doubling it.
  h_->ed.SetCaret(h_->ed.Len(), h_->ed.Len());
  paste();
  EXPECT_EQ(h_->ed.Text(), "скопированоскопировано");
}

TEST_F(UiWindowPaste, AnEmptyClipboardPastesNothing) {
  h_->ed.SetText("as is");
  EXPECT_TRUE(paste().empty());
  EXPECT_EQ(h_->ed.Text(), "as is");
}

TEST_F(UiWindowPaste, TheWindowClipboardNeedsAnXDisplay) {
  const char* old = getenv("DISPLAY");
  // The value is copied because setenv may invalidate the pointer from getenv; old itself is used
  // afterwards only for the null test.
  const std::string saved = old != nullptr ? old : "";
  setenv("DISPLAY", x_.display().c_str(), 1);
  std::unique_ptr<Clipboard> on_x = OpenWindowClipboard();
  setenv("DISPLAY", "/nonexistent/x11-socket:0", 1);
  std::unique_ptr<Clipboard> without = OpenWindowClipboard();
  // A variable that was unset is removed again, since an empty DISPLAY is not the same as none.
  if (old != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  EXPECT_NE(dynamic_cast<WindowClipboard*>(on_x.get()), nullptr);
  EXPECT_EQ(dynamic_cast<WindowClipboard*>(without.get()), nullptr);
  EXPECT_NE(dynamic_cast<SdlClipboard*>(without.get()), nullptr);
}

}  // namespace
}  // namespace nolt::ui
