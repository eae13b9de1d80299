// The notification-area menu as a Windows popup menu (tests inspect it).
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/tray.h"

namespace nolt::tray {

// A popup menu of rendered items: submenus, check marks, greyed and
// separator items; command i + 1 runs clicks[i].
struct BuiltMenu {
  void* menu = nullptr;  // HMENU, destroyed with this
  std::vector<std::function<void()>> clicks;

  BuiltMenu() = default;
  BuiltMenu(BuiltMenu&& o) noexcept : menu(std::exchange(o.menu, nullptr)), clicks(std::move(o.clicks)) {}
  BuiltMenu& operator=(BuiltMenu&&) = delete;
  ~BuiltMenu();
};

Result<BuiltMenu> BuildMenu(const std::vector<MenuItem>& items);

}  // namespace nolt::tray
