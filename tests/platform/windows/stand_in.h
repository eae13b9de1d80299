// The stand-in program beside the test executable (stand_in/stand_in.cpp),
// and what it recorded.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/env.h"

namespace nolt::testing {

inline std::string BesideTest(const std::string& name) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return (std::filesystem::path(std::wstring(buf, n)).parent_path() / name).string();
}

inline std::string StandIn() { return BesideTest("nolt-stand-in.exe"); }

// Sets a variable of this process (and so of its children); empty unsets it.
inline void SetEnv(const char* name, const std::string& value) { SetEnv(name, value.c_str()); }

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace nolt::testing
