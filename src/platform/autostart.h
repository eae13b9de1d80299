// Start at login: the program, hidden in the notification area, as the
// desktop's autostart entry "Nolt" (on Windows the value "Nolt" under the
// current user's Run key).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::autostart {

inline constexpr std::string_view kEntryName = "Nolt";  // the file Nolt.desktop, the Run value

// True when the entry exists and starts a command, whatever program it names.
bool Enabled();
// On: writes the entry for the running executable, "--minimized" after it;
// an entry for another path is rewritten. Off: removes it; a missing entry is
// no error.
Status Set(bool on);

#ifdef _WIN32
// The Run key under HKEY_CURRENT_USER.
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
#endif

// The autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart;
// on Windows the Run key.
std::string Folder();

// The same operations on an explicit folder (on Windows a key under
// HKEY_CURRENT_USER, opened but never created) and executable.
bool EnabledIn(const std::string& folder);
Status SetIn(const std::string& folder, bool on, const std::string& executable);

// The command that starts the executable minimised. Linux: the value of
// Exec, quoted so that any path survives (spaces, quotes, backslashes, "%").
// Windows: the path in double quotes, then " --minimized".
std::string ExecValue(std::string_view executable);

#ifndef _WIN32
// The entry's text for an executable.
std::string EntryText(std::string_view executable);
// Splits an Exec value back into its arguments; nullopt when it is malformed.
std::optional<std::vector<std::string>> ParseExec(std::string_view value);
#endif

}  // namespace nolt::autostart
