// The nolt executable: parses the command line and runs the start-up steps.
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/utsname.h>

#include "app_version.h"

namespace {

// The platform as "os/arch", e.g. "linux/amd64".
std::string PlatformName() {
  std::string arch = "unknown";
  utsname u{};
  if (uname(&u) == 0) {
    arch = u.machine;
    if (arch == "x86_64") arch = "amd64";
    if (arch == "aarch64") arch = "arm64";
  }
  return "linux/" + arch;
}

// Flags may be given with one or two leading dashes.
bool IsFlag(std::string_view arg, std::string_view name) {
  if (arg.starts_with("--")) arg.remove_prefix(2);
  else if (arg.starts_with("-")) arg.remove_prefix(1);
  else return false;
  return arg == name;
}

}  // namespace

int main(int argc, char** argv) {
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsFlag(arg, "version")) {
      version = true;
    } else if (IsFlag(arg, "minimized") || IsFlag(arg, "prepare-update")) {
      // Handled by the start-up steps once they exist.
    } else {
      std::fprintf(stderr, "Nolt: неизвестный аргумент командной строки: %s\n", argv[i]);
      return 2;
    }
  }
  if (version) {
    std::printf("Nolt Desktop %s %s\n", nolt::kAppVersion, PlatformName().c_str());
    return 0;
  }
  std::printf("Nolt Desktop %s: окно программы появится в следующих версиях.\n", nolt::kAppVersion);
  return 0;
}
