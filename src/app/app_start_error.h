// How a refused start reaches the user: the log, standard error and, since
// most starts come from a launcher with no terminal to read, a message box.
#pragma once

#include <functional>
#include <string>

namespace nolt::app {

// Shows text in a modal error box titled title; returns when it is closed.
using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;

// Whether a window system may be reached: $DISPLAY or $WAYLAND_DISPLAY is set
// and not empty.
bool HaveDisplay();
// A plain error box through SDL (which needs no SDL_Init for it).
void ShowErrorBox(const std::string& title, const std::string& text);

// Logs message, prints it after "Nolt:" on standard error and, when window
// is true and a display exists, shows it through box.
void ReportStartError(const std::string& message, bool window, const MessageBoxFn& box = ShowErrorBox);

}  // namespace nolt::app
