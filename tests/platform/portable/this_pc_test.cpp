/*
 * Asks the machine it runs on about its system, user, programs and files, and checks answers that
 * can be known without fixing a host. Expected values that differ by platform are chosen through
 * OnWindows, and the file test works in a private folder that it removes at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "platform/file_part.h"
#include "platform/files.h"
#include "platform/os_name.h"
#include "platform/user_home.h"

namespace nolt::platform {
namespace {

namespace fs = std::filesystem;

// Going through char8_t makes the path read its bytes as UTF-8; a plain char string is taken in
// the system's narrow encoding, which on Windows may be another one.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool OnWindows() { return OSName() == "windows"; }

TEST(ThisPc, DescribesTheSystemAndUser) {
  EXPECT_TRUE(OSName() == "linux" || OSName() == "windows") << OSName();
  EXPECT_FALSE(HostName().empty());
  EXPECT_FALSE(UserName().empty());
  const std::string home = HomeFolder();
  ASSERT_FALSE(home.empty());
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(native(home), ec)) << home;
  EXPECT_TRUE(IsAbsolutePath(home)) << home;
}

TEST(ThisPc, ProgramsAreFound) {
  auto self = ProgramPath();
  ASSERT_TRUE(self) << self.error().Message();
  EXPECT_TRUE(CanRun(*self)) << *self;
  // On POSIX systems a folder usually has execute bits too, so permission bits alone cannot decide
  // this.
  EXPECT_FALSE(CanRun(FolderOf(*self)));
  EXPECT_FALSE(CanRun(*self + "-missing"));
  EXPECT_EQ(ExecutableName("chrome"), OnWindows() ? "chrome.exe" : "chrome");
  const std::string shell = FindOnSearchPath(OnWindows() ? "cmd" : "sh");
  EXPECT_FALSE(shell.empty());
  EXPECT_TRUE(CanRun(shell)) << shell;
  EXPECT_TRUE(FindOnSearchPath("nolt-no-such-program").empty());
  EXPECT_FALSE(EnvironmentValue("PATH").empty());
  EXPECT_TRUE(EnvironmentValue("NOLT_SURELY_UNSET_VARIABLE").empty());
}

TEST(ThisPc, FileParts) {
  auto dir = MakePrivateFolder(fs::temp_directory_path().string(), "nolt-часть-");
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::string file = JoinPath(*dir, "данные.bin");
  // The explicit length keeps the zero byte and the "z" after it; without it the string would stop
  // at ten bytes.
  ASSERT_TRUE(WriteNewFile(file, std::string("0123456789\0z", 12)));

  struct Case {
    int64_t offset, limit;
    std::string bytes;
  };
  // From offset 8 only four of the twelve bytes are left, so a limit of 100 gives four. Starting
  // at the end (12) or past it (40) is an empty success, not an error.
  const Case cases[] = {{0, 4, "0123"}, {8, 100, std::string("89\0z", 4)}, {12, 5, ""}, {40, 5, ""}, {3, 0, ""}};
  for (const Case& c : cases) {
    auto part = ReadFilePart(file, c.offset, c.limit);
    ASSERT_TRUE(part) << part.error().Message();
    EXPECT_TRUE(part->regular);
    EXPECT_EQ(part->size, 12);
    EXPECT_EQ(part->bytes, c.bytes) << c.offset << "+" << c.limit;
  }

  auto folder = ReadFilePart(*dir, 0, 10);
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_FALSE(folder->regular);
  EXPECT_TRUE(folder->bytes.empty());

  const std::string missing = JoinPath(*dir, "нет");
  auto gone = ReadFilePart(missing, 0, 10);
  ASSERT_FALSE(gone);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(gone.error().Message().rfind("open " + missing + ": ", 0), 0u) << gone.error().Message();

  std::error_code ec;
  fs::remove_all(native(*dir), ec);
}

}  // namespace
}  // namespace nolt::platform
