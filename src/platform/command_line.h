// The command line of this program: its arguments as UTF-8, and standard
// output and error that reach the console it was started from.
#pragma once

#include <string>
#include <vector>

namespace nolt::platform {

// The program's arguments as UTF-8, the program first. Linux: argv as given.
// Windows: the process's wide command line split by CommandLineToArgvW
// (main's argv is in the ANSI code page, which loses what it cannot show);
// argv when that fails.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

// Standard output and error that lead nowhere are sent to the console of the
// program that started this one, when it has one (a windowed Windows program
// started from a console); elsewhere nothing changes. Call it only before
// printing for the command line and ending: once attached, closing that
// console ends this process.
void AttachParentConsole();

}  // namespace nolt::platform
