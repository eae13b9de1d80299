// The dialogue and project menus under their rows and the project rename
// row, driven through headless frames over a detached core.
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::Press;
using testing::Release;

// Clicks through the sidebar's project and dialogue menus and reads the outcome from the shown
// texts, the App fields and the core's state. SetUp stores one dialogue in /srv/app and one in the
// general folder /home/dev, then runs a frame so that there are areas to click. Click finds an
// area by the address of its tag, and OpenProjectMenu and Rename are built on it. Background tasks
// are waited for before a result is read. Steps within a test share one core, so a name stored by
// one step is what the next one starts from.
class SidebarMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::State st;
    core::Server s;
    s.ID = "s1";
    s.Name = "Сервер";
    s.GeneralPath = "/home/dev";
    s.Projects = {"/srv/app"};
    st.Servers.push_back(s);
    core_ = core::Core::NewDetached(std::move(st));
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
    testing::StoreThread(*core_, "s1", "t1", {{"cwd", "/srv/app"}, {"name", "Первый"}, {"updatedAt", 10}});
    testing::StoreThread(*core_, "s1", "t2", {{"cwd", "/home/dev"}, {"name", "Второй"}, {"updatedAt", 5}});
    Frame();
  }
  void TearDown() override {
    // Tasks may still use the app and the core, so they end first; the app was made over the core
    // and goes before it.
    waitSidebarTasks(*app_);
    app_.reset();
    core_.reset();
  }
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app_->RunFrame(Size{1000, 900}, 1, std::move(pointer), std::move(keys));
  }
  void Click(const void* tag, Button b = Button::kPrimary) {
    Point p{};
    bool found = false;
    // The areas are those of the last frame. The loop runs to the end, so when several areas carry
    // the tag the last one is clicked.
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) {
        // The point lies 4 units in from the left edge at half height: an area from (10, 20) to
        // (200, 50) is clicked at (14, 35).
        p = {a.rect.x0 + 4, (a.rect.y0 + a.rect.y1) / 2};
        found = true;
      }
    }
    ASSERT_TRUE(found) << "no area for the tag";
    // Press and release come in one frame; the next frame lays out what the click changed, so a
    // menu it opened has areas for the following Click.
    Frame({Press(p, b), Release(p, b)});
    Frame();
    waitSidebarTasks(*app_);
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  SidebarState& side() { return sideOf(*app_); }
  // An empty result means that no custom name is stored for the folder on s1.
  std::string Name(const std::string& path) {
    std::shared_lock lock(core_->Mu);
    auto it = core_->state.Names.find(core::ProjectKey("s1", path));
    return it == core_->state.Names.end() ? "" : it->second;
  }
  void OpenProjectMenu(const std::string& path) {
    Click(&side().projMenuTags[core::ProjectKey("s1", path)], Button::kSecondary);
    ASSERT_EQ(app_->projMenuKey, core::ProjectKey("s1", path));
  }
  // Opens the rename row of /srv/app from its menu and types text over the name.
  void Rename(const std::string& text, std::vector<KeyEvent> keys) {
    OpenProjectMenu("/srv/app");
    Click(&side().projRename);
    ASSERT_EQ(app_->projRenameKey, core::ProjectKey("s1", "/srv/app"));
    // The text is put straight into the editor, and the keys come with the next frame, so Enter
    // finds it in place. With no keys the row stays open.
    side().projRenameEd.SetText(text);
    Frame({}, std::move(keys));
    Frame();
    waitSidebarTasks(*app_);
  }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

TEST_F(SidebarMenusTest, TheGeneralProjectOffersANewTaskOnly) {
  OpenProjectMenu("/home/dev");
  EXPECT_TRUE(Shows("Новая задача здесь"));
  EXPECT_TRUE(Shows("Закрыть"));
  EXPECT_FALSE(Shows("Переименовать"));
  EXPECT_FALSE(Shows("Вернуть имя каталога"));
  Click(&side().projNewTask);
  EXPECT_TRUE(app_->newTaskOpen);
  EXPECT_EQ(app_->newTaskSrv, "s1");
  EXPECT_EQ(app_->projMenuKey, "");
  // The general project leaves the folder empty, where the menu of /srv/app fills in its path.
  EXPECT_EQ(newTaskState(*app_).path.Text(), "");
}

