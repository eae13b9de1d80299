// The open window of App: SDL window, GL context, cursors and textures.
// Touched on the UI thread only.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <functional>
#include <vector>

#include "ui/ui_app.h"

namespace nolt::ui {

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
};

// The smallest window in window-system pixels at px_per_dp (the interface
// scale applied): 720 x 480 dp, each side at most that of the usable screen
// area when it is known (not zero).
Size MinWindowPixels(float px_per_dp, Size usable);

}  // namespace nolt::ui
