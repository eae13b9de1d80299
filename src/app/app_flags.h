// The command line: three switches, each written with one or two leading
// dashes and optionally as name=true or name=false.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace nolt::app {

struct Flags {
  bool minimized = false;
  bool prepareUpdate = false;
  bool version = false;
};

// What parsing ends in: the flags, or an exit with a code after the texts
// for standard output and standard error were printed (help: 0, error: 2).
struct FlagsExit {
  int code = 0;
  std::string err;  // for standard error
};
std::variant<Flags, FlagsExit> ParseFlags(int argc, const char* const* argv);

// ParseFlags, printing (on the starting console, see AttachParentConsole)
// and exiting on help or an error.
Flags ParseFlagsOrExit(int argc, const char* const* argv);

// The usage texts: "Usage of NAME:" and one entry per flag.
std::string UsageText(std::string_view program);

// "Nolt Desktop VERSION OS/ARCH".
std::string VersionLine(std::string_view version);

}  // namespace nolt::app
