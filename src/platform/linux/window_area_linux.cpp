/*
 * Copies one rectangle of a window's back buffer to the screen on X11, without a full swap. The
 * GLX entry points are looked up on first use and kept for that display; false means nothing was
 * copied and the caller needs another way to present.
 */
#include "platform/window_area.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <string_view>

namespace nolt::platform {
namespace {

// GLX's copy of part of the back buffer (GLX_MESA_copy_sub_buffer), found
// once for the display the windows are on.
using CopySubBuffer = void (*)(Display*, XID, int, int, int, int);
using QueryExtensions = const char* (*)(Display*, int);
using CurrentDrawable = XID (*)();

struct Glx {
  Display* display = nullptr;
  CopySubBuffer copy = nullptr;
  CurrentDrawable drawable = nullptr;
};

bool hasExtension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  for (std::string_view rest(list); !rest.empty();) {
    const size_t end = rest.find(' ');
    // Whole names are compared, so a longer name that merely starts with this one does not match;
    // the last name has no space after it and is taken to the end.
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

Glx lookup(Display* display) {
  Glx g;
  g.display = display;
  const auto query = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  const auto drawable = reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
  if (query == nullptr || drawable == nullptr) return g;
  if (!hasExtension(query(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer")) return g;
  g.copy = reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  // Set alongside copy, so a caller that has found copy non-null may call drawable.
  g.drawable = drawable;
  return g;
}

}  // namespace

bool ShowWindowArea(SDL_Window* window, int x, int y, int w, int h) {
  SDL_SysWMinfo info;
  // SDL reads the version to know the struct's layout, so it must be filled in before the query.
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  static Glx glx;
  // A failed lookup also records the display, so it is not repeated on every call.
  if (glx.display != info.info.x11.display) glx = lookup(info.info.x11.display);
  // Only a GLX context drawing to the window itself (not EGL, not a pixmap).
  if (glx.copy == nullptr || glx.drawable() != info.info.x11.window) return false;
  // GLX counts y from the window's bottom edge, and x, y are passed on unchanged.
  glx.copy(glx.display, info.info.x11.window, x, y, w, h);
  return true;
}

}  // namespace nolt::platform
