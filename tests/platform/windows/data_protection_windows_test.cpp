/*
 * Exercises sealing and opening of secrets, first through UserProtection and then through keyed
 * protection whose key lies in a file. Tests seal a text and open it again with the same or with
 * changed entropy and bytes. The key file is also read straight from disk, to show when it is made
 * and that it is never replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/data_protection.h"
#include "platform/files.h"

namespace nolt::dataprotect {
namespace {

constexpr std::string_view kEntropy = "entropy of twenty-three";

TEST(UserDataProtection, SealsAndOpensForThisUser) {
  auto p = UserProtection("unused", {});
  // JSON text, a mebibyte of one letter, and binary data. The last gives its length, since a C
  // string would end at its first byte.
  for (const std::string& plain : {std::string("{\"seeds\":{}}"), std::string(1 << 20, 'x'), std::string("\0\1\2", 3)}) {
    auto sealed = p->Protect(plain, kEntropy);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(sealed->find(plain), std::string::npos);
    auto opened = p->Unprotect(*sealed, kEntropy);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(UserDataProtection, RefusesOtherEntropyAndDamagedBytes) {
  auto p = UserProtection("unused", {});
  auto sealed = p->Protect("secret", kEntropy);
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(p->Unprotect(*sealed, "other entropy"));
  // A single flipped bit must be enough for a refusal, as must a blob cut short or empty.
  std::string damaged = *sealed;
  damaged.back() ^= 0x40;  // the blob ends with its signature
  EXPECT_FALSE(p->Unprotect(damaged, kEntropy));
  EXPECT_FALSE(p->Unprotect(sealed->substr(0, 10), kEntropy));
  EXPECT_FALSE(p->Unprotect("", kEntropy));
}

// Only clears the folder and does not make it, so the store has to create the missing folders
// itself.
std::string freshDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "nolt-protect-" + name;
  std::filesystem::remove_all(dir);
  return dir;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(KeyFileStore, MakesTheKeyOnceInItsFolderAndKeepsAKeyThatIsThere) {
  const std::string dir = freshDir("file");
  const std::string path = dir + "/sub/secrets.key";
  auto none = NewKeyedProtection(NewFileKeyStore(path));
  EXPECT_FALSE(none->Unprotect(std::string(40, 'x'), kEntropy)) << "opening makes no key";
  EXPECT_FALSE(std::filesystem::exists(path));

  auto protection = NewKeyedProtection(NewFileKeyStore(path));
  auto sealed = protection->Protect("seed text", kEntropy);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  const std::string key_text = readFile(path);
  // Two hex digits for each key byte, and a line feed.
  EXPECT_EQ(key_text.size(), 2 * kKeySize + 1);
  // A second object with a store of its own shares nothing with the first but the file.
  auto again = NewKeyedProtection(NewFileKeyStore(path));
  auto plain = again->Unprotect(*sealed, kEntropy);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "seed text");

  // A racing creator finds the key already there and takes it.
  auto stored = NewFileKeyStore(path)->Create(std::string(kKeySize, '\7'));
  ASSERT_TRUE(stored) << stored.error().Message();
  // Create returns the key from the file, not the bytes it was offered.
  EXPECT_EQ(KeyToHex(*stored) + "\n", key_text);
  EXPECT_EQ(readFile(path), key_text);
  EXPECT_EQ(platform::ListFolder(dir + "/sub")->size(), 1u) << "no temporary file stays";
  std::filesystem::remove_all(dir);
}

TEST(KeyFileStore, DamagedKeyIsAnErrorAndStays) {
  const std::string dir = freshDir("damaged");
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Protect reads it.
  std::ofstream(dir + "/k.key", std::ios::binary) << "not a key\n";
  auto sealed = NewKeyedProtection(NewFileKeyStore(dir + "/k.key"))->Protect("x", kEntropy);
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().Message().find("повреждён ключ хранилища"), std::string::npos);
  // Writing a new key over a damaged one would end any hope of opening what the old key sealed.
  EXPECT_EQ(readFile(dir + "/k.key"), "not a key\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nolt::dataprotect
