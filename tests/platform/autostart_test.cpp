/*
 * Checks how starting with the session is switched on and off through a desktop entry, and how the
 * program's path is quoted in its Exec line. The fixture gives each test its own folder path under
 * the temporary directory. Entries come either from SetIn or, for states it would not write, from
 * writeEntry; EnabledIn then judges them and the helpers read the file back. The quoting test
 * touches no files: it compares ExecValue with exact text and feeds that text to ParseExec, which
 * must return the path unchanged.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nolt::autostart {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart; the removal
    // below clears what an earlier run with the same id may have left.
    base_ = ::testing::TempDir() + "nolt-autostart-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base_);
    folder_ = base_ + "/config/autostart";  // neither level exists yet
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string entryFile() const { return folder_ + "/Nolt.desktop"; }
  std::string readEntry() const {
    std::ifstream in(entryFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void writeEntry(const std::string& text) const {
    fs::create_directories(folder_);
    std::ofstream(entryFile()) << text;
  }
  // The Exec value of the written entry, split into arguments.
  std::vector<std::string> execArgs() const {
    std::istringstream in(readEntry());
    std::string line;
    while (std::getline(in, line)) {
      // Takes the first line that begins with Exec= and skips those five characters. A value that
      // does not parse gives an empty list, the same as a missing line, so a comparison with the
      // expected arguments fails in both cases.
      if (line.rfind("Exec=", 0) == 0) return ParseExec(line.substr(5)).value_or(std::vector<std::string>{});
    }
    return {};
  }

  std::string base_;
  std::string folder_;
};

TEST_F(AutostartTest, WrittenReadBackAndRemoved) {
  const std::string exe = "/opt/Nolt Desktop/bin/nolt";
  EXPECT_FALSE(EnabledIn(folder_));
  ASSERT_TRUE(SetIn(folder_, true, exe));
  EXPECT_TRUE(EnabledIn(folder_));
  EXPECT_EQ(readEntry(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Nolt\n"
            "Exec=\"/opt/Nolt Desktop/bin/nolt\" --minimized\n"
            "Terminal=false\n");
  EXPECT_EQ(execArgs(), (std::vector<std::string>{exe, "--minimized"}));
  struct stat st;
  ASSERT_EQ(stat(entryFile().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(entryFile() + ".tmp"));

  // The program's path does not matter for switching off, so it is empty.
  ASSERT_TRUE(SetIn(folder_, false, ""));
  EXPECT_FALSE(fs::exists(entryFile()));
  EXPECT_FALSE(EnabledIn(folder_));
  EXPECT_TRUE(SetIn(folder_, false, "")) << "removing a missing entry is no error";
}

TEST_F(AutostartTest, EntryOfAnotherPathCountsAndIsRewritten) {
  writeEntry("[Desktop Entry]\nType=Application\nName=Nolt\nExec=/old/place/nolt --minimized\n");
  EXPECT_TRUE(EnabledIn(folder_)) << "whatever program it names";
  ASSERT_TRUE(SetIn(folder_, true, "/new/place/nolt"));
  EXPECT_EQ(execArgs(), (std::vector<std::string>{"/new/place/nolt", "--minimized"}));
}

TEST_F(AutostartTest, EntriesThatStartNothing) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no Exec", "[Desktop Entry]\nType=Application\nName=Nolt\n"},
      {"empty Exec", "[Desktop Entry]\nName=Nolt\nExec=\n"},
      {"Exec outside the group", "[Other]\nExec=/x/nolt\n[Desktop Entry]\nName=Nolt\n"},
      {"unterminated quote", "[Desktop Entry]\nExec=\"/x/nolt --minimized\n"},
      {"hidden", "[Desktop Entry]\nExec=/x/nolt\nHidden=true\n"},
  };
  for (const auto& c : cases) {
    writeEntry(c.text);
    EXPECT_FALSE(EnabledIn(folder_)) << c.name;
  }
  // The file of the last case has to go first, since a folder cannot be created where a regular
  // file stands.
  fs::remove(entryFile());
  fs::create_directories(entryFile());
  EXPECT_FALSE(EnabledIn(folder_)) << "a folder in the entry's place";
}

TEST(AutostartExec, AnyPathSurvivesQuoting) {
  struct Case {
    std::string exe;
    std::string value;  // as it stands in the file
  };
  // Two layers of escaping add up. Quoting puts a backslash before a double quote, a backtick, a
  // dollar sign or a backslash, and the entry file's string rules then double each backslash: $
  // becomes \$ and then \\$, while one backslash ends up as four. Tab and newline belong to the
  // second layer only and get one backslash. A percent sign is doubled because a single one starts
  // a field code.
  const Case cases[] = {
      {"/usr/bin/nolt", "\"/usr/bin/nolt\" --minimized"},
      {"/opt/My Apps/nolt", "\"/opt/My Apps/nolt\" --minimized"},
      {"/a/\"q\"/nolt", "\"/a/\\\\\"q\\\\\"/nolt\" --minimized"},
      {"/a/$HOME/`x`", "\"/a/\\\\$HOME/\\\\`x\\\\`\" --minimized"},
      {"/a\\b", "\"/a\\\\\\\\b\" --minimized"},
      {"/a/100%d/nolt", "\"/a/100%%d/nolt\" --minimized"},
      {"/a/tab\there/new\nline", "\"/a/tab\\there/new\\nline\" --minimized"},
      {"/a/'single'/nolt", "\"/a/'single'/nolt\" --minimized"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecValue(c.exe), c.value) << c.exe;
    EXPECT_EQ(ParseExec(c.value).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{c.exe, "--minimized"}))
        << c.value;
  }
  // Malformed values fail as a whole instead of giving the arguments read so far: first a quote
  // that is not closed, then a backslash before a letter that forms no known escape.
  EXPECT_FALSE(ParseExec("\"/a/b --minimized"));
  EXPECT_FALSE(ParseExec("\"/a\\q\""));
}

}  // namespace
}  // namespace nolt::autostart
