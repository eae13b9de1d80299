// Part of a GL window's back buffer shown without a swap, read back from
// the X window on an Xvfb server of the test's own.
// Ahead of Xlib, whose macros (None, Bool) SDL_syswm.h brings in.
#include <gtest/gtest.h>

#include "platform/platform_xvfb.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "platform/window_area.h"

namespace nolt {
namespace {

// The colour of the X window's pixel at (x, y) from its top left, as 0xRRGGBB.
unsigned long windowPixel(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return ~0ul;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

void fill(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST(WindowArea, ShowsTheRectangleAndKeepsTheRestAndTheBackBuffer) {
  test::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  setenv("DISPLAY", x.display().c_str(), 1);
  // No session bus for SDL's input-method probe: libdbus would start its own
  // through X and keep it past the test.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  constexpr int kW = 64, kH = 48;
  SDL_Window* sdl = SDL_CreateWindow("area", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  ASSERT_NE(sdl, nullptr) << SDL_GetError();
  SDL_GLContext gl = SDL_GL_CreateContext(sdl);
  ASSERT_NE(gl, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info));
  Display* display = info.info.x11.display;
  const Window window = info.info.x11.window;

  // The window shows red; the back buffer then turns blue, and only a
  // rectangle 16 x 12 at (8, 8) from the lower left is shown.
  fill(1, 0, 0);
  SDL_GL_SwapWindow(sdl);
  glFinish();
  XSync(display, False);
  ASSERT_EQ(windowPixel(display, window, 30, 20), 0xFF0000ul);
  fill(0, 0, 1);
  ASSERT_TRUE(platform::ShowWindowArea(sdl, 8, 8, 16, 12));
  XSync(display, False);
  // Rows from the top: the rectangle spans 48 - 8 - 12 = 28 up to 40.
  const struct {
    int x, y;
    unsigned long want;
  } kPixels[] = {{8, 28, 0x0000FF}, {23, 39, 0x0000FF}, {15, 33, 0x0000FF}, {7, 33, 0xFF0000},
                 {24, 33, 0xFF0000}, {15, 27, 0xFF0000}, {15, 40, 0xFF0000}, {50, 5, 0xFF0000}};
  for (const auto& p : kPixels) {
    EXPECT_EQ(windowPixel(display, window, p.x, p.y), p.want) << "at " << p.x << "," << p.y;
  }
  // The back buffer is as it was drawn: blue outside the rectangle too.
  unsigned char rgba[4] = {};
  glReadBuffer(GL_BACK);
  glReadPixels(50, 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[2], 255);

  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(sdl);
  // No window: nothing to show on.
  EXPECT_FALSE(platform::ShowWindowArea(nullptr, 0, 0, 1, 1));
  // The video subsystem stays up: its end unloads the GL driver, whose
  // allocations made once per process would then read as leaks.
}

}  // namespace
}  // namespace nolt
