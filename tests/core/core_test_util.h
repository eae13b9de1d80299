// Shared pieces of the core tests: a data directory of the test's own and a
// vault sealed with a key file in it (never the user's keyring).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/core_vault.h"
#include "platform/data_protection.h"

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

}  // namespace nolt::core::testing
