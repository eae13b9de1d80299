// nolt-testpair: pairs the program's data directory with a server by an
// invitation link, as the pairing card does, so that a check can start the
// program with a server already paired (the package check under Wine).
//   nolt-testpair <invitation link> [name]
// The data directory is the program's own (NOLT_DESKTOP_STATE, else the
// user's); the relay's CA is trusted through SSL_CERT_FILE.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "core/core.h"
#include "core/core_files.h"
#include "core/core_state.h"

int main(int argc, char** argv) {
  using namespace nolt;
  if (argc < 2 || argc > 3) {
    std::fputs("Usage: nolt-testpair <invitation link> [name]\n", stderr);
    return 2;
  }
  Result<std::string> dir = core::DataDir();
  if (dir) {
    if (Status st = core::MakeFolders(*dir); !st) dir = Fail(st.error());
  }
  if (!dir) {
    std::fprintf(stderr, "nolt-testpair: каталог данных: %s\n", dir.error().Message().c_str());
    return 1;
  }
  auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = *dir});
  if (!opened) {
    std::fprintf(stderr, "nolt-testpair: %s\n", opened.error().Message().c_str());
    return 1;
  }
  auto paired = (*opened)->Pair(Context::Background(), argv[1], argc > 2 ? argv[2] : "Стенд", nullptr);
  (*opened)->Shutdown();
  if (!paired) {
    std::fprintf(stderr, "nolt-testpair: %s\n", paired.error().Message().c_str());
    return 1;
  }
  std::printf("paired: %s\n", dir->c_str());
  return 0;
}
