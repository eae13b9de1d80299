// The X11 clipboard against xclip on an Xvfb server of the test's own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "platform/clipboard.h"
#include "platform/platform_xvfb.h"

namespace nolt {
namespace {

using clipboard::Data;
using clipboard::Image;

// The fixed seed makes every call of one size return the same bytes. Noise hardly compresses, so
// the picture size controls the PNG size: 400 x 400 is 640000 raw bytes and stays above 512 KiB
// when encoded.
std::string noisePNG(int w, int h) {
  Image img{w, h, {}};
  std::mt19937 rng(7);
  img.RGBA.resize(static_cast<size_t>(w) * h * 4);
  for (auto& b : img.RGBA) b = static_cast<uint8_t>(rng());
  for (size_t i = 3; i < img.RGBA.size(); i += 4) img.RGBA[i] = 255;
  return clipboard::EncodePNG(img).value();
}

// Sets an environment variable for a scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string, because the pointer from getenv may stop being valid
    // once setenv changes the same variable.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty when the variable was not set before. That differs from a variable set to an empty
  // string, and the destructor then unsets it.
  std::optional<std::string> old_;
};

class ClipboardX11 : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here returns at once and the test body is not run, but gtest still
  // calls TearDown, which must cope with members that were never filled.
  void SetUp() override {
    if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    Result<std::unique_ptr<Clipboard>> cb = OpenClipboard(x_.display());
    ASSERT_TRUE(cb.has_value()) << cb.error().Message();
    clip_ = std::move(*cb);
    watch_ = std::make_unique<test::SelectionWatch>(x_.display());
    dir_ = ::testing::TempDir() + "nolt-clip-" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Both are released here, while the X server held by x_ is still there.
    clip_.reset();
    watch_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Turns the callback interface into a blocking call. The callbacks capture locals by reference,
  // so the function returns only after the second read has been answered too.
  Data read() {
    std::promise<Data> got;
    int calls = 0;
    clip_->Read([&](Data d) {
      // A second set_value on one promise would throw, so an extra call is only counted here and
      // reported by the check below.
      if (++calls == 1) got.set_value(std::move(d));
    });
    Data d = got.get_future().get();
    // Jobs run in order: once a later read is answered, a second event of
    // the first would have come.
    std::promise<void> later;
    clip_->Read([&](Data) { later.set_value(); });
    later.get_future().get();
    EXPECT_EQ(calls, 1);
    return d;
  }

  Status write(std::string type, std::string bytes) {
    std::promise<Status> done;
    clip_->Write(std::move(type), std::move(bytes), [&](Status st) { done.set_value(std::move(st)); });
    return done.get_future().get();
  }

  // xclip takes the clipboard with content of the given target.
  void xclipIn(const std::string& target, const std::string& content) {
    const std::string file = dir_ + "/in";
    // The stream is a temporary, closed at the end of this statement, so the whole content is on
    // disk before xclip opens the file.
    std::ofstream(file, std::ios::binary) << content;
    // Taken before xclip starts; sampled later, it could already be the new owner and the wait
    // below would see no change.
    const unsigned long before = watch_->Owner();
    const test::Run r =
        test::RunX(x_.display(), {"xclip", "-selection", "clipboard", "-t", target, "-i", file}, {}, false);
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(watch_->WaitOwnerChange(before));
  }

  std::string xclipOut(const std::string& target) {
    const test::Run r = test::RunX(x_.display(), {"xclip", "-selection", "clipboard", "-t", target, "-o"});
    EXPECT_EQ(r.status, 0) << target;
    return r.out;
  }

  test::Xvfb x_;
  std::unique_ptr<Clipboard> clip_;
  std::unique_ptr<test::SelectionWatch> watch_;
  std::string dir_;
};

TEST_F(ClipboardX11, ReadsPNGPutByXclip) {
  const std::string small = noisePNG(4, 3);
  xclipIn("image/png", small);
  Data d = read();
  EXPECT_EQ(d.Type, "image/png");
  EXPECT_EQ(d.Content, small);

  // Large enough to come in INCR chunks.
  const std::string large = noisePNG(400, 400);
  // Guards the premise of the case: a better compressed image could fit in one piece and leave the
  // chunked path untested.
  ASSERT_GT(large.size(), 512u * 1024);
  xclipIn("image/png", large);
  d = read();
  EXPECT_EQ(d.Type, "image/png");
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not half a megabyte of
  // binary.
  EXPECT_TRUE(d.Content == large) << d.Content.size() << " of " << large.size();
}

TEST_F(ClipboardX11, ReadsBitmapAsPNG) {
  const Image img{2, 1, {200, 100, 50, 255, 1, 2, 3, 255}};
  const std::string bmp = clipboard::BMPFile(clipboard::PNGToDIB(clipboard::EncodePNG(img).value()).value());
  xclipIn("image/bmp", bmp);
  Data d = read();
  ASSERT_EQ(d.Type, "image/png");
  // The result is turned back into a BMP before comparing, since two PNG encodings of the same
  // pixels need not have the same bytes.
  Result<std::string> again = clipboard::PNGToDIB(d.Content);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(clipboard::BMPFile(*again), bmp);
}

TEST_F(ClipboardX11, RefusesBlocksOverTheLimitAndDamagedImages) {
  // The signature is a valid one and the length is one byte over kMaxBlock. A refused block reads
  // like an empty clipboard: application/text with no content.
  std::string huge = "\x89PNG\r\n\x1a\n";
  huge.resize(clipboard::kMaxBlock + 1, 'x');
  xclipIn("image/png", huge);
  Data d = read();
  EXPECT_EQ(d.Type, "application/text");
  EXPECT_EQ(d.Content, "");

  xclipIn("image/png", "GIF89a, not a png at all");
  d = read();
  EXPECT_EQ(d.Type, "application/text");
  EXPECT_EQ(d.Content, "");
}

TEST_F(ClipboardX11, ReadsFileLists) {
  // The percent escapes come through unchanged, the CRLF between the entries stays and the final
  // newline is dropped.
  xclipIn("text/uri-list", "file:///tmp/a%20b\r\nfile:///tmp/%D1%84\n");
  Data d = read();
  EXPECT_EQ(d.Type, "text/uri-list");
  EXPECT_EQ(d.Content, "file:///tmp/a%20b\r\nfile:///tmp/%D1%84");

  // The first line of this format is the operation, not a file; only the URI after it is returned,
  // under the text/uri-list type.
  xclipIn("x-special/gnome-copied-files", "copy\nfile:///home/u/x.txt");
  d = read();
  EXPECT_EQ(d.Type, "text/uri-list");
  EXPECT_EQ(d.Content, "file:///home/u/x.txt");

  std::string many;
  // A list of 4097 entries is refused as a whole, not cut to a shorter one.
  for (int i = 0; i < 4097; ++i) many += "file:///f" + std::to_string(i) + "\n";
  xclipIn("text/uri-list", many);
  d = read();
  EXPECT_EQ(d.Type, "application/text");
  EXPECT_EQ(d.Content, "");
}

TEST_F(ClipboardX11, ReadsTextAndAnEmptyClipboard) {
  Data d = read();  // nobody owns the clipboard yet
  EXPECT_EQ(d.Type, "application/text");
  EXPECT_EQ(d.Content, "");

  xclipIn("UTF8_STRING", "привет, мир");
  d = read();
  EXPECT_EQ(d.Type, "application/text");
  EXPECT_EQ(d.Content, "привет, мир");
}

TEST_F(ClipboardX11, ServesItsPNGWhileTheWindowIsHidden) {
  // The program's window, shown and then hidden; the clipboard stays ours.
  // No session bus for SDL's input-method probe: without one libdbus would
  // start its own through X and keep it past the end of the test.
  const EnvOverride display("DISPLAY", x_.display());
  const EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  // SDL picks its display from the environment, so both overrides must be in place before this
  // call.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("nolt", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  const std::string small = noisePNG(3, 2);
  ASSERT_TRUE(write("image/png", small).has_value());
  SDL_HideWindow(window);
  SDL_PumpEvents();
  EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN, 0u);

