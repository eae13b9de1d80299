// The open window of App: SDL window, GL context, cursors and textures.
// Touched on the UI thread only.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <functional>
#include <vector>

#include "ui/ui_app.h"
#include "ui/ui_damage.h"

namespace nolt::ui {

// Pixels per dp of the desktop: its integer scale factor (GDK_SCALE), else 1.
float DesktopPixelsPerDp();

// The frame's pixels, kept from one frame to the next so that a frame
// draws again only what changed, then copied whole to the window's back
// buffer (whose pixels a swap leaves undefined). Zero where the context
// offers no framebuffer objects: each frame that changes something is
// then drawn whole.
struct WindowTarget {
  PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC del = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
  PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
  GLuint fbo = 0, tex = 0;
  Size size;
};

struct App::Window {
  SDL_Window* sdl = nullptr;
  SDL_GLContext gl = nullptr;
  uint32_t id = 0;
  SDL_Cursor* cursors[4] = {};
  Cursor cursor = Cursor::kDefault;
  std::vector<GLuint> textures;
  GLuint fontTexture = 0;  // the font atlas, one 8-bit channel
  std::function<SDL_HitTestResult(SDL_Window*, const SDL_Point*)> hit;
  float minPxPerDp = 0;  // the metric the minimum size was last set for
  WindowTarget target;
  // The frames are drawn into kept pixels: from the first frame after the
  // window's first that comes with the core's model unchanged and no input.
  bool keep = false;
  bool drawn = false;  // a frame was drawn
  FrameDamage damage;
  // The window system asked for its pixels again (shown, exposed): the next
  // frame is shown even where it changes nothing.
  bool present = true;
  // The window system can show part of the back buffer (until it says it cannot).
  bool showsPart = true;
};

// The smallest window in window-system pixels at px_per_dp (the interface
// scale applied): 720 x 480 dp, each side at most that of the usable screen
// area when it is known (not zero).
Size MinWindowPixels(float px_per_dp, Size usable);

}  // namespace nolt::ui
