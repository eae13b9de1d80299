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

// Who a file's entries let in, besides this user and the system account.
struct Access {
  bool read = false;
  bool owner = false;      // an entry allows this user
  int others = 0;          // entries that allow anyone else
};

Access accessOf(const std::string& path) {
  Access out;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = Wide(path);
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return out;
  }
  const std::vector<unsigned char> own = UserSid(GetCurrentProcess());
  out.read = acl != nullptr;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (!own.empty() && EqualSid(sid, const_cast<unsigned char*>(own.data()))) {
      out.owner = true;
    } else if (!IsWellKnownSid(sid, WinLocalSystemSid)) {
      ++out.others;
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

// Each way of making a file or folder leaves it to this user alone. (Wine
// keeps only the POSIX mode a descriptor maps to and reads back this user and
// the system account, so the check is on who else is let in.)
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

  for (const std::string& path : {*dir, JoinPath(*dir, "один"), nested, fresh, replaced}) {
    SCOPED_TRACE(path);
    const Access a = accessOf(path);
    ASSERT_TRUE(a.read);
    EXPECT_TRUE(a.owner);
    EXPECT_EQ(a.others, 0);
  }

  // A folder made with the default security lets others in here, so the
  // check above can fail.
  const std::filesystem::path open = std::filesystem::path(Wide(tempFolder())) / L"nolt-открытая";
  std::error_code ec;
  std::filesystem::remove_all(open, ec);
  ASSERT_TRUE(std::filesystem::create_directory(open));
  EXPECT_GT(accessOf(Narrow(open.wstring())).others, 0);
  std::filesystem::remove_all(open, ec);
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

// The log's and the download's files are owner-only as well; the temporary
// folder is GetTempPathW's without its trailing separator.
TEST(FilesWindows, HandlesMakeOwnerOnlyFilesInTheTemporaryFolder) {
  auto tmp = TempFolder();
  ASSERT_TRUE(tmp) << tmp.error().Message();
  EXPECT_EQ(*tmp + "\\", tempFolder());
  auto dir = MakePrivateFolder(*tmp, "nolt-ручки-");
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::string log = JoinPath(*dir, "журнал.log");
  auto appended = WriteHandle::OpenAppend(log);
  ASSERT_TRUE(appended) << appended.error().Message();
  auto unique = WriteHandle::CreateUnique(*dir, ".загрузка-");
  ASSERT_TRUE(unique) << unique.error().Message();
  for (const std::string& path : {log, unique->Path()}) {
    SCOPED_TRACE(path);
    const Access a = accessOf(path);
    ASSERT_TRUE(a.read);
    EXPECT_TRUE(a.owner);
    EXPECT_EQ(a.others, 0);
  }
  appended->Close();
  unique->Close();
  RemoveTree(*dir);
}

// A symbolic link at the log's name is opened as itself and refused.
TEST(FilesWindows, AppendRefusesASymbolicLink) {
  auto tmp = TempFolder();
  ASSERT_TRUE(tmp);
  auto dir = MakePrivateFolder(*tmp, "nolt-ссылка-");
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::string target = JoinPath(*dir, "чужой.txt");
  const std::string log = JoinPath(*dir, "журнал.log");
  ASSERT_TRUE(WriteNewFile(target, "чужое"));
  // Wine 8 reports success and makes nothing; without developer mode Windows
  // refuses.
  const BOOL made =
      CreateSymbolicLinkW(Wide(log).c_str(), Wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attrs = GetFileAttributesW(Wide(log).c_str());
  if (!made || attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    RemoveTree(*dir);
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_FALSE(WriteHandle::OpenAppend(log)) << "the link was followed";
  auto kept = ReadWholeFile(target);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes, "чужое");
  RemoveTree(*dir);
}

}  // namespace
}  // namespace nolt::platform