  EXPECT_EQ(xclipOut("image/png"), small);
  // TARGETS is the list of formats the owner offers. Only a PNG was written, yet a BMP made from
  // it is offered as well.
  const std::string targets = xclipOut("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  EXPECT_EQ(xclipOut("image/bmp"), clipboard::BMPFile(clipboard::PNGToDIB(small).value()));

  // Large: goes out in INCR chunks.
  const std::string large = noisePNG(400, 400);
  ASSERT_TRUE(write("image/png", large).has_value());
  EXPECT_TRUE(xclipOut("image/png") == large);

  // Our own read goes through the server like anyone's.
  Data d = read();
  EXPECT_EQ(d.Type, "image/png");
  EXPECT_TRUE(d.Content == large);

  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(ClipboardX11, TooLargeImageLeavesTheClipboardAsItWas) {
  ASSERT_TRUE(write("text/plain", "kept").has_value());
  std::string header = "\x89PNG\r\n\x1a\n";
  // The explicit length keeps the zero bytes, at which a plain literal would end. The eight bytes
  // are the chunk length, 0x0d = 13, and the chunk name.
  header += std::string("\0\0\0\x0dIHDR", 8);
  // 13 bytes of header data and 4 of checksum make 17. 0x2710 is 10000 and 0x1389 is 5001, so the
  // picture would need 200040000 bytes as RGBA. No pixel data follows: the size in the header is
  // enough for the refusal.
  header += std::string("\0\0\x27\x10\0\0\x13\x89\x08\x06\0\0\0\0\0\0\0", 17);  // 10000 x 5001
  Status st = write("image/png", header);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "image too large");
  EXPECT_EQ(xclipOut("UTF8_STRING"), "kept");
  EXPECT_FALSE(write("image/png", "not a png").has_value());
  EXPECT_EQ(xclipOut("UTF8_STRING"), "kept");
}

TEST_F(ClipboardX11, WritesTextThatOthersRead) {
  ASSERT_TRUE(write("text/plain", "строка\nвторая").has_value());
  EXPECT_EQ(xclipOut("UTF8_STRING"), "строка\nвторая");
  Data d = read();
  EXPECT_EQ(d.Type, "application/text");
  EXPECT_EQ(d.Content, "строка\nвторая");
  // Someone else takes the clipboard: our read now sees theirs.
  xclipIn("UTF8_STRING", "чужой");
  EXPECT_EQ(read().Content, "чужой");
}

}  // namespace
}  // namespace nolt
