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
// A log above this size moves to kOldLogFileName: at start, and while
// running before the next line is written.
inline constexpr uint64_t kLogRotateBytes = 2 * 1024 * 1024;
// A line's message is cut to this length (its escapes counted), ending in "…".
inline constexpr size_t kLogMessageMaxBytes = 4096;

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

// The message as one log line holds it: trailing line breaks dropped;
// backslashes, control characters (line breaks among them), line and
// paragraph separators, direction marks and invalid UTF-8 bytes written as
// escapes ("\\", "\x0a", "\u2028"); cut to kLogMessageMaxBytes. Outside
// text can therefore neither start a line of its own nor grow the log
// past one line per call.
std::string LogText(std::string_view message);

// Writes one line: "YYYY/MM/DD HH:MM:SS " and LogText of the message. Any
// thread.
void LogLine(std::string_view message);

}  // namespace nolt::core
