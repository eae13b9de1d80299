#include "core/core_vault.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/core_state.h"
#include "core/core_test_util.h"

namespace nolt::core {
namespace {

using testing::DataDirTest;
using testing::ReadFileText;
using testing::WriteFileText;

class VaultTest : public DataDirTest {
 protected:
  std::string vault() const { return dir_ + "/secrets.bin"; }
  // The plain content of the vault file as it is now.
  std::string plain() {
    auto p = secrets::open(*vaultProtection(dir_), ReadFileText(vault()));
    EXPECT_TRUE(p);
    return p ? *p : std::string();
  }
  // A state of one paired server, saved: its seed is in the vault.
  State savedPairing() {
    State st;
    Server s;
    s.ID = "srv1";
    s.Seed = "seed-text";
    st.Servers = {s};
    EXPECT_TRUE(saveState(path_, st));
    return st;
  }
};

TEST_F(VaultTest, MissingVaultIsEmptyAndTheNextSaveCreatesIt) {
  auto v = readVault(path_);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Seeds.empty());
  EXPECT_TRUE(v->Yandex.empty());
  ASSERT_TRUE(saveState(path_, State{}));
  EXPECT_TRUE(ReadFileText(vault()).starts_with("Nolt-DPAPI-1\n"));
  EXPECT_EQ(plain(), R"({"seeds":{}})") << "an empty vault is still written";
}

TEST_F(VaultTest, PlainVaultWithoutHeaderIsReadThenSealed) {
  WriteFileText(vault(), R"({"Seeds":{"srv1":"seed-text"},"YANDEX":"speech-key","other":1})");
  auto v = readVault(path_);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->Seeds.at("srv1"), "seed-text");
  EXPECT_EQ(v->Yandex, "speech-key");
  ASSERT_TRUE(writeVault(path_, *v));
  const std::string file = ReadFileText(vault());
  EXPECT_TRUE(file.starts_with("Nolt-DPAPI-1\n"));
  EXPECT_EQ(file.find("seed-text"), std::string::npos);
  EXPECT_EQ(file.find("speech-key"), std::string::npos);
  EXPECT_EQ(*readVault(path_), *v);
}

TEST_F(VaultTest, HeaderAloneIsEmptyAndSealingNothingGivesTheHeader) {
  WriteFileText(vault(), "Nolt-DPAPI-1\n");
  auto v = readVault(path_);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Seeds.empty());
  auto sealed = secrets::seal(*vaultProtection(dir_), "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, "Nolt-DPAPI-1\n");
}

TEST_F(VaultTest, EmptySpeechKeyIsLeftOutAndNullSeedsAreEmpty) {
  Vault v;
  v.Seeds["a"] = "s";
  ASSERT_TRUE(writeVault(path_, v));
  EXPECT_EQ(plain(), R"({"seeds":{"a":"s"}})");
  WriteFileText(vault(), R"({"seeds":null})");
  auto read = readVault(path_);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Seeds.empty());
}

// A vault sealed by someone else (another account, another machine): nothing
// opens, nothing is written, the file stays as it was.
TEST_F(VaultTest, ForeignVaultStopsLoadAndSaveAndIsLeftUntouched) {
  const State st = savedPairing();
  const std::string sealed = ReadFileText(vault());
  const std::string state = ReadFileText(path_);
  std::filesystem::remove(dir_ + "/secrets.key");
  SetVaultProtection([this](const std::string&) {
    return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(base_ + "/other-user.key"));
  });
  ASSERT_TRUE(secrets::seal(*vaultProtection(dir_), "x"));  // the other user has a key of their own

  auto loaded = loadState(path_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().Message().starts_with("хранилище секретов недоступно: ")) << loaded.error().Message();
  auto saved = saveState(path_, st);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Message().starts_with("хранилище секретов недоступно: "));
  EXPECT_EQ(ReadFileText(vault()), sealed);
  EXPECT_EQ(ReadFileText(path_), state);
}

TEST_F(VaultTest, DamagedPlainContent) {
  auto sealed = secrets::seal(*vaultProtection(dir_), R"({"seeds":["not","a","map"]})");
  ASSERT_TRUE(sealed);
  WriteFileText(vault(), *sealed);
  auto v = readVault(path_);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Message().starts_with("хранилище секретов повреждено: ")) << v.error().Message();
  WriteFileText(vault(), "{broken");
  EXPECT_TRUE(readVault(path_).error().Message().starts_with("хранилище секретов повреждено: "));
}

// A vault is never written empty: an empty file (a crash, a full disk) would
// lose every pairing in silence, so it stops the start and the saves, and
// both files stay as they are. So does a file too large to be a vault.
TEST_F(VaultTest, EmptyOrHugeVaultFileIsDamaged) {
  const State st = savedPairing();
  const std::string state = ReadFileText(path_);
  struct Case {
    uint64_t size;
    const char* error;
  };
  for (const Case& c : {Case{0, "хранилище секретов повреждено: файл пуст"},
                        Case{kMaxVaultBytes + 1, "хранилище секретов повреждено: файл больше 1 МиБ"}}) {
    WriteFileText(vault(), "");
    std::filesystem::resize_file(vault(), c.size);
    auto loaded = loadState(path_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message(), c.error);
    auto saved = saveState(path_, st);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(), c.error);
    EXPECT_EQ(std::filesystem::file_size(vault()), c.size);
    EXPECT_EQ(ReadFileText(path_), state);
  }
}

TEST_F(VaultTest, FailedProtectionWritesNothing) {
  SetVaultProtection([this](const std::string&) {
    // A key file that cannot be made: its folder is a file.
    return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(base_ + "/file/key"));
  });
  WriteFileText(base_ + "/file", "x");
  auto st = writeVault(path_, Vault{});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("не удалось защитить секреты: ")) << st.error().Message();
  EXPECT_FALSE(std::filesystem::exists(vault()));
}

}  // namespace
}  // namespace nolt::core
