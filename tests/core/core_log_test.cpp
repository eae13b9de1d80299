/*
 * Drives the desktop log through its free functions on a real folder and judges it by the bytes
 * left on disk. Opening picks up an existing log, or first moves it to a second name when it is
 * over the limit, and a line written later can set off the same move. Text from outside is escaped
 * and cut, so that one message stays one line. No object here holds the open log, so the tests
 * close it before they open it again or measure its final size.
 */
#include "core/core_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/text/utf8.h"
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
  // A failed assertion can end a test with the log still open, so it is closed here before the
  // base class runs its own teardown.
  void TearDown() override {
    CloseLogFile();
    DataDirTest::TearDown();
  }
  std::string log() const { return dir_ + "/nolt-desktop.log"; }
  std::string old() const { return dir_ + "/nolt-desktop.log.1"; }
};

TEST_F(LogFileTest, MovesAsideOnlyAbove2MiB) {
  for (uint64_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
    // Without this, the file moved aside for the first size would still be there and satisfy the
    // existence check for the second.
    std::filesystem::remove_all(dir_);
    WriteFileText(log(), std::string(size, 'x'));
    setupLog(dir_, "0.1.74");
    if (size == kLogRotateBytes) {
      EXPECT_FALSE(std::filesystem::exists(old())) << "exactly 2 MiB stays";
      EXPECT_GT(std::filesystem::file_size(log()), kLogRotateBytes) << "the start line went into it";
    }
    LogLine("after");
    CloseLogFile();
    if (size == kLogRotateBytes) {
      // Now past the limit: the next line moved it aside while running.
      ASSERT_TRUE(std::filesystem::exists(old()));
      // The stamp "YYYY/MM/DD HH:MM:SS " takes 10 + 1 + 8 + 1 = 20 bytes, so the rest must be this
      // one line and nothing of the old content.
      EXPECT_EQ(ReadFileText(log()).substr(20), "after\n");
    } else {
      ASSERT_TRUE(std::filesystem::exists(old()));
      // One byte over the limit, the move comes at setup: the old file keeps its exact starting
      // size, and both new lines go into the fresh one.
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
  // The second message starts at 20 + 6 + 20 = 46. It was passed with its own newline, which must
  // not be doubled.
  EXPECT_EQ(text.substr(46), "second\n");
}

TEST(LogText, OutsideTextStaysOnItsLine) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {std::string("s1\0thread", 9), "s1\\x00thread"},
      {"a\nb\\c", "a\\x0ab\\\\c"},
      {"ошибка", "ошибка"},
      {"x\r\n2026/01/01 00:00:00 Стенд: подключено", "x\\x0d\\x0a2026/01/01 00:00:00 Стенд: подключено"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"next\u0085line\u2028par\u2029", "next\\u0085line\\u2028par\\u2029"},
      {"\u202eevil\u2066", "\\u202eevil\\u2066"},
      {"bad \xff\xc3 byte", "bad \\xff\\xc3 byte"},
      {"trailing\n\r\n", "trailing"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.in), c.want) << c.in;
  // Cut on a character, the escapes counted.
  for (const std::string& long_text : {std::string(100000, 'a'), std::string(30000, '\n') + "x",
                                       std::string(50000, 'x') + "я" }) {
    const std::string cut = LogText(long_text);
    // The limit counts escaped bytes: 30000 newlines would take 30000 * 4 = 120000. The ellipsis
    // comes on top of the limit.
    EXPECT_LE(cut.size(), kLogMessageMaxBytes + std::string("…").size());
    EXPECT_TRUE(cut.ends_with("…"));
    EXPECT_TRUE(ValidUtf8(cut));
  }
  EXPECT_EQ(LogText(std::string(kLogMessageMaxBytes, 'a')), std::string(kLogMessageMaxBytes, 'a')) << "not cut";
}

// An agent's message of forged lines is one line in the file, and a flood of
// them moves the log aside while running: the files stay near the limit.
TEST_F(LogFileTest, FloodOfOutsideTextStaysBounded) {
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(OpenLogFile(dir_));
  std::string forged;
  while (forged.size() < 1024 * 1024) forged += "\n2026/01/01 00:00:00 Стенд: подключено";
  LogLine("Стенд: " + forged);
  std::string text = ReadFileText(log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_LE(text.size(), 20 + kLogMessageMaxBytes + 4);
  for (int i = 0; i < 2000; ++i) LogLine("Стенд: " + forged);
  CloseLogFile();
  ASSERT_TRUE(std::filesystem::exists(old()));
  // A log at the limit still takes one more line, so it can overshoot by one full line: 20 bytes
  // of stamp, the capped message, 3 bytes of ellipsis and 1 newline.
  EXPECT_LE(std::filesystem::file_size(old()), kLogRotateBytes + 20 + kLogMessageMaxBytes + 4);
  EXPECT_LE(std::filesystem::file_size(log()), kLogRotateBytes + 20 + kLogMessageMaxBytes + 4);
  text = ReadFileText(log());
  EXPECT_EQ(text.find("\n2026/01/01"), std::string::npos) << "no forged line begins anywhere";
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