TEST_F(SidebarMenusTest, NewTaskHereFillsTheFolderAndResetsAnotherServersModel) {
  struct Case {
    const char* name;
    std::string server_before;
    bool model_kept;
  };
  const Case cases[] = {
      {"the same server keeps the choice", "s1", true},
      {"another server's choice is reset", "s9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTaskState& nt = newTaskState(*app_);
    // Each field is first given a value that the click must replace or keep, so a handler that
    // leaves one alone does not pass by luck.
    app_->newTaskOpen = false;
    app_->newTaskSrv = c.server_before;
    app_->newTaskErr = "прежняя ошибка";
    nt.runtime = std::string(kClaudeRuntimeName);
    nt.model = "claude-opus";
    nt.effort = "high";
    nt.modelOverridden = true;
    nt.defaultLoadServer = "s1";
    nt.path.SetText("/elsewhere");
    OpenProjectMenu("/srv/app");
    Click(&side().projNewTask);
    EXPECT_TRUE(app_->newTaskOpen);
    EXPECT_EQ(app_->newTaskErr, "");
    EXPECT_EQ(app_->newTaskSrv, "s1");
    EXPECT_EQ(app_->projMenuKey, "");
    EXPECT_EQ(nt.path.Text(), "/srv/app");
    EXPECT_EQ(nt.defaultLoadServer, "");
    EXPECT_EQ(nt.model, c.model_kept ? "claude-opus" : "");
    EXPECT_EQ(nt.effort, c.model_kept ? "high" : "");
    EXPECT_EQ(nt.runtime, c.model_kept ? kClaudeRuntimeName : kCodexRuntime);
    EXPECT_EQ(nt.modelOverridden, c.model_kept);
  }
}

TEST_F(SidebarMenusTest, RenamingAProject) {
  const KeyEvent enter{Key::kReturn, true, 0};
  const KeyEvent ctrl_enter{Key::kReturn, true, kModCtrl};
  struct Case {
    const char* name;
    std::string text;
    std::vector<KeyEvent> keys;
    std::string want;  // the stored name; empty for none
  };
  // The cases share one project: "app" comes while "Сайт" is stored, so the folder's own name has
  // to remove a custom name, not just store none.
  const std::string long81(81, 'x');
  const std::vector<Case> cases = {
      {"Enter saves", "  Приложение ", {enter}, "Приложение"},
      {"Ctrl with Enter saves", "Сайт", {ctrl_enter}, "Сайт"},
      {"the folder's own name", "app", {enter}, ""},
      {"white space only", "   ", {enter}, ""},
      {"81 characters keep 80", long81, {enter}, std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rename(c.text, c.keys);
    EXPECT_EQ(app_->projRenameKey, "");
    EXPECT_EQ(Name("/srv/app"), c.want);
  }
  // The cancel button keeps the name.
  Rename("Другое", {});
  // No key was sent, so "Другое" was only typed; the 80 characters of the last case are still the
  // stored name.
  Click(&side().projRenameX);
  EXPECT_EQ(app_->projRenameKey, "");
  EXPECT_EQ(Name("/srv/app"), std::string(80, 'x'));
  // A custom name offers its reset; without one the item is gone.
  OpenProjectMenu("/srv/app");
  EXPECT_TRUE(Shows("Вернуть имя каталога"));
  Click(&side().projReset);
  EXPECT_EQ(Name("/srv/app"), "");
  OpenProjectMenu("/srv/app");
  // The path shows that the menu is open, so the missing reset item below is not the mark of a
  // closed menu.
  EXPECT_TRUE(Shows("/srv/app"));
  EXPECT_FALSE(Shows("Вернуть имя каталога"));
}

TEST_F(SidebarMenusTest, TheDialogueMenuPinsRenamesAndArchives) {
  const std::string key = core::ThreadKey("s1", "t1");
  Click(&side().threadMenuTags[key], Button::kSecondary);
  ASSERT_EQ(app_->threadMenuKey, key);
  EXPECT_TRUE(Shows("Закрепить вверху"));
  Click(&side().threadPin);
  EXPECT_EQ(app_->threadMenuKey, "");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Pinned, std::vector<std::string>{key});
  }
  Click(&side().threadMenuTags[key], Button::kSecondary);
  EXPECT_TRUE(Shows("Открепить"));
  // Renaming from the recent section opens the row there.
  Click(&side().threadMenuTags["recent:" + key], Button::kSecondary);
  // A dialogue's row in the recent section has a tag of its own, "recent:" before the key, and the
  // menu remembers which of the two rows opened it.
  ASSERT_TRUE(side().threadMenuRecent);
  Click(&side().threadRename);
  EXPECT_EQ(app_->renameKey, key);
  EXPECT_TRUE(side().renameRecent);
  app_->renameKey.clear();
  Frame();
  // Archiving while offline reports the missing connection.
  Click(&side().threadMenuTags[key], Button::kSecondary);
  Click(&side().threadArchive);
  EXPECT_EQ(app_->threadMenuKey, "");
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->sendErr, "нет соединения с сервером");
}

}  // namespace
}  // namespace nolt::ui
