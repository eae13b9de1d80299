// A server card's projects through headless frames over a detached core:
// the project list, the removal dialog over the window and its close.
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::Press;
using testing::Release;

// Drives the servers pane with made-up pointer and key events, then checks the drawn text, the
// App's fields and the core's project data. Clicks aim at areas that an earlier frame recorded, so
// SetUp draws one frame before any test body runs. An empty projRemoveKey or projRenameKey means
// that the dialog or the rename row is closed.
class SidebarCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::State st;
    core::Server s;
    s.ID = "s1";
    s.Name = "Сервер";
    s.GeneralPath = "/home/dev";
    // The last path equals GeneralPath, which VisibleProjects leaves out of its result.
    s.Projects = {"/srv/app", "/srv/web", "/home/dev"};
    st.Servers.push_back(s);
    core_ = core::Core::NewDetached(std::move(st));
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
    app_->hooks.mainWithDocument = [this](Ctx& c) { return serversPane(*app_, c); };
    app_->screen = std::string(kScreenServers);
    testing::StoreThread(*core_, "s1", "t1", {{"cwd", "/srv/app"}, {"name", "Первый"}, {"updatedAt", 10}});
    Frame();
  }
  void TearDown() override {
    // Tasks must end while both objects exist, and app_ goes before the core it was built on.
    waitSidebarTasks(*app_);
    app_.reset();
    core_.reset();
  }
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app_->RunFrame(Size{1400, 1000}, 1, std::move(pointer), std::move(keys));
  }
  bool Click(const void* tag) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag != tag) continue;
      const Point p{a.rect.x0 + 4, (a.rect.y0 + a.rect.y1) / 2};
      // Press and release in one frame make the click, and the next frame draws its effect. The
      // frame after the wait shows what background tasks changed. A true result only means that
      // the tag had an area, not that the click did anything.
      Frame({Press(p), Release(p)});
      Frame();
      waitSidebarTasks(*app_);
      Frame();
      return true;
    }
    return false;
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  SidebarState& side() { return sideOf(*app_); }
  static std::string Key(const char* path) { return core::ProjectKey("s1", path); }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

TEST_F(SidebarCardTest, TheRemovalDialogAsksAndHidesTheProject) {
  EXPECT_TRUE(Shows("Проекты · название на этом ПК, путь на сервере"));
  EXPECT_TRUE(Shows("/srv/web"));
  ASSERT_TRUE(Click(&app_->projRemoveBtns[Key("/srv/web")]));
  EXPECT_EQ(app_->projRemoveKey, Key("/srv/web"));
  EXPECT_TRUE(Shows("Убрать из проектов Nolt?"));
  EXPECT_EQ(app_->th.focusTag, &side().projRemoveCancel);
  // Nothing under the dialog takes a click.
  ASSERT_TRUE(Click(&side().projPencils["srv:" + Key("/srv/app")]));
  // Click returned true because the pencil's area is still recorded under the dialog, so the empty
  // key is what proves the click was blocked.
  EXPECT_EQ(app_->projRenameKey, "");
  // Escape closes it and gives the focus back to the remove button.
  Frame({}, {testing::EscapePress()});
  Frame();
  EXPECT_EQ(app_->projRemoveKey, "");
  EXPECT_FALSE(Shows("Убрать из проектов Nolt?"));
  EXPECT_EQ(app_->th.focusTag, &app_->projRemoveBtns[Key("/srv/web")]);
  // Removing the open dialogue's project clears the selection first.
  app_->selected = core::ThreadKey("s1", "t1");
  // Thread t1 has this project's path as its cwd, so it is the selected dialogue being removed.
  ASSERT_TRUE(Click(&app_->projRemoveBtns[Key("/srv/app")]));
  ASSERT_TRUE(Click(&side().projRemoveOK));
  EXPECT_EQ(app_->projRemoveKey, "");
  EXPECT_EQ(app_->selected, "");
  // Locked only after the last frame, since a frame that takes Mu on this thread would deadlock.
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->ProjectExcluded("s1", "/srv/app"));
  EXPECT_EQ(core_->VisibleProjects("s1"), std::vector<std::string>{"/srv/web"});
}

TEST_F(SidebarCardTest, TheRenameButtonOpensTheRowInTheCard) {
  ASSERT_TRUE(Click(&app_->projRemoveBtns[Key("/srv/web")]));
  ASSERT_TRUE(Click(&side().projRemoveCancel));
  EXPECT_EQ(app_->projRemoveKey, "");
  ASSERT_TRUE(Click(&side().projPencils["srv:" + Key("/srv/web")]));
  EXPECT_EQ(app_->projRenameKey, Key("/srv/web"));
  // A project without a name of its own starts with the last part of its path: /srv/web gives
  // "web".
  EXPECT_EQ(side().projRenameEd.Text(), "web");
  side().projRenameEd.SetText("Сайт");
  ASSERT_TRUE(Click(&side().projRenameOK));
  EXPECT_EQ(app_->projRenameKey, "");
  EXPECT_TRUE(Shows("Сайт"));
}

}  // namespace
}  // namespace nolt::ui
