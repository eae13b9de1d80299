// Project drag reordering: where a dragged project lands for a pointer
// position, and a drag made through frames stored as the project order and
// kept across a restart.
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::Press;
using testing::Release;

PointerEvent Move(Point at) {
  PointerEvent e;
  e.kind = PointerEvent::kMove;
  e.pos = at;
  return e;
}

// Keeps the core's data in dir_, so Close followed by Open acts as a restart on the same files.
// The server is added in SetUp and not in Open, so after a restart it can only come from disk.
class SidebarDragTest : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    Open();
    {
      // The inner block releases the lock before a test draws its first frame.
      std::unique_lock lock(core_->Mu);
      core::Server s;
      s.ID = "s1";
      s.Name = "Сервер";
      s.Projects = {"/a", "/b", "/c", "/d"};
      core_->state.Servers.push_back(s);
      core_->changed(true);
    }
  }
  void Open() {
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
  }
  void Close() {
    // The tasks finish first, then the app goes while its core still exists, and the core shuts
    // down before another one may open the same directory.
    waitSidebarTasks(*app_);
    app_.reset();
    core_->Shutdown();
    core_.reset();
  }
  void TearDown() override {
    if (core_) Close();
    DataDirTest::TearDown();
  }
  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1000, 700}, 1, std::move(pointer), {}); }
  SidebarState& side() { return sideOf(*app_); }
  static std::string Key(const char* path) { return core::ProjectKey("s1", path); }
  // A point inside a project row, dy px below its top.
  Point Row(const char* path, int dy) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == &side().projDrags[Key(path)]) return {a.rect.x0 + 20, a.rect.y0 + float(dy)};
    }
    // ADD_FAILURE does not stop the test, so the caller goes on with a default point.
    ADD_FAILURE() << "no row for " << path;
    return {};
  }
  std::vector<std::string> Order() {
    std::shared_lock lock(core_->Mu);
    return core_->state.Settings.ProjectOrder;
  }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

// dragY against rows at 0, 40, 80 (each 40 px; the zone is 18 px).
TEST_F(SidebarDragTest, TheDropTargetFollowsThePointer) {
  struct Case {
    const char* name;
    std::vector<std::string> shown;  // paths; those with a position are a, b, c
    std::string dragged;
    int y;
    std::string want;
  };
  testing::KitHarness kit;
  // With 18 px zones, y 17 lands before /a and y 18 already before /b. At y 45 the pointer is in
  // /b's own zone (40 to 58), but /b is the one dragged, so the target is /c. An empty want means
  // the end of the list.
  const std::vector<Case> cases = {
      {"above the first row's zone", {"/a", "/b", "/c"}, "/c", 17, "/a"},
      {"at the first row's zone end", {"/a", "/b", "/c"}, "/c", 18, "/b"},
      {"over its own row", {"/a", "/b", "/c"}, "/b", 45, "/c"},
      {"below the last row", {"/a", "/b", "/c"}, "/a", 200, ""},
      {"below the visible rows", {"/a", "/b", "/c", "/d"}, "/a", 200, "/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    side().projShown.clear();
    for (const std::string& p : c.shown) side().projShown.push_back(Key(p.c_str()));
    // /d never gets a position, like a row outside the visible part. At y 200 the pointer is past
    // each placed row, so the target is the next shown project, /d, or nothing when only three are
    // shown.
    side().projY = {{Key("/a"), 0}, {Key("/b"), 40}, {Key("/c"), 80}};
    side().dragProj = Key(c.dragged.c_str());
    side().dragMoved = true;
    side().dragY = c.y;
    Ctx ctx = kit.Make({400, 400});
    updateDropTarget(*app_, ctx);
    EXPECT_EQ(side().dropBefore, c.want.empty() ? "" : Key(c.want.c_str()));
  }
  // The last case left /d as the target, and it must be cleared although dragProj and dragY are
  // still set.
  side().dragMoved = false;
  Ctx ctx = kit.Make({400, 400});
  updateDropTarget(*app_, ctx);
  EXPECT_EQ(side().dropBefore, "");
}

TEST_F(SidebarDragTest, ASmallMoveChangesNoOrder) {
  Frame();
  Frame();
  const Point at = Row("/c", 10);
  Frame({Press(at)});
  // Six pixels of travel are too few to turn the press into a drag.
  Frame({Move({at.x, at.y - 6})});
  EXPECT_FALSE(side().dragMoved);
  Frame({Release({at.x, at.y - 6})});
  waitSidebarTasks(*app_);
  EXPECT_TRUE(side().dragProj.empty());
  // The test never sets an order itself; drawing the rows stores one, so the full list is expected
  // here and not an empty one.
  EXPECT_EQ(Order(), (std::vector<std::string>{Key("/a"), Key("/b"), Key("/c"), Key("/d")}));
}

TEST_F(SidebarDragTest, ADragIsStoredAndKeptAcrossARestart) {
  Frame();
  Frame();
  const Point from = Row("/c", 10);
  // Four pixels below the top is inside /a's zone, so the drop goes before /a and not after it.
  const Point to = Row("/a", 4);
  Frame({Press(from)});
  Frame({Move({from.x, from.y - 10})});
  Frame({Move(to)});
  EXPECT_TRUE(side().dragMoved);
  EXPECT_EQ(side().dropBefore, Key("/a"));
  Frame({Release(to)});
  waitSidebarTasks(*app_);
  // /c leaves its place and goes in before /a, while the others keep their relative order.
  EXPECT_EQ(Order(), (std::vector<std::string>{Key("/c"), Key("/a"), Key("/b"), Key("/d")}));
  Frame();
  EXPECT_TRUE(side().dropBefore.empty());
  Close();
  Open();
  Frame();
  // projShown belongs to the new app, so this order was read back from disk.
  EXPECT_EQ(side().projShown, (std::vector<std::string>{Key("/c"), Key("/a"), Key("/b"), Key("/d")}));
}

}  // namespace
}  // namespace nolt::ui
