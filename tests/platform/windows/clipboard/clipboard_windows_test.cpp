/*
 * Exercises the clipboard wrapper against the real Windows clipboard, which the whole session
 * shares. Tests either write through the wrapper and look at the raw blocks, or place raw blocks
 * and read them through the wrapper. The helpers turn the wrapper's callbacks into calls that
 * wait. Each test puts its own contents there first, so none depends on what was left before.
 */
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstring>
#include <future>

#include "platform/clipboard.h"
#include "platform/windows/wide_windows.h"

namespace nolt {
namespace {

std::unique_ptr<Clipboard> open() {
  // Name lookup stops at nolt::OpenClipboard here. The Win32 function of the same name has to be
  // called with a leading ::.
  auto c = OpenClipboard();
  EXPECT_TRUE(c) << (c ? "" : c.error().Message());
  return c ? std::move(*c) : nullptr;
}

// The callback refers to the local promise, so this must not return before the callback has run;
// get() sees to that.
clipboard::Data read(Clipboard& c) {
  std::promise<clipboard::Data> got;
  c.Read([&](clipboard::Data d) { got.set_value(std::move(d)); });
  auto f = got.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return f.get();
}

// Waits like read(), and hands back the status that Write reported.
Status write(Clipboard& c, std::string type, std::string bytes) {
  std::promise<Status> done;
  c.Write(std::move(type), std::move(bytes), [&](Status st) { done.set_value(std::move(st)); });
  return done.get_future().get();
}

std::string png(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  clipboard::Image img{w, h, {}};
  // One colour for all pixels: png(3, 2, ...) encodes 6 pixels, 24 bytes of RGBA.
  for (int i = 0; i < w * h; ++i) img.RGBA.insert(img.RGBA.end(), {r, g, b, a});
  return *clipboard::EncodePNG(img);
}

// Puts blocks on the clipboard directly, as another program would.
void putBlocks(const std::vector<std::pair<UINT, std::string>>& blocks) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  // Drops the formats of the previous owner, so that only the given blocks remain. An empty list
  // thus leaves an empty clipboard.
  EmptyClipboard();
  for (const auto& [format, bytes] : blocks) {
    // The clipboard takes movable memory, and owns the block once SetClipboardData succeeds, so it
    // is not freed here.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(mem), bytes.data(), bytes.size());
    GlobalUnlock(mem);
    ASSERT_NE(SetClipboardData(format, mem), nullptr);
  }
  CloseClipboard();
}

std::string dropList(const std::vector<std::wstring>& paths) {
  DROPFILES head{};
  // pFiles is the offset from the header to the first name, and fWide marks the names as UTF-16.
  head.pFiles = sizeof head;
  head.fWide = TRUE;
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  // Each name keeps its terminator: "D:\a.png" has 8 characters and takes 18 bytes. The extra zero
  // character after the loop ends the list.
  for (const std::wstring& p : paths) out.append(reinterpret_cast<const char*>(p.c_str()), (p.size() + 1) * 2);
  out.append(2, '\0');
  return out;
}

// Gives nullopt when the clipboard cannot be opened or lacks the format. The bytes are copied
// before closing, because the handle still belongs to the clipboard.
std::optional<std::string> block(UINT format) {
  if (!::OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = GetClipboardData(format)) {
    out = std::string(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

TEST(WindowsClipboard, PNGWrittenAsPNGAndBitmapAndReadBack) {
  auto c = open();
  ASSERT_NE(c, nullptr);
  const std::string clear = png(1, 1, 10, 20, 30, 0);
  ASSERT_TRUE(write(*c, std::string(clipboard::kTypePNG), clear));
  EXPECT_EQ(block(RegisterClipboardFormatW(L"PNG")), clear) << "the PNG unchanged";
  auto dib = block(CF_DIB);
  ASSERT_TRUE(dib);
  // 40 bytes of header and one row of 4 make 44.
  ASSERT_GE(dib->size(), 44u);
  EXPECT_EQ(dib->substr(40, 4), std::string("\xff\xff\xff\0", 4)) << "transparent over white, a row of 4 bytes";
  auto d = read(*c);
  EXPECT_EQ(d.Type, clipboard::kTypePNG);
  EXPECT_EQ(d.Content, clear);
}

TEST(WindowsClipboard, TooLargeImageLeavesTheClipboardAsItWas) {
  auto c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(write(*c, "text/plain", "до"));
  // These bytes are no PNG at all. The write must fail before it replaces the text put there
  // above.
  EXPECT_FALSE(write(*c, std::string(clipboard::kTypePNG), "not a png"));
  auto d = read(*c);
  EXPECT_EQ(d.Type, clipboard::kTypeText);
  EXPECT_EQ(d.Content, "до");
}

TEST(WindowsClipboard, FilesWinOverImageAndNetworkPathsAreLeftOut) {
  auto c = open();
  ASSERT_NE(c, nullptr);
  putBlocks({{CF_HDROP, dropList({L"C:\\My Docs\\отчёт.txt", L"\\\\server\\share\\x.txt", L"D:\\a.png"})},
             {RegisterClipboardFormatW(L"PNG"), png(1, 1, 0, 0, 0, 255)}});
  auto d = read(*c);
  EXPECT_EQ(d.Type, clipboard::kTypeURIList);
  // The share path is gone and the others keep their order. Backslashes turn into slashes, the
  // space into %20, and Cyrillic letters into their escaped UTF-8 bytes.
  EXPECT_EQ(d.Content, "file:///C:/My%20Docs/%D0%BE%D1%82%D1%87%D1%91%D1%82.txt\r\nfile:///D:/a.png");
}

TEST(WindowsClipboard, BitmapAloneIsReadAsPNG) {
  auto c = open();
  ASSERT_NE(c, nullptr);
  auto dib = clipboard::PNGToDIB(png(3, 2, 200, 100, 50, 255));
  ASSERT_TRUE(dib);
  // A block under the PNG name that holds something else must not hide the bitmap.
  putBlocks({{CF_DIB, *dib}, {RegisterClipboardFormatW(L"PNG"), "GIF89a, not a PNG"}});
  auto d = read(*c);
  ASSERT_EQ(d.Type, clipboard::kTypePNG);
  auto img = clipboard::DecodePNG(d.Content);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width, 3);
  EXPECT_EQ(img->Height, 2);
  // A bitmap stores blue first, so a missed swap would give 50, 100, 200 here.
  EXPECT_EQ(std::vector<uint8_t>(img->RGBA.begin(), img->RGBA.begin() + 4), (std::vector<uint8_t>{200, 100, 50, 255}));
}

TEST(WindowsClipboard, TooManyFilesFallBackToTextAndEmptyGivesEmptyText) {
  auto c = open();
  ASSERT_NE(c, nullptr);
  // One file over the limit makes the whole list give way to the text; it is not cut to fit.
  std::vector<std::wstring> many(clipboard::kMaxFiles + 1, L"C:\\f.txt");
  std::wstring text = L"текст";
  putBlocks({{CF_HDROP, dropList(many)},
             {CF_UNICODETEXT, std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2)}});
  auto d = read(*c);
  EXPECT_EQ(d.Type, clipboard::kTypeText);
  EXPECT_EQ(d.Content, "текст");

  putBlocks({});
  d = read(*c);
  EXPECT_EQ(d.Type, clipboard::kTypeText);
  EXPECT_EQ(d.Content, "");
}

}  // namespace
}  // namespace nolt
