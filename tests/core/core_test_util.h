// Shared pieces of the core tests: a data directory of the test's own and a
// vault sealed with a key file in it (never the user's keyring).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/core_model.h"
#include "core/core_vault.h"
#include "core/live/live_turns.h"
#include "platform/data_protection.h"
#include "support/scoped_env.h"

namespace nolt::core::testing {

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Whether files here carry POSIX permission bits that ModeOf reads back.
// Windows keeps owner-only access in a file's DACL instead (the platform's
// own tests check those), and its C library reports 0666 or 0777.
inline bool HasPermissionBits() {
  static const bool has = [] {
    const std::string probe = ::testing::TempDir() + "nolt-mode-probe-" + std::to_string(getpid());
    std::ofstream(probe) << "x";
    std::error_code ec;
    std::filesystem::permissions(probe, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    const bool bits = !ec && ModeOf(probe) == 0600;
    std::filesystem::remove(probe, ec);
    return bits;
  }();
  return has;
}
inline constexpr const char* kNoPermissionBits = "no POSIX permission bits here (owner-only is a DACL)";

// A fresh data directory (not yet created: saves create it) whose vault key
// lives in a key file beside the vault.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    base_ = ::testing::TempDir() + "nolt-core-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    std::filesystem::remove_all(base_);
    dir_ = base_ + "/data";
    path_ = dir_ + "/state.json";
    SetVaultProtection([](const std::string& dir) {
      return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(dir + "/secrets.key"));
    });
  }
  void TearDown() override {
    SetVaultProtection(nullptr);
    std::filesystem::remove_all(base_);
  }

  std::string base_;
  std::string dir_;
  std::string path_;
};

// The index handed in with a history's turns holds what one made afresh from
// them holds: positions, items, user messages and text bytes.
inline void ExpectIndexOfTurns(const History& h) {
  const TurnIndex& ix = h.index;
  const TurnIndex fresh = indexTurns(h.Turns);
  EXPECT_EQ(ix.revision, h.Revision);
  EXPECT_EQ(ix.textBytes, fresh.textBytes);
  for (const auto& [id, at] : ix.turns) EXPECT_EQ(fresh.turns.at(id), at) << id;
  for (size_t at : fresh.active) {
    if (at < ix.covered) {
      EXPECT_TRUE(ix.active.contains(at)) << at;
    }
  }
  for (const auto& [id, e] : ix.items) {
    const TurnIndex::Items& want = fresh.items.at(id);
    ASSERT_EQ(e.array, want.array) << id;
    EXPECT_EQ(e.covered, want.covered) << id;
    // The same (hash, position) entries: as many, and each of the fresh
    // index's (an item's "id" hash and its position) found in e.
    EXPECT_EQ(e.at.size(), want.at.size()) << id;
    const auto& items = *static_cast<const Json::array_t*>(want.array);
    for (size_t k = 0; k < want.covered && k < UINT32_MAX; ++k) {
      const auto h = uint32_t(std::hash<std::string_view>{}(StrViewAt(items[k], "id")));
      const auto entry = [&](const TurnIndex::Items::Slot& s) { return s.hash == h && s.at == k + 1; };
      EXPECT_EQ(e.at.Find(h, entry) != nullptr, want.at.Find(h, entry) != nullptr) << id << " item " << k;
    }
    EXPECT_EQ(e.clients, want.clients) << id;
    EXPECT_EQ(e.duplicates, want.duplicates) << id;
  }
}

}  // namespace nolt::core::testing
