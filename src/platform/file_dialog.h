// The system's file dialog for choosing several files of any type, or where
// to save one: the desktop portal over D-Bus, else zenity; on Windows the
// common open and save dialogs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nolt::platform {

// Blocks until the user has chosen; nullopt when the dialog was closed
// without a choice. Each item is a local path. When ctx ends first, the
// dialog is closed (zenity is ended; on Windows the dialog is cancelled) and
// ctx's error is returned.
Result<std::optional<std::vector<std::string>>> ChooseFiles(const Context& ctx, std::string_view title);

// Blocks until the user has chosen where to save a file proposed under the
// name proposed (a new file, or one the user agreed to overwrite); nullopt
// when the dialog was closed without a choice. Ends as ChooseFiles when ctx
// ends first.
Result<std::optional<std::string>> ChooseSaveFile(const Context& ctx, std::string_view title,
                                                  std::string_view proposed);

// The local paths of a zenity answer (one a line) or of file URIs.
std::vector<std::string> PathsOfChoice(std::string_view text);

}  // namespace nolt::platform
