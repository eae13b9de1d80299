// Part of a GL window's frame shown without a swap: the window system copies
// a rectangle of the back buffer to the window and leaves the back buffer as
// it was, so a frame that changed a line costs that line, not the window.
#pragma once

struct SDL_Window;

namespace nolt::platform {

// Copies the rectangle of the current context's back buffer at (x, y) from
// its lower left, w x h pixels, to the window. False where the window's GL
// has no such copy (the caller swaps instead). UI thread, with the window's
// context current.
bool ShowWindowArea(SDL_Window* window, int x, int y, int w, int h);

}  // namespace nolt::platform
