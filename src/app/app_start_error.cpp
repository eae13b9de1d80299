/*
 * Reports a refused start to the log, then standard error, then the optional box. The box comes
 * last because it blocks until closed, and by then the text is already written.
 */
#include "app/app_start_error.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "core/core_log.h"

namespace nolt::app {
namespace {

constexpr const char* kBoxTitle = "Nolt не запустился";

bool nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool HaveDisplay() { return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY"); }

void ShowErrorBox(const std::string& title, const std::string& text) {
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) != 0) {
    // A box that cannot be shown is only logged; the caller is not told.
    core::LogLine(std::string("message box: ") + SDL_GetError());
  }
}

void ReportStartError(const std::string& message, bool window, const MessageBoxFn& box) {
  core::LogLine(message);
  std::fprintf(stderr, "Nolt: %s\n", message.c_str());
  std::fflush(stderr);
  if (window && box && HaveDisplay()) box(kBoxTitle, message);
}

}  // namespace nolt::app
