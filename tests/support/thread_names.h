// The names of this process's threads as the system shows them. Linux only.
#pragma once

#ifdef __linux__
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace nolt::testing {

// How many threads of this process carry name.
inline int ThreadsNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

}  // namespace nolt::testing
#endif
