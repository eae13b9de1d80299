// Start at login: the program, hidden in the notification area, as the
// desktop's autostart entry "Nolt".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::autostart {

inline constexpr std::string_view kEntryName = "Nolt";  // the file Nolt.desktop

// True when the entry exists and starts a command, whatever program it names.
bool Enabled();
// On: writes the entry for the running executable, "--minimized" after it;
// an entry for another path is rewritten. Off: removes it; a missing entry is
// no error.
Status Set(bool on);

// The autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::string Folder();

// The same operations on an explicit folder and executable.
bool EnabledIn(const std::string& folder);
Status SetIn(const std::string& folder, bool on, const std::string& executable);

// The entry's text for an executable.
std::string EntryText(std::string_view executable);
// The value of Exec that starts the executable minimised, quoted so that any
// path survives (spaces, quotes, backslashes, "%").
std::string ExecValue(std::string_view executable);
// Splits an Exec value back into its arguments; nullopt when it is malformed.
std::optional<std::vector<std::string>> ParseExec(std::string_view value);

}  // namespace nolt::autostart
