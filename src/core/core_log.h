// The program's log file "nolt-desktop.log" in the data directory: lines of
// local date and time, one space and the message. Before the file is open (or
// when it cannot be) lines go to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nolt::core {

inline constexpr std::string_view kLogFileName = "nolt-desktop.log";
inline constexpr std::string_view kOldLogFileName = "nolt-desktop.log.1";
// A log above this size at start moves to kOldLogFileName.
inline constexpr uint64_t kLogRotateBytes = 2 * 1024 * 1024;

// The platform pair of the start line ("linux", "amd64").
std::string_view PlatformOS();
std::string_view PlatformArch();

// Opens the log in dir for appending (owner-only; a link at its name is
// refused), moving an oversized one aside first, and sends every later line
// there. False when it cannot be opened: the
// program then runs without a log file.
bool OpenLogFile(const std::string& dir);
// OpenLogFile, then the start line "Nolt Desktop VERSION start (OS/ARCH)".
void setupLog(const std::string& dir, std::string_view version);
// Closes the log file; later lines go to standard error again.
void CloseLogFile();

// Writes one line: "YYYY/MM/DD HH:MM:SS " and the message. Any thread.
void LogLine(std::string_view message);

}  // namespace nolt::core
