// Child processes without a window: the command line built from separate
// arguments, standard output collected, the exit code awaited.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::platform {

// One argument quoted as the C runtime splits command lines (backslashes
// double only before a double quote).
std::string QuoteArgument(std::string_view arg);
// The command line of program and args.
std::string CommandLine(std::string_view program, const std::vector<std::string>& args);

struct ProcessResult {
  unsigned long exit_code = 0;
  std::string output;  // standard output, when collected
};

// Held while a process is started here, from the first handle made for the
// child until the last is closed again: under Wine a process started
// meanwhile on another thread may keep the other's standard streams open
// (its output then never ends while the later one lives), although each is
// given only its own handles.
std::mutex& ProcessStartLock();

// Starts program (searched as CreateProcess searches) hidden, with no console
// window, and waits for it. Standard output is collected when collect is
// true (at most max_output bytes kept; the rest is read and dropped).
Result<ProcessResult> RunHidden(std::string_view program, const std::vector<std::string>& args,
                                bool collect = false, size_t max_output = size_t{1} << 20);

}  // namespace nolt::platform
