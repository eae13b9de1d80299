/*
 * Checks which content type SystemMimeType reports for an extension, using classes written to the
 * registry for the purpose. SetUp picks the first root whose classes show up in HKEY_CLASSES_ROOT,
 * make() adds classes under it, and TearDown() removes those that make() noted down.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/mime_types.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// Classes of the test's own, removed after it: under the user's classes,
// which Windows merges into HKEY_CLASSES_ROOT, or where a system does not
// (Wine), under the machine's.
class TestClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string probe = ext("probe");
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      // Set before make(), which writes under root_; the root that works stays chosen for the
      // test.
      root_ = root;
      if (!make(probe)) continue;
      HKEY seen = nullptr;
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(probe).c_str(), 0, KEY_QUERY_VALUE, &seen) == ERROR_SUCCESS) {
        RegCloseKey(seen);
        return;
      }
      // Removes the probe while root_ still names the root it was written to.
      TearDown();
    }
    GTEST_SKIP() << "no classes this test may add reach HKEY_CLASSES_ROOT";
  }
  void TearDown() override {
    for (const std::string& e : made_) RegDeleteTreeW(root_, Wide("Software\\Classes\\" + e).c_str());
    made_.clear();
  }
  // The class ext, with type as its content type when given.
  bool make(const std::string& e, const std::wstring* type = nullptr) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_, Wide("Software\\Classes\\" + e).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    // Noted as soon as the key exists, so it is removed even if setting the value fails.
    made_.push_back(e);
    LONG rc = ERROR_SUCCESS;
    if (type) {
      rc = RegSetValueExW(key, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type->c_str()),
                          static_cast<DWORD>((type->size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }
  // In process 4242, ext("given") is ".nolt-given-4242".
  static std::string ext(const char* what) {
    return ".nolt-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
  }

 private:
  HKEY root_ = HKEY_CURRENT_USER;
  std::vector<std::string> made_;
};

TEST_F(TestClasses, TheClassContentTypeAnswersAndNothingElse) {
  const std::wstring given = L"application/x-проба; charset=utf-8";
  const std::wstring empty;
  // Too long to be accepted: the answer must be nothing, not the first part of it.
  const std::wstring long_type(300, L'a');
  ASSERT_TRUE(make(ext("given"), &given));
  ASSERT_TRUE(make(ext("empty"), &empty));
  ASSERT_TRUE(make(ext("long"), &long_type));
  ASSERT_TRUE(make(ext("none")));
  EXPECT_EQ(SystemMimeType(ext("given")), "application/x-проба; charset=utf-8");
  // Besides the unusable values, this tries a class never made, names that are no extension, and
  // one that would lead into a subkey.
  for (const std::string& e : {ext("empty"), ext("long"), ext("none"), ext("missing"), std::string("."),
                               std::string("nodot"), ext("given") + "\\x"}) {
    EXPECT_EQ(SystemMimeType(e), std::nullopt) << e;
  }
}

}  // namespace
}  // namespace nolt::platform
