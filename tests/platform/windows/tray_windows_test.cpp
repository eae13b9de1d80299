/*
 * Checks the tray against real Win32 objects. The menu test builds a menu with BuildMenu, reads it
 * back through the menu functions and runs clicks by command id. The window test runs the tray on
 * a second thread, finds its window by class name and posts it a message as the notification area
 * would, then ends the loop with Quit.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <future>

#include "platform/tray.h"
#include "platform/windows/tray_windows.h"
#include "platform/windows/wide_windows.h"
#include "support/eventually.h"

namespace nolt::tray {
namespace {

// Text of 256 characters or more comes back cut, as the buffer keeps one for the final zero.
std::string label(HMENU menu, UINT pos) {
  wchar_t buf[256] = {};
  GetMenuStringW(menu, pos, buf, 256, MF_BYPOSITION);
  return platform::Narrow(buf);
}

TEST(TrayWindows, MenuMirrorsTheRenderedItems) {
  int clicked = 0;
  std::vector<MenuItem> items{
      {ItemKind::kStandard, "Открыть", "", true, false, [&] { clicked = 1; }, {}},
      {ItemKind::kSeparator, "", "", true, false, {}, {}},
      {ItemKind::kCheck, "Запускать при входе", "", true, true, [&] { clicked = 2; }, {}},
      {ItemKind::kStandard, "Серверы", "", false, false, {}, {}},
      {ItemKind::kStandard, "Ещё · 2", "", true, false, {},
       {{ItemKind::kStandard, "Диалог", "", true, false, [&] { clicked = 3; }, {}}}},
  };
  auto built = BuildMenu(items);
  ASSERT_TRUE(built);
  HMENU menu = static_cast<HMENU>(built->menu);
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(label(menu, 0), "Открыть");
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED);
  HMENU sub = GetSubMenu(menu, 4);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(label(sub, 0), "Диалог");
  // Commands run the clicks of their items.
  ASSERT_EQ(built->clicks.size(), 4u);  // one per command; the greyed one runs nothing
  // Command ids count from 1, so id minus 1 is the index into clicks. The separator and the item
  // that opens the submenu take no slot, which leaves 4 for the 6 items.
  const UINT dialogue = GetMenuItemID(sub, 0);
  built->clicks[dialogue - 1]();
  EXPECT_EQ(clicked, 3);
  built->clicks[GetMenuItemID(menu, 2) - 1]();
  EXPECT_EQ(clicked, 2);
}

TEST(TrayWindows, IconWindowServesUntilQuitAndAClickOpens) {
  Snapshot snap;
  snap.Online = 1;
  snap.Total = 1;
  // Atomic because Open may run on the thread of Run while this one polls.
  std::atomic<int> opened{0};
  Callbacks cb;
  cb.Open = [&] { ++opened; };
  Tray tray([&] { return snap; }, cb, IdleIcon(), AlertIcon());
  std::atomic<bool> exited{false};
  auto run = std::async(std::launch::async, [&] { return tray.Run([&] { exited = true; }); });
  HWND window = nullptr;
  // The window is created on the other thread some time after Run starts, so it has to be polled
  // for.
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    window = FindWindowW(platform::Wide(tray.ServiceName()).c_str(), nullptr);
    return window != nullptr;
  }));
  tray.Update();
  PostMessageW(window, WM_APP + 1, 1, WM_LBUTTONUP);  // the notification area's left click
  ASSERT_TRUE(nolt::testing::Eventually([&] { return opened.load() == 1; }));
  tray.Quit();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(run.get());
  EXPECT_TRUE(exited);
  // Run has returned by now, so the window must already be destroyed, not merely hidden.
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace nolt::tray
