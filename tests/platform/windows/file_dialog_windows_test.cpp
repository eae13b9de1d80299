/*
 * Drives the real file dialogs from outside. ChooseFiles blocks on a thread of its own while the
 * test thread finds the dialog by its title, then cancels, closes or answers it. Each dialog has a
 * different title, so a search cannot hit one that is still closing.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <future>

#include "platform/file_dialog.h"
#include "platform/windows/wide_windows.h"
#include "support/eventually.h"

namespace nolt::platform {
namespace {

// The open dialog of this test with the given title, once it shows.
HWND findDialog(const std::wstring& title) {
  HWND found = nullptr;
  nolt::testing::Eventually([&] {
    // #32770 is the system's window class for dialog boxes.
    found = FindWindowW(L"#32770", title.c_str());
    return found != nullptr;
  });
  return found;
}

TEST(FileDialogWindows, EndingTheContextCancelsTheDialog) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // A structured binding cannot be captured by its plain name in C++17, hence ctx = ctx.
  auto chosen = std::async(std::launch::async, [ctx = ctx] { return ChooseFiles(ctx, "Выбор для отмены"); });
  // Cancelling only after the dialog shows tests closing an open one; the ended context below
  // covers the other case.
  ASSERT_NE(findDialog(L"Выбор для отмены"), nullptr);
  cancel();
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = chosen.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled)) << r.error().Message();

  auto [done, end] = Context::WithCancel(Context::Background());
  end();
  EXPECT_FALSE(ChooseSaveFile(done, "Уже отменён", "x.txt")) << "an ended context opens nothing";
}

TEST(FileDialogWindows, ClosedWithoutAChoiceAndChosenFile) {
  const std::string file = ::testing::TempDir() + "nolt-chosen " + std::to_string(GetCurrentProcessId()) + ".txt";
  // The file has to exist, because equivalent() below fails on missing paths.
  FILE* f = _wfopen(Wide(file).c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  auto closed = std::async(std::launch::async, [] { return ChooseFiles(Context::Background(), "Закрыть без выбора"); });
  HWND dialog = findDialog(L"Закрыть без выбора");
  ASSERT_NE(dialog, nullptr);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  auto none = closed.get();
  // Closing the dialog is no error: the result succeeds and holds an empty choice, unlike a
  // cancelled context.
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(*none);

  auto picked = std::async(std::launch::async, [] { return ChooseFiles(Context::Background(), "Выбрать файл"); });
  dialog = findDialog(L"Выбрать файл");
  ASSERT_NE(dialog, nullptr);
  // The file name box of the explorer-style dialog (cmb13), then OK.
  HWND box = GetDlgItem(dialog, 0x47c);
  ASSERT_NE(box, nullptr);
  // SendMessageW returns once the text is set, so OK cannot overtake it.
  SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(file).c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto one = picked.get();
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_TRUE(*one);
  ASSERT_EQ((*one)->size(), 1u);
  // Compares the files themselves, since one file's path can be spelled in several ways.
  EXPECT_TRUE(std::filesystem::equivalent(Wide((*one)->front()), Wide(file))) << (*one)->front();
  _wunlink(Wide(file).c_str());
}

}  // namespace
}  // namespace nolt::platform
