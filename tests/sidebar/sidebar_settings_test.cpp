// What the sidebar keeps across a restart: its width after a drag of the
// handle, its collapsed state after a click of the tab, and the collapsed
// sections and groups.
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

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

using namespace std::chrono_literals;
using testing::Press;
using testing::Release;

class SidebarSettingsTest : public core::testing::DataDirTest {
 protected:
  void Start() {
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
  }
  void Stop() {
    waitSidebarTasks(*app_);
    core_->Shutdown();
    app_.reset();
    core_.reset();
  }
  void TearDown() override {
    if (core_) Stop();
    DataDirTest::TearDown();
  }
  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1000, 700}, 1, std::move(pointer), {}); }
  Point CentreOf(const void* tag) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) return {(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    }
    ADD_FAILURE() << "no area";
    return {};
  }
  template <class F>
  bool Until(F cond) {
    for (int i = 0; i < 5000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return cond();
  }
  core::Settings Saved() {
    std::shared_lock lock(core_->Mu);
    return core_->state.Settings;
  }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

TEST_F(SidebarSettingsTest, WidthCollapseAndGroupsSurviveARestart) {
  Start();
  EXPECT_EQ(app_->sidebarW, kMinSidebarWidth);  // a fresh state
  Frame();
  SidebarState& side = sideOf(*app_);
  // Drag the handle 120 px right, then release: the width is saved.
  const Point at = CentreOf(&side.sidebarDrag);
  Frame({Press(at)});
  PointerEvent move;
  move.kind = PointerEvent::kMove;
  move.pos = {at.x + 120, at.y};
  Frame({move});
  EXPECT_EQ(app_->sidebarW, kMinSidebarWidth + 120);
  Frame({Release(move.pos)});
  ASSERT_TRUE(Until([&] { return Saved().SidebarWidth == kMinSidebarWidth + 120; }));
  // Two groups collapsed, one of them opened again: only the other stays.
  toggleSidebarGroup(*app_, "home:recent");
  toggleSidebarGroup(*app_, "home:pinned");
  toggleSidebarGroup(*app_, "home:recent");
  ASSERT_TRUE(Until([&] { return Saved().CollapsedGroups == std::vector<std::string>{"home:pinned"}; }));
  // The tab hides the sidebar.
  Frame();
  auto tabName = [&] {
    const AccessNode* n = app_->Access().tree().Find(&sideOf(*app_).sidebarToggle);
    return n == nullptr ? std::string() : n->sem.name;
  };
  EXPECT_EQ(tabName(), "Свернуть диалоги");
  const Point tab = CentreOf(&side.sidebarToggle);
  Frame({Press(tab), Release(tab)});
  Frame();
  EXPECT_TRUE(app_->sidebarCollapsed);
  EXPECT_EQ(tabName(), "Показать диалоги");
  ASSERT_TRUE(Until([&] { return Saved().SidebarCollapsed; }));
  Stop();

  Start();
  EXPECT_EQ(app_->sidebarW, kMinSidebarWidth + 120);
  EXPECT_TRUE(app_->sidebarCollapsed);
  EXPECT_EQ(app_->collapsed, (std::set<std::string>{"home:pinned"}));
  // Showing it again keeps the width.
  Frame();
  const Point tab2 = CentreOf(&sideOf(*app_).sidebarToggle);
  Frame({Press(tab2), Release(tab2)});
  Frame();
  EXPECT_FALSE(app_->sidebarCollapsed);
  EXPECT_EQ(app_->sidebarW, kMinSidebarWidth + 120);
}

}  // namespace
}  // namespace nolt::ui
