/*
 * Opens a path in a folder that should not exist and expects an error whose message says so.
 */
#include <gtest/gtest.h>

#include "platform/link_launcher.h"

namespace nolt {
namespace {

TEST(OpenWithDefaultApp, MissingFileIsAnError) {
  auto st = OpenWithDefaultApp("C:\\nolt-tests-missing\\no such file.txt");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("не удалось открыть"), std::string::npos) << st.error().Message();
}

}  // namespace
}  // namespace nolt
