#include "platform/window_area.h"

namespace nolt::platform {

// WGL has no copy of part of the back buffer: the window swaps.
bool ShowWindowArea(SDL_Window*, int, int, int, int) { return false; }

}  // namespace nolt::platform
