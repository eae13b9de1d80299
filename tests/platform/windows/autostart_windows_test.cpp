/*
 * Exercises start at login as a registry value, mostly in a scratch key under HKEY_CURRENT_USER.
 * The fixture makes the key before each of its tests and deletes it afterwards. Tests pass its
 * path to SetIn and EnabledIn, while value() and put() reach the registry directly, so that both
 * sides are checked independently. The last test works on the real Run key and turns autostart on
 * again if it was on at the start.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/autostart.h"
#include "platform/windows/wide_windows.h"

namespace nolt::autostart {
namespace {

// A key of its own under HKEY_CURRENT_USER, made for the test and removed after it.
class RunKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id tells simultaneous runs apart: process 4242 works in
    // Software\NoltTests\Run-4242.
    path_ = "Software\\NoltTests\\Run-" + std::to_string(GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, platform::Wide(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Only this test's key: the others run at the same time in processes of their
  // own. The shared parent goes once it is empty.
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, platform::Wide(path_).c_str());
    // RegDeleteKeyW refuses a key that still has subkeys, so the parent survives while another
    // process has its own key there. That refusal is expected and the result is not looked at.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\NoltTests");
  }

  // The value "Nolt": its type and data, or type 0 when absent.
  std::pair<DWORD, std::wstring> value() {
    wchar_t data[1024] = {};
    // Sizes are in bytes. Offering 2046 of the 2048 keeps the last, zeroed character out of reach,
    // so the data always ends.
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    // RRF_NOEXPAND leaves the variables of a REG_EXPAND_SZ as they were stored.
    if (RegGetValueW(HKEY_CURRENT_USER, platform::Wide(path_).c_str(), L"Nolt", RRF_RT_ANY | RRF_NOEXPAND, &type,
                     data, &size) != ERROR_SUCCESS) {
      return {0, {}};
    }
    return {type, data};
  }
  // The size counts the terminating zero, as the registry expects for strings.
  void put(DWORD type, const std::wstring& data) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, platform::Wide(path_).c_str(), L"Nolt", type, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::string path_;
};

TEST_F(RunKey, OffWithoutValueIsNoErrorTwice) {
  EXPECT_TRUE(SetIn(path_, false, {}));
  EXPECT_TRUE(SetIn(path_, false, {}));
  EXPECT_FALSE(EnabledIn(path_));
}

TEST_F(RunKey, OnWritesQuotedPathAndMinimizedFlag) {
  const std::string exe = "C:\\Program Files\\Нолт\\nolt.exe";
  ASSERT_TRUE(SetIn(path_, true, exe));
  EXPECT_TRUE(EnabledIn(path_));
  const auto [type, data] = value();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The path holds a space, so without the quotes the command line would split at "Program".
  EXPECT_EQ(platform::Narrow(data), "\"" + exe + "\" --minimized");
  ASSERT_TRUE(SetIn(path_, false, {}));
  EXPECT_FALSE(EnabledIn(path_));
  // Type 0 means absent: turning off removes the value instead of emptying it.
  EXPECT_EQ(value().first, 0u);
}

TEST_F(RunKey, ValueOfAnotherPathCountsAndOnRewritesIt) {
  put(REG_SZ, L"\"C:\\old\\nolt.exe\" --minimized");
  EXPECT_TRUE(EnabledIn(path_));
  ASSERT_TRUE(SetIn(path_, true, "D:\\new\\nolt.exe"));
  EXPECT_EQ(platform::Narrow(value().second), "\"D:\\new\\nolt.exe\" --minimized");
}

TEST_F(RunKey, StringTypesCountOthersDoNot) {
  put(REG_EXPAND_SZ, L"%LOCALAPPDATA%\\nolt.exe");
  EXPECT_TRUE(EnabledIn(path_));
  // Replaces the string under the same name with a number, which cannot be a command to run.
  DWORD number = 7;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, platform::Wide(path_).c_str(), L"Nolt", REG_DWORD, &number,
                            sizeof number),
            ERROR_SUCCESS);
  EXPECT_FALSE(EnabledIn(path_));
}

TEST_F(RunKey, MissingKeyIsNotCreated) {
  const std::string missing = path_ + "\\missing";
  EXPECT_FALSE(EnabledIn(missing));
  EXPECT_FALSE(SetIn(missing, true, "C:\\nolt.exe"));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, platform::Wide(missing).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(Autostart, FolderIsTheRunKeyAndSetUsesThisExecutable) {
  EXPECT_EQ(Folder(), "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  const bool was = Enabled();
  ASSERT_TRUE(Set(true));
  EXPECT_TRUE(Enabled());
  ASSERT_TRUE(Set(false));
  EXPECT_FALSE(Enabled());
  if (was) {
    EXPECT_TRUE(Set(true));
  }
}

}  // namespace
}  // namespace nolt::autostart
