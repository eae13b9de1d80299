// The sidebar drawn in headless frames over a detached core: its controls,
// rows and menus react to clicks as the previous frame drew them, and the
// list keeps its first visible entry when dialogues are added above it.
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/claude/claude_runtime.h"
#include "core/core.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::Press;
using testing::Release;

class SidebarFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::State st;
    for (const char* id : {"s1", "s2"}) {
      core::Server s;
      s.ID = id;
      s.Name = std::string("Сервер ") + id;
      st.Servers.push_back(s);
    }
    core_ = core::Core::NewDetached(std::move(st));
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
  }
  void TearDown() override {
    waitSidebarTasks(*app_);
    core_->waitSaves();
    app_.reset();
    core_.reset();
  }
  void Add(const std::string& server, const std::string& id, Json data) {
    testing::StoreThread(*core_, server, id, std::move(data));
  }
  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1000, 700}, 1, std::move(pointer), {}); }
  bool Has(const void* tag) const {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) return true;
    }
    return false;
  }
  Point At(const void* tag) const {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) return {a.rect.x0 + 4, (a.rect.y0 + a.rect.y1) / 2};
    }
    ADD_FAILURE() << "no area for the tag";
    return {};
  }
  // A click on what the last frame drew, then a frame that shows its effect.
  void Click(const void* tag, Button b = Button::kPrimary) {
    const Point p = At(tag);
    Frame({Press(p, b), Release(p, b)});
    Frame();
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  SidebarState& side() { return sideOf(*app_); }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

TEST_F(SidebarFrameTest, ServerFilterMenuAndNewChat) {
  Frame();
  EXPECT_TRUE(Shows("Все сервера · 0 из 2"));
  Click(&side().filterBtn);
  EXPECT_TRUE(app_->filterOpen);
  Click(&side().filterItems[2]);
  EXPECT_EQ(app_->serverFilter, "s2");
  EXPECT_FALSE(app_->filterOpen);
  EXPECT_TRUE(Shows("Сервер s2 · 0 из 2"));  // the counts cover all servers
  ASSERT_TRUE(Has(&side().newTaskBtn));
  // With the filter set and no server chosen, the new-chat button takes the filtered one.
  Click(&side().newTaskBtn);
  EXPECT_TRUE(app_->newTaskOpen);
  EXPECT_EQ(app_->newTaskSrv, "s2");
  Click(&side().newTaskBtn);
  EXPECT_FALSE(app_->newTaskOpen);
  Click(&side().filterBtn);
  Click(&side().filterItems[0]);
  EXPECT_EQ(app_->serverFilter, "");
  // Navigation rows close the new-task pane and switch the screen.
  Click(&side().newTaskBtn);
  Click(&side().settingsBtn);
  EXPECT_FALSE(app_->newTaskOpen);
  EXPECT_EQ(app_->screen, kScreenSettings);
  Click(&side().respondBtn);
  EXPECT_EQ(app_->screen, kScreenRespond);
  Click(&side().serversBtn);
  EXPECT_EQ(app_->screen, kScreenServers);
}

TEST_F(SidebarFrameTest, SearchOpensAndClears) {
  Frame();
  Click(&side().searchBtn);
  EXPECT_TRUE(side().searchOpen);
  EXPECT_TRUE(Has(&side().searchClear));
  side().search.SetText("что-то");
  Frame();
  Click(&side().searchClear);
  EXPECT_FALSE(side().searchOpen);
  EXPECT_EQ(side().search.Text(), "");
  EXPECT_FALSE(Has(&side().searchClear));
  EXPECT_EQ(app_->th.focusTag, &side().searchBtn);
}

TEST_F(SidebarFrameTest, DialogueRowsOpenAndCarryTheirMenu) {
  Add("s1", "t1", {{"cwd", "/srv/app"}, {"name", "Первый"}, {"updatedAt", 10}});
  Frame();
  const std::string key = core::ThreadKey("s1", "t1");
  Click(&side().threadBtns[key]);
  EXPECT_EQ(app_->selected, key);
  EXPECT_EQ(app_->screen, kScreenChats);
  // A right click opens its menu under the project row; again on the same row closes it.
  app_->projMenuKey = core::ProjectKey("s1", "/srv/app");
  Click(&side().threadMenuTags[key], Button::kSecondary);
  EXPECT_EQ(app_->threadMenuKey, key);
  EXPECT_FALSE(side().threadMenuRecent);
  EXPECT_EQ(app_->projMenuKey, "");  // a dialogue menu closes the project menu
  // The same dialogue's row in the recent section moves the menu there.
  Click(&side().threadMenuTags["recent:" + key], Button::kSecondary);
  EXPECT_EQ(app_->threadMenuKey, key);
  EXPECT_TRUE(side().threadMenuRecent);
  Click(&side().threadMenuTags["recent:" + key], Button::kSecondary);
  EXPECT_EQ(app_->threadMenuKey, "");
  // A right click on a project row opens its menu and closes its rename row.
  const std::string project = core::ProjectKey("s1", "/srv/app");
  app_->projRenameKey = project;
  Frame();
  Click(&side().projMenuTags[project], Button::kSecondary);
  EXPECT_EQ(app_->projMenuKey, project);
  EXPECT_EQ(app_->projRenameKey, "");
  // A click on the project row folds its group.
  Click(&side().projectBtns[project]);
  EXPECT_TRUE(app_->collapsed.contains(project));
  EXPECT_FALSE(Has(&side().threadBtns[key]));
}

TEST_F(SidebarFrameTest, StatusChipsAndTheRequestBadge) {
  Add("s1", "t1", {{"cwd", "/a"}, {"updatedAt", 10}, {"status", {{"type", "active"}}}});
  Add("s1", "t2", {{"cwd", "/a"}, {"updatedAt", 9}});
  {
    std::unique_lock lock(core_->Mu);
    testing::StoreRequestsLocked(*core_, "s1", "t2", 2);
  }
  {
    std::unique_lock lock(core_->Mu);
    core_->hosts["s1"] = std::make_shared<core::Host>();
    auto g = std::make_shared<core::GUISession>();
    g->ServerID = "s1";
    g->Session = {.ID = "g1", .ThreadID = "t1", .Revision = 1, .State = "pending",
                  .ExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(
                                   app_->clock().Now().time_since_epoch()).count() + 600};
    core_->GUISessions[g->Key()] = g;
  }
  Frame();
  EXPECT_TRUE(Shows("3"));  // two requests and one desktop-control session
  Click(&side().statusChips[1]);
  EXPECT_EQ(side().statusFilter, "working");
  EXPECT_TRUE(Has(&side().threadBtns[core::ThreadKey("s1", "t1")]));
  EXPECT_FALSE(Has(&side().threadBtns[core::ThreadKey("s1", "t2")]));
  Click(&side().statusChips[1]);
  EXPECT_EQ(side().statusFilter, "working");
  Click(&side().statusChips[2]);
  // t1's desktop-control request counts on the badge, so t1 waits as well.
  EXPECT_TRUE(Has(&side().threadBtns[core::ThreadKey("s1", "t1")]));
  EXPECT_TRUE(Has(&side().threadBtns[core::ThreadKey("s1", "t2")]));
  Click(&side().statusChips[0]);
  EXPECT_EQ(side().statusFilter, "");
}

// Every kind of waiting request counts once on the badge, in the window
// title and in the queue's header, and the "Нужен ответ" chip lists every
// dialogue that one of them belongs to.
TEST(SidebarRequestCount, TheBadgeTheTitleAndTheQueueAgree) {
  core::State st;
  core::Server s;
  s.ID = "s1";
  s.Name = "Стенд";
  st.Servers.push_back(s);
  st.ClaudeSessions[core::ClaudeKey("s1", "c1")] =
      Json{{"serverId", "s1"}, {"id", "c1"}, {"cwd", "/a"}, {"title", "Сессия"}};
  auto core = core::Core::NewDetached(std::move(st));
  auto app = App::New(*core, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
  WireSidebar(*app);
  WireConversation(*app);
  const auto frame = [&](std::vector<PointerEvent> pointer = {}) {
    app->RunFrame(Size{1000, 700}, 1, std::move(pointer), {});
  };
  for (const char* id : {"t1", "t2", "t3", "t4"}) {
    testing::StoreThread(*core, "s1", id, {{"cwd", "/a"}, {"updatedAt", 10}});
  }
  {
    std::unique_lock lock(core->Mu);
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(app->clock().Now().time_since_epoch()).count();
    core->hosts["s1"] = std::make_shared<core::Host>();
    auto g = std::make_shared<core::GUISession>();
    g->ServerID = "s1";
    g->Session = {.ID = "g1", .ThreadID = "t1", .Revision = 1, .State = "pending", .ExpiresAt = now + 600};
    core->GUISessions[g->Key()] = g;
    testing::StoreRequestsLocked(*core, "s1", "t2", 2);
    testing::StoreApprovalLocked(*core, "s1", "t3", "ap-1", now + 600);
    auto rt = std::make_shared<core::ClaudeRuntime>();
    core::ClaudeSession c;
    c.ID = "c1";
    c.Cwd = "/a";
    c.Pending.push_back(core::ClaudeRequest{.RequestID = "q1", .Kind = "tool", .Tool = "Bash"});
    rt->Sessions.push_back(c);
    core->Claude["s1"] = rt;
  }
  frame();
  frame();
  SidebarState& side = sideOf(*app);
  const AccessNode* respond = app->Access().tree().Find(&side.respondBtn);
  ASSERT_NE(respond, nullptr);
  EXPECT_EQ(respond->sem.name, "Нужен ответ 5");

  for (const Area& a : app->FrameInput().areas()) {
    if (a.tag != &side.statusChips[2]) continue;
    const Point at{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    frame({testing::Press(at), testing::Release(at)});
    break;
  }
  frame();
  ASSERT_EQ(side.statusFilter, "pending");
  const auto listed = [&](const std::string& key) {
    for (const Area& a : app->FrameInput().areas()) {
      if (a.tag == &side.threadBtns[key]) return true;
    }
    return false;
  };
  for (const std::string& key : {core::ThreadKey("s1", "t1"), core::ThreadKey("s1", "t2"), core::ThreadKey("s1", "t3"),
                                 core::ClaudeKey("s1", "c1")}) {
    EXPECT_TRUE(listed(key)) << key;
  }
  EXPECT_FALSE(listed(core::ThreadKey("s1", "t4")));

  app->screen = "respond";
  frame();
  EXPECT_TRUE(testing::Shows(*app, "Нужен ответ · 5"));
  std::shared_lock lock(core->Mu);
  EXPECT_EQ(app->windowTitle(), "Nolt — Нужен ответ (5)");
}

// A menu opened on the lowest row of a full list scrolls into view above the
// bottom bar; a wheel turn afterwards is not undone.
TEST_F(SidebarFrameTest, AMenuOnTheLowestRowScrollsIntoView) {
  for (int i = 0; i < 40; ++i) Add("s1", "t" + std::to_string(i), {{"cwd", "/a"}, {"updatedAt", 100 - i}});
  Frame();
  const auto rect = [&](const void* tag) -> std::optional<Rect> {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) return a.rect;
    }
    return std::nullopt;
  };
  const std::optional<Rect> bar = rect(&side().serversBtn);
  ASSERT_TRUE(bar);
  // The lowest dialogue row that the list shows whole.
  std::string lowest;
  float lowest_y = 0;
  for (auto& [key, tag] : side().threadMenuTags) {
    const std::optional<Rect> r = rect(&tag);
    if (r && r->y1 < bar->y0 - 20 && r->y1 > lowest_y && !key.starts_with("recent:")) {
      lowest = key;
      lowest_y = r->y1;
    }
  }
  ASSERT_FALSE(lowest.empty());
  const float wanted_y = lowest_y;
  Click(&side().threadMenuTags[lowest], Button::kSecondary);
  ASSERT_EQ(app_->threadMenuKey, lowest);
  const std::optional<Rect> close = rect(&side().threadMenuClose);
  ASSERT_TRUE(close) << "the menu's last item is drawn";
  EXPECT_LE(close->y1, bar->y0);
  const std::optional<Rect> row = rect(&side().threadMenuTags[lowest]);
  ASSERT_TRUE(row);
  EXPECT_LT(row->y1, wanted_y);  // the list moved up
  // The user may scroll away from the open menu.
  const size_t first = side().sidebarList.first;
  PointerEvent wheel;
  wheel.kind = PointerEvent::kScroll;
  wheel.pos = {row->x0 + 4, row->y0 + 2};
  wheel.scroll_y = 3;
  Frame({wheel});
  Frame();
  EXPECT_LT(side().sidebarList.first, first);
}

TEST_F(SidebarFrameTest, TheTopEntryStaysWhenDialoguesArriveAbove) {
  for (int i = 0; i < 60; ++i) Add("s1", "t" + std::to_string(i), {{"cwd", "/a"}, {"updatedAt", 1000 - i}});
  Frame();
  // Scroll well into the project group.
  PointerEvent wheel;
  wheel.kind = PointerEvent::kScroll;
  wheel.pos = At(&side().projectsSectionBtn);
  wheel.scroll_y = -20;  // towards the user: down the list
  Frame({wheel});
  Frame();
  const std::string anchor = side().sidebarAnchorKey;
  ASSERT_TRUE(anchor.starts_with("thread:")) << anchor;
  const size_t first = side().sidebarList.first;
  // New dialogues rank first in their group, above the visible entry.
  Add("s1", "new1", {{"cwd", "/a"}, {"updatedAt", 5}});
  Add("s1", "new2", {{"cwd", "/a"}, {"updatedAt", 6}});
  Frame();
  EXPECT_EQ(side().sidebarAnchorKey, anchor);
  EXPECT_EQ(side().sidebarList.first, first + 2);
}

TEST_F(SidebarFrameTest, TheListModelIsMadeAgainOnlyWhenTheModelOrAnInputChanged) {
  Add("s1", "a", {{"name", "Первый"}, {"cwd", "/a"}, {"updatedAt", 20}});
  Add("s2", "b", {{"name", "Второй"}, {"cwd", "/b"}, {"updatedAt", 10}});
  Frame();
  waitSidebarTasks(*app_);  // the new project keys are stored: a change
  Frame();
  ASSERT_TRUE(side().listCache);
  const uint64_t builds = side().listCache->builds;
  Frame();
  Frame();
  EXPECT_EQ(side().listCache->builds, builds) << "nothing changed: the model is kept";
  EXPECT_TRUE(Shows("Первый"));

  // A change the core notes (a rename, as an event makes it) shows at the next frame.
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads.at(core::ThreadKey("s1", "a")).Data.Set("name", "Переименован");
    core_->changed(false);
  }
  Frame();
  EXPECT_EQ(side().listCache->builds, builds + 1);
  EXPECT_TRUE(Shows("Переименован"));
  EXPECT_FALSE(Shows("Первый"));

  // Each input of the list makes it again: the server filter, a collapsed
  // group, the search text.
  app_->serverFilter = "s2";
  Frame();
  EXPECT_FALSE(Shows("Переименован"));
  EXPECT_TRUE(Shows("Второй"));
  app_->serverFilter.clear();
  app_->collapsed.insert(core::ProjectKey("s1", "/a"));
  Frame();
  EXPECT_TRUE(Shows("Второй"));
  int shown = 0;
  for (const sidebarListEntry& e : side().listCache->entries) shown += e.kind == "thread";
  EXPECT_EQ(shown, 1) << "the collapsed group lists no dialogue";
  app_->collapsed.clear();
  Click(&side().searchBtn);
  side().search.SetText("втор");
  Frame();
  shown = 0;
  for (const sidebarListEntry& e : side().listCache->entries) shown += e.kind == "thread";
  EXPECT_EQ(shown, 1) << "the search keeps the matching dialogue only";
}

