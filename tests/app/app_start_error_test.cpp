// A refused start reaches a user who started from a launcher: the message
// goes to standard error and, with a display, into a message box.
#include "app/app_start_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace nolt::app {
namespace {

using nolt::testing::ScopedEnv;

TEST(StartError, ShownInABoxOnlyWithADisplay) {
  const std::string message = "хранилище секретов недоступно: коллекция заблокирована";
  struct Case {
    const char* display;
    const char* wayland;
    bool window;
    bool boxed;
  } cases[] = {
      {":7", nullptr, true, true},
      {nullptr, "wayland-0", true, true},
      {"", "", true, false},
      {nullptr, nullptr, true, false},
      {":7", nullptr, false, false},  // the update helper's start: no one at the screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.wayland ? c.wayland : "-"));
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    std::vector<std::pair<std::string, std::string>> boxes;
    ::testing::internal::CaptureStderr();
    ReportStartError(message, c.window, [&](const std::string& title, const std::string& text) {
      boxes.emplace_back(title, text);
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Nolt: " + message + "\n"), std::string::npos) << err;
    if (c.boxed) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].first, "Nolt не запустился");
      EXPECT_EQ(boxes[0].second, message);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

}  // namespace
}  // namespace nolt::app
