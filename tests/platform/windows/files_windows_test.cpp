#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/security_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

struct Dacl {
  bool read = false;
  bool is_protected = false;
  std::vector<std::vector<unsigned char>> allowed;  // the SIDs of the allowing entries
  int denied = 0;
};

Dacl daclOf(const std::string& path) {
  Dacl out;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = Wide(path);
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  out.read = acl != nullptr;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      const PSID sid = &allowed->SidStart;
      out.allowed.emplace_back(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + GetLengthSid(sid));
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      ++out.denied;
    }
  }
  LocalFree(sd);
  return out;
}

std::string tempFolder() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  return Narrow(std::wstring_view(buf.data(), n));
}

// Each way of making a file or folder leaves it to this user alone: one
// allowing entry, for our SID, not widened by the parent's entries.
TEST(FilesWindows, WhatIsMadeIsOwnerOnly) {
  auto dir = MakePrivateFolder(tempFolder(), "nolt-права-");
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::string nested = JoinPath(JoinPath(*dir, "один"), "два");
  ASSERT_TRUE(MakeFolders(nested));
  const std::string fresh = JoinPath(*dir, "новый.bin");
  ASSERT_TRUE(WriteNewFile(fresh, "x"));
  const std::string replaced = JoinPath(*dir, "заменён.json");
  ASSERT_TRUE(WriteFileAtomic(replaced, "1"));
  ASSERT_TRUE(WriteFileAtomic(replaced, "2"));

  const std::vector<unsigned char> own = UserSid(GetCurrentProcess());
  ASSERT_FALSE(own.empty());
  for (const std::string& path : {*dir, JoinPath(*dir, "один"), nested, fresh, replaced}) {
    SCOPED_TRACE(path);
    const Dacl d = daclOf(path);
    ASSERT_TRUE(d.read);
    EXPECT_TRUE(d.is_protected);
    ASSERT_EQ(d.allowed.size(), 1u);
    EXPECT_EQ(d.allowed[0], own);
    EXPECT_EQ(d.denied, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Wide(*dir)), ec);
}

// Drive and share roots are not made; the folders under them are, whichever
// separator the path uses.
TEST(FilesWindows, FoldersUnderADriveWithEitherSeparator) {
  auto dir = MakePrivateFolder(tempFolder(), "nolt-пути-");
  ASSERT_TRUE(dir) << dir.error().Message();
  ASSERT_EQ((*dir)[1], ':') << *dir;
  const std::string mixed = *dir + "\\а/б\\\\в/";
  ASSERT_TRUE(MakeFolders(mixed));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(Wide(*dir + "\\а\\б\\в"))));
  ASSERT_TRUE(WriteFileAtomic(*dir + "\\а\\б\\г\\файл", "x"));
  auto got = ReadWholeFile(*dir + "/а/б/г/файл");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "x");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Wide(*dir)), ec);
}

}  // namespace
}  // namespace nolt::platform
