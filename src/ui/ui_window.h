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
  std::function<SDL_HitTestResult(SDL_Window*, const SDL_Point*)> hit;
};

}  // namespace nolt::ui
