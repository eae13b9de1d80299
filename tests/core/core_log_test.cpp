#include "core/core_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/core_test_util.h"

namespace nolt::core {
namespace {

using testing::DataDirTest;
using testing::HasPermissionBits;
using testing::kNoPermissionBits;
using testing::ModeOf;
using testing::ReadFileText;
using testing::WriteFileText;

class LogFileTest : public DataDirTest {
 protected:
  void TearDown() override {
    CloseLogFile();
    DataDirTest::TearDown();
  }
  std::string log() const { return dir_ + "/nolt-desktop.log"; }
  std::string old() const { return dir_ + "/nolt-desktop.log.1"; }
};

TEST_F(LogFileTest, MovesAsideOnlyAbove2MiB) {
  for (uint64_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
    std::filesystem::remove_all(dir_);
    WriteFileText(log(), std::string(size, 'x'));
    setupLog(dir_, "0.1.74");
    LogLine("after");
    CloseLogFile();
    if (size == kLogRotateBytes) {
      EXPECT_FALSE(std::filesystem::exists(old())) << "exactly 2 MiB stays";
      EXPECT_GT(std::filesystem::file_size(log()), kLogRotateBytes);
    } else {
      ASSERT_TRUE(std::filesystem::exists(old()));
      EXPECT_EQ(std::filesystem::file_size(old()), size);
      const std::string fresh = ReadFileText(log());
      EXPECT_LT(fresh.size(), 200u);
      EXPECT_NE(fresh.find(" Nolt Desktop 0.1.74 start (" + std::string(PlatformOS()) + "/"), std::string::npos);
      EXPECT_NE(fresh.find(" after\n"), std::string::npos);
    }
  }
}

TEST_F(LogFileTest, AppendsLinesWithDateAndTime) {
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(OpenLogFile(dir_));
  LogLine("first");
  CloseLogFile();
  ASSERT_TRUE(OpenLogFile(dir_));
  LogLine("second\n");
  CloseLogFile();
  const std::string text = ReadFileText(log());
  // "YYYY/MM/DD HH:MM:SS message"
  ASSERT_EQ(text.size(), 2 * 20 + std::string("first\nsecond\n").size());
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text[7], '/');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text.substr(20, 6), "first\n");
  EXPECT_EQ(text.substr(46), "second\n");
}

TEST_F(LogFileTest, MadeOwnerOnly) {
  if (!HasPermissionBits()) GTEST_SKIP() << kNoPermissionBits;
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(OpenLogFile(dir_));
  LogLine("first");
  CloseLogFile();
  EXPECT_EQ(ModeOf(log()), 0600u);
}

TEST_F(LogFileTest, NoLogFileWhenTheFolderIsMissing) {
  EXPECT_FALSE(OpenLogFile(dir_ + "/missing"));
}

TEST_F(LogFileTest, ALinkAtTheLogsNameIsNotFollowed) {
  std::filesystem::create_directories(dir_);
  const std::string target = dir_ + "/elsewhere.txt";
  WriteFileText(target, "kept");
  std::error_code ec;
  std::filesystem::create_symlink(target, log(), ec);
  if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
  EXPECT_FALSE(OpenLogFile(dir_));
  LogLine("to standard error");
  EXPECT_EQ(ReadFileText(target), "kept");
}

}  // namespace
}  // namespace nolt::core
