#include "platform/command_line.h"

namespace nolt::platform {

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A terminal's streams reach a program as they are.
void AttachParentConsole() {}

}  // namespace nolt::platform
