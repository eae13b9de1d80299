/*
 * Checks that UserConfigDir gives an absolute, existing folder named Roaming, converted with Wide
 * so that letters outside ASCII in the path survive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/user_dirs.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

TEST(UserDirsWindows, ConfigIsTheRoamingApplicationData) {
  auto dir = UserConfigDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::filesystem::path p(Wide(*dir));
  EXPECT_TRUE(p.is_absolute()) << *dir;
  EXPECT_TRUE(std::filesystem::is_directory(p)) << *dir;
  EXPECT_EQ(p.filename(), L"Roaming") << *dir;
}

}  // namespace
}  // namespace nolt::platform
