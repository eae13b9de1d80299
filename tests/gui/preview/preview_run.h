// The preview programs' window loop.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "ui/ui_app.h"

namespace nolt::ui::preview {

// With --help or -h among the arguments, prints usage and returns true (the
// program then exits instead of opening its window).
inline bool HelpAsked(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

// Shows the window and runs the interface on this thread; with seconds > 0
// it quits after that long, calling before_quit first.
inline void RunWindow(App& app, int seconds, const std::function<void()>& before_quit = {}) {
  std::thread stopper;
  if (seconds > 0) {
    stopper = std::thread([&app, seconds, before_quit] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      if (before_quit) before_quit();
      app.Quit();
    });
  }
  app.Show();
  app.Run();
  if (stopper.joinable()) stopper.join();
}

}  // namespace nolt::ui::preview
