// Dropped files: SDL's drop events reach the hook on a task of its own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ui/kit/kit_drop.h"

namespace nolt::ui {
namespace {

class UiFileDrop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override {
    // The hook is process-wide and the tests' lambdas capture locals by reference, so it must not
    // outlive the test.
    SetFileDropHandler({});
    SDL_Quit();
  }

  static void push(Uint32 type, const char* file = nullptr) {
    SDL_Event ev{};
    ev.type = type;
    // SDL hands over drop.file as heap memory that the receiver releases with SDL_free, so the
    // event carries a copy and not the literal.
    ev.drop.file = file != nullptr ? SDL_strdup(file) : nullptr;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
  }

  // Runs the window's event loop over what is queued.
  int pump() {
    int taken = 0;
    SDL_Event ev;
    while (SDL_PollEvent(&ev) != 0) taken += drops_.Handle(ev) ? 1 : 0;
    return taken;
  }

  FileDrops drops_;
};

TEST_F(UiFileDrop, OneDropReachesTheHookOnATask) {
  std::promise<std::pair<std::vector<std::string>, std::thread::id>> got;
  SetFileDropHandler([&](std::vector<std::string> paths) {
    got.set_value({std::move(paths), std::this_thread::get_id()});
  });
  push(SDL_DROPBEGIN);
  push(SDL_DROPFILE, "/home/u/a b.txt");
  push(SDL_DROPFILE, "");  // no path: left out
  push(SDL_DROPFILE, "/home/u/folder");
  push(SDL_DROPFILE, "/tmp/ф.png");
  push(SDL_DROPCOMPLETE);
  // Begin, four files and complete: the empty path still counts as a taken event although the list
  // leaves it out.
  EXPECT_EQ(pump(), 6);
  // Blocks until the hook has run. A second call of the hook would throw from set_value, so the
  // drop has to arrive as one list.
  auto [paths, thread] = got.get_future().get();
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/a b.txt", "/home/u/folder", "/tmp/ф.png"}));
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(UiFileDrop, LoneFileEventIsADropOfItsOwn) {
  std::promise<std::vector<std::string>> first, second;
  SetFileDropHandler([&](std::vector<std::string> p) { first.set_value(std::move(p)); });
  SetFileDropHandler([&](std::vector<std::string> p) { second.set_value(std::move(p)); });  // replaces
  push(SDL_DROPFILE, "/tmp/one");
  SDL_Event other{};
  other.type = SDL_USEREVENT;
  SDL_PushEvent(&other);
  EXPECT_EQ(pump(), 1);  // the user event is not a drop
  EXPECT_EQ(second.get_future().get(), std::vector<std::string>{"/tmp/one"});
}

TEST(UiFileDropHook, DeliverSkipsEmptyListsAndAMissingHook) {
  int calls = 0;
  // Relies on no hook being left over, which the fixture's TearDown sees to for the tests above.
  deliverFileDrop({"/x"});  // no hook: nothing
  SetFileDropHandler([&](std::vector<std::string>) { ++calls; });
  deliverFileDrop({});
  deliverFileDrop({"/a", "/b"});
  // The plain int is read straight after the calls, so this counts on deliverFileDrop running the
  // hook before it returns.
  EXPECT_EQ(calls, 1);
  SetFileDropHandler({});
  deliverFileDrop({"/c"});
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace nolt::ui
