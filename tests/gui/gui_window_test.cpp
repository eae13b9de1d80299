// Window checks on a real X display (Xvfb in CI): the window opens, draws,
// and then draws nothing while nothing changes. Skipped without a display.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include <SDL.h>

#include <gtest/gtest.h>

#include "core/core.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "ui/ui_app.h"

// The GL driver and SDL keep allocations for the process's life; the leaks
// of our own code are checked by the headless interface tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

class GuiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    core::State s;
    s.Settings.WindowWidth = 900;
    s.Settings.WindowHeight = 600;
    core_ = core::Core::NewDetached(std::move(s));
    AppOptions o;
    o.pixelsPerDp = 1;
    o.link.SetWindowVisible = [this](bool v) {
      std::lock_guard lock(mu_);
      visible_ = v;
    };
    app_ = App::New(*core_, EmbeddedAssets(), std::move(o));
    ui_ = std::thread([this] { app_->Run(); });
  }
  void TearDown() override {
    if (!app_) return;
    app_->Quit();
    ui_.join();
  }
  // Waits (bounded) until more than `after` frames were drawn and the count
  // has not moved for `quiet` (a loaded machine delays the window system's
  // map, focus and expose events, each of which draws once).
  uint64_t Settled(uint64_t after = 0, int quiet = 5) {
    for (int i = 0; i < 400 && app_->FramesDrawn() <= after; ++i) std::this_thread::sleep_for(50ms);
    uint64_t last = app_->FramesDrawn();
    int still = 0;
    for (int i = 0; i < 300 && still < quiet; ++i) {
      std::this_thread::sleep_for(100ms);
      const uint64_t now = app_->FramesDrawn();
      still = now == last ? still + 1 : 0;
      last = now;
    }
    return last;
  }
  // Waits up to 30 s for the window to be gone after a close.
  bool Closed() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (app_->HasWindow() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return !app_->HasWindow();
  }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::thread ui_;
  std::mutex mu_;
  bool visible_ = false;
};

TEST_F(GuiWindow, IdleWindowDrawsNoFramesAndInvalidateDrawsAgain) {
  app_->Show();
  const uint64_t settled = Settled(0, 20);
  ASSERT_GT(settled, 0u);
  EXPECT_TRUE(app_->HasWindow());
  {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(visible_);
  }
  // Nothing changes for two seconds: not one frame.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(app_->FramesDrawn(), settled);
  // A redraw request from another thread draws again, then rests.
  app_->Invalidate();
  const uint64_t after = Settled(settled);
  EXPECT_GT(after, settled);
  EXPECT_LE(after, settled + 3);
}

// Redraw requests from other threads, however many, draw one frame per
// 60 ms at most; every wake-up does not draw.
TEST_F(GuiWindow, ManyRedrawRequestsDrawAtMostOneFramePer60ms) {
  app_->Show();
  const uint64_t settled = Settled(0, 20);
  ASSERT_GT(settled, 0u);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < start + 1s) {
    app_->Invalidate();
    std::this_thread::sleep_for(1ms);
  }
  const uint64_t drawn = app_->FramesDrawn() - settled;
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(drawn, 0u);
  EXPECT_LE(drawn, uint64_t(took / 60ms) + 2);
}

// Without a display the loop ends at once, and a Show made before it
// leaves no window reported.
TEST(GuiNoDisplay, RunWithoutADisplayLeavesNoWindow) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);  // no fallback to another video system
  auto core = core::Core::NewDetached(core::State{});
  AppOptions o;
  o.pixelsPerDp = 1;
  auto app = App::New(*core, EmbeddedAssets(), std::move(o));
  app->Show();
  EXPECT_TRUE(app->HasWindow());  // being opened
  app->Run();
  EXPECT_FALSE(app->HasWindow());
  unsetenv("SDL_VIDEODRIVER");
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

// The window made before the core is open shows at once at the saved size;
// with a state file that cannot be read up to its settings it stays hidden
// (a refused start shows no window).
TEST(GuiFirstWindow, ShowsAtTheSavedSizeBeforeTheCoreOpens) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  char dir_template[] = "/tmp/nolt-first-window-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  nolt::testing::ScopedEnv data("NOLT_DESKTOP_STATE", dir.c_str());
  nolt::testing::ScopedEnv scale("GDK_SCALE", nullptr);
  auto write = [&](const std::string& text) { std::ofstream(dir + "/state.json", std::ios::trunc) << text; };
  write(R"({"servers":[],"settings":{"theme":"light","windowWidth":900,"windowHeight":600},"pinned":null})");
  {
    auto first = FirstWindow::Open();
    ASSERT_NE(first, nullptr);
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN, 0u);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 900);
    EXPECT_EQ(wh, 600);
  }
  write("{not json");
  {
    auto first = FirstWindow::Open();
    ASSERT_NE(first, nullptr);
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN, 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(GuiWindow, ClosingKeepsTheLoopAndSavesTheSizeInDp) {
  app_->Show();
  Settled();
  app_->Show();  // raises the open window; still one
  Settled();
  EXPECT_TRUE(app_->HasWindow());
  app_->CloseWindow();
  EXPECT_TRUE(Closed());
  {
    std::lock_guard lock(mu_);
    EXPECT_FALSE(visible_);
  }
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Settings.WindowWidth, 900);
    EXPECT_EQ(core_->state.Settings.WindowHeight, 600);
    EXPECT_TRUE(core_->Viewing.empty());
  }
  // No window: nothing is drawn, and the loop still opens a new one.
  const uint64_t closed = app_->FramesDrawn();
  app_->Invalidate();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app_->FramesDrawn(), closed);
  app_->Show();
  EXPECT_GT(Settled(closed), closed);
  EXPECT_TRUE(app_->HasWindow());
}

TEST_F(GuiWindow, TheSmallestWindowFollowsTheInterfaceScale) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.Scale = 2;  // the saved 900 x 600 is below 720 x 480 dp at 200 %
  }
  app_->Show();
  // The window system grows the window on its own time: wait for a frame of
  // the grown size (read between frames, on the window's thread).
  const auto grown = [this] {
    std::promise<Size> size;
    app_->RunBetweenFrames([&] { size.set_value(app_->Access().tree().window); });
    const Size s = size.get_future().get();
    return s.w >= 1440 && s.h >= 960;
  };
  EXPECT_TRUE(nolt::testing::Eventually(grown, 30s));
  app_->CloseWindow();
  ASSERT_TRUE(Closed());
  std::shared_lock lock(core_->Mu);
  // The size of the last frame (px, the desktop's 1 px per dp): grown to the
  // scaled minimum, which the 1600 x 1000 test screen holds.
  EXPECT_GE(core_->state.Settings.WindowWidth, 1440);
  EXPECT_GE(core_->state.Settings.WindowHeight, 960);
}

}  // namespace
}  // namespace nolt::ui