TEST_F(SidebarFrameTest, ProjectRowsRecordWhereTheyAreForDragging) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[0].Projects = {"/a", "/b", "/c"};
  }
  Frame();
  Frame();
  const std::vector<std::string> keys = {core::ProjectKey("s1", "/a"), core::ProjectKey("s1", "/b"),
                                         core::ProjectKey("s1", "/c")};
  EXPECT_EQ(side().projShown, keys);
  ASSERT_EQ(side().projY.size(), 3u);
  EXPECT_LT(side().projY[keys[0]], side().projY[keys[1]]);
  EXPECT_LT(side().projY[keys[1]], side().projY[keys[2]]);
  Click(&side().projectsSectionBtn);
  EXPECT_TRUE(side().projShown.empty());
  EXPECT_TRUE(side().projY.empty());
  EXPECT_TRUE(Shows("Проекты"));
}

TEST_F(SidebarFrameTest, ServerFilterMenuIsAPopoverPanel) {
  Frame();
  Click(&side().filterBtn);
  ASSERT_TRUE(app_->filterOpen);
  // The kit's popover surface (border, shadow, a body that stops presses)
  // holds every item.
  std::optional<Rect> panel;
  for (const Area& a : app_->FrameInput().areas()) {
    if (a.tag == &side().filterPanel.block) panel = a.rect;
  }
  ASSERT_TRUE(panel);
  for (size_t i = 0; i < 3; ++i) {
    const Point p = At(&side().filterItems[i]);
    EXPECT_TRUE(panel->Contains(p)) << i;
  }
}

}  // namespace
}  // namespace nolt::ui
