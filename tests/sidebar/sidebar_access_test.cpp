// The sidebar as assistive technology sees it, in headless frames over a
// detached core: the search button's name, description and selected state,
// the section headers' expanded state, the Tab order with Enter, a click
// asked for by node id, and an idle window whose tree does not change.
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "ui/kit/kit_tip_area.h"

#include "core/core.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

class SidebarAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::State st;
    core::Server s;
    s.ID = "s1";
    s.Name = "Стенд";
    st.Servers.push_back(s);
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
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app_->RunFrame(Size{1000, 700}, 1, std::move(pointer), std::move(keys));
  }

  // n dialogues of s1, each in a project of its own, newest first; their keys in that order.
  std::vector<std::string> StoreDialogues(int n) {
    std::vector<std::string> keys;
    for (int i = 1; i <= n; ++i) {
      const std::string id = "t" + std::to_string(i);
      testing::StoreThread(*core_, "s1", id,
                           {{"cwd", "/srv/p" + std::to_string(i)}, {"name", "Диалог " + std::to_string(i)},
                            {"updatedAt", 1000 - i}});
      core::Thread t;
      t.ServerID = "s1";
      t.Data = Json{{"id", id}};
      keys.push_back(t.Key());
    }
    return keys;
  }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};


// The search button of the sidebar as assistive technology sees it; Tab
// moves the focus along the controls, Enter clicks the focused one, a
// click asked for by id reaches the control, and an idle window's tree does
// not change from frame to frame.
TEST_F(SidebarAccessTest, SearchButtonFocusAndActions) {
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  const AccessNode* search = acc.tree().Find(&side.searchBtn);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->sem.role, Role::kButton);
  EXPECT_EQ(search->sem.name, "Поиск");
  EXPECT_EQ(search->sem.description, "Открыть поиск чата или проекта");
  EXPECT_FALSE(search->sem.states & kStateSelected);

  const uint64_t idle = acc.revision();
  Frame();
  Frame();
  EXPECT_EQ(acc.revision(), idle);

  // Tab walks the focusable nodes in tree order, Shift+Tab walks back.
  std::vector<const void*> order;
  for (const AccessNode& n : acc.tree().nodes) {
    if (n.focusable) order.push_back(n.tag);
  }
  ASSERT_GE(order.size(), 3u);
  Frame({}, {KeyEvent{Key::kTab, true, 0}});
  EXPECT_EQ(acc.focus(), order[0]);
  Frame({}, {KeyEvent{Key::kTab, true, 0}});
  EXPECT_EQ(acc.focus(), order[1]);
  Frame();
  const AccessNode* focused = acc.tree().Find(order[1]);
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(focused->sem.states & kStateFocused);
  EXPECT_EQ(app_->th.focusTag, order[1]);  // the focus ring's target
  Frame({}, {KeyEvent{Key::kTab, true, kModShift}});
  EXPECT_EQ(acc.focus(), order[0]);

  // Tab up to the search button, Enter opens the search: the button is then selected.
  for (int i = 0; i < int(order.size()) && acc.focus() != &side.searchBtn; ++i) {
    Frame({}, {KeyEvent{Key::kTab, true, 0}});
  }
  ASSERT_EQ(acc.focus(), &side.searchBtn);
  Frame({}, {KeyEvent{Key::kReturn, true, 0}});
  Frame();
  EXPECT_TRUE(side.searchOpen);
  search = acc.tree().Find(&side.searchBtn);
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->sem.states & kStateSelected);

  // "Do action" by node id clicks the servers button on the next frame.
  const uint32_t servers = acc.IdOf(&side.serversBtn);
  ASSERT_NE(servers, 0u);
  acc.RequestAction(servers);
  Frame();
  Frame();
  EXPECT_EQ(app_->screen, Screen(kScreenServers));
}

// Tab walks a list longer than the window through every row: the rows next
// to the visible ones are reachable, and the row that takes the focus is
// scrolled into view; Enter then opens the dialogue of the last row.
TEST_F(SidebarAccessTest, TabReachesEveryRowOfALongList) {
  constexpr int kDialogues = 40;
  const std::string last = StoreDialogues(kDialogues).back();
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  const auto onScreen = [&](const void* tag) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag && a.rect.y0 >= 0 && a.rect.y1 <= 700) return true;
    }
    return false;
  };
  ASSERT_FALSE(onScreen(&side.threadBtns[last]));
  std::set<const void*> rows;
  for (int i = 0; i < 400 && acc.focus() != &side.threadBtns[last]; ++i) {
    Frame({}, {KeyEvent{Key::kTab, true, 0}});
    for (auto& [key, btn] : side.threadBtns) {
      if (acc.focus() == &btn) rows.insert(&btn);
    }
  }
  ASSERT_EQ(acc.focus(), &side.threadBtns[last]);
  EXPECT_EQ(rows.size(), size_t(kDialogues));
  Frame();
  EXPECT_TRUE(onScreen(&side.threadBtns[last]));
  Frame({}, {KeyEvent{Key::kReturn, true, 0}});
  Frame();
  EXPECT_EQ(app_->selected, last);
}

// A row tells whether what it owns is open: a project row its group of
// dialogues, a dialogue row its menu.
TEST_F(SidebarAccessTest, RowsTellWhetherTheirGroupOrMenuIsOpen) {
  const std::string dialogue = StoreDialogues(1).front();
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  const std::string project = core::ProjectKey("s1", "/srv/p1");
  const auto states = [&](const void* tag) {
    const AccessNode* n = acc.tree().Find(tag);
    return n != nullptr ? n->sem.states & (kStateExpanded | kStateCollapsed) : -1;
  };
  EXPECT_EQ(states(&side.projectBtns[project]), kStateExpanded);
  EXPECT_EQ(states(&side.threadBtns[dialogue]), kStateCollapsed);

  app_->threadMenuKey = dialogue;
  side.threadMenuRecent = false;
  Frame();
  Frame();
  EXPECT_EQ(states(&side.threadBtns[dialogue]), kStateExpanded);
  const AccessNode* pin = acc.tree().Find(&side.threadPin);
  ASSERT_NE(pin, nullptr);
  ASSERT_GE(pin->parent, 0);
  EXPECT_EQ(acc.tree().nodes[size_t(pin->parent)].sem.role, Role::kMenu);

  acc.RequestAction(acc.IdOf(&side.projectBtns[project]));
  Frame();
  Frame();
  EXPECT_EQ(states(&side.projectBtns[project]), kStateCollapsed);
  EXPECT_EQ(acc.tree().Find(&side.threadBtns[dialogue]), nullptr);  // its dialogues hidden
}

// A project row and a dialogue row that hold the keyboard focus draw a ring
// (one paint more than the same frame with nothing focused).
TEST_F(SidebarAccessTest, FocusedRowsShowTheirRing) {
  const std::string dialogue = StoreDialogues(3).front();
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  const auto paints = [&] {
    size_t n = 0;
    for (const Op& op : app_->FrameOps().ops()) n += op.kind == OpKind::kPaint;
    return n;
  };
  const size_t none = paints();
  const std::string project = core::ProjectKey("s1", "/srv/p1");
  ASSERT_TRUE(side.projectBtns.contains(project));
  for (const Clickable* row : {&side.projectBtns[project], &side.threadBtns[dialogue]}) {
    for (int i = 0; i < 100 && acc.focus() != row; ++i) Frame({}, {KeyEvent{Key::kTab, true, 0}});
    ASSERT_EQ(acc.focus(), row);
    Frame();
    EXPECT_EQ(paints(), none + 1);
  }
}

// Down and Up move the focus along the rows of the list, scrolling as they
// go; they stop at its ends rather than wrap.
TEST_F(SidebarAccessTest, ArrowsMoveAlongTheRows) {
  constexpr int kDialogues = 40;
  const std::vector<std::string> keys = StoreDialogues(kDialogues);
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  for (int i = 0; i < 100 && acc.focus() != &side.threadBtns[keys[0]]; ++i) Frame({}, {KeyEvent{Key::kTab, true, 0}});
  ASSERT_EQ(acc.focus(), &side.threadBtns[keys[0]]);
  // Each dialogue sits under its own project row: two steps per dialogue.
  for (int i = 1; i < kDialogues && acc.focus() != &side.threadBtns[keys.back()]; ++i) {
    Frame({}, {KeyEvent{Key::kDown, true, 0}});
    Frame({}, {KeyEvent{Key::kDown, true, 0}});
  }
  ASSERT_EQ(acc.focus(), &side.threadBtns[keys.back()]);
  Frame({}, {KeyEvent{Key::kUp, true, 0}});
  Frame({}, {KeyEvent{Key::kUp, true, 0}});
  EXPECT_EQ(acc.focus(), &side.threadBtns[keys[kDialogues - 2]]);
  for (int i = 0; i < 5; ++i) Frame({}, {KeyEvent{Key::kDown, true, 0}});
  EXPECT_NE(acc.focus(), &side.threadBtns[keys[0]]);  // no wrap to the top
}

// A section header is a button described by what its click does, with its
// expanded or collapsed state; "do action" on it folds and unfolds it.
TEST_F(SidebarAccessTest, SectionHeaderReportsItsState) {
  testing::StoreThread(*core_, "s1", "t1", {{"cwd", "/srv/app"}, {"name", "Первый"}, {"updatedAt", 10}});
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  const AccessNode* header = acc.tree().Find(&side.projectsSectionBtn);
  ASSERT_NE(header, nullptr);
  const std::string title = header->sem.name;
  ASSERT_FALSE(title.empty());
  EXPECT_EQ(header->sem.role, Role::kButton);
  EXPECT_EQ(header->sem.description, "Свернуть «" + title + "»");
  EXPECT_EQ(header->sem.states & (kStateExpanded | kStateCollapsed), kStateExpanded);

  acc.RequestAction(acc.IdOf(&side.projectsSectionBtn));
  Frame();
  Frame();
  header = acc.tree().Find(&side.projectsSectionBtn);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->sem.description, "Развернуть «" + title + "»");
  EXPECT_EQ(header->sem.states & (kStateExpanded | kStateCollapsed), kStateCollapsed);
}

// The server filter pill reports whether its menu is open; the menu's rows
// are named by their text, the chosen one selected.
TEST_F(SidebarAccessTest, FilterPillAndItsRows) {
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  SidebarState& side = sideOf(*app_);
  const uint16_t fold = kStateExpanded | kStateCollapsed;
  const AccessNode* pill = acc.tree().Find(&side.filterBtn);
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->sem.states & fold, kStateCollapsed);
  acc.RequestAction(acc.IdOf(&side.filterBtn));
  Frame();
  Frame();
  ASSERT_TRUE(app_->filterOpen);
  pill = acc.tree().Find(&side.filterBtn);
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->sem.states & fold, kStateExpanded);
  ASSERT_GE(side.filterItems.size(), 2u);
  const struct {
    const void* tag;
    const char* name;
    bool selected;
  } rows[] = {{&side.filterItems[0], "Все сервера", true}, {&side.filterItems[1], "Стенд", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const AccessNode* n = acc.tree().Find(r.tag);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sem.role, Role::kButton);
    EXPECT_EQ(n->sem.name, r.name);
    EXPECT_EQ(bool(n->sem.states & kStateSelected), r.selected);
  }
}

// The bottom bar: the executors button shows its tip after a resting hover;
// servers, limits and settings carry their descriptions.
TEST(SidebarFooter, ExecutorsTipShowsAndTheButtonsAreDescribed) {
  FakeClock clock;
  auto core = core::Core::NewDetached({}, nullptr, &clock);
  auto app = App::New(*core, EmbeddedAssets(), AppOptions{.clock = &clock, .pixelsPerDp = 1});
  WireSidebar(*app);
  const auto frame = [&](std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app->RunFrame(Size{1000, 700}, 1, std::move(pointer), std::move(keys));
  };
  frame();
  SidebarState& side = sideOf(*app);
  std::optional<Point> at;
  for (const Area& a : app->FrameInput().areas()) {
    if (a.tag == &side.executorsBtn) at = Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
  }
  ASSERT_TRUE(at);
  PointerEvent move;
  move.kind = PointerEvent::kMove;
  move.pos = *at;
  frame({move});
  EXPECT_FALSE(testing::Shows(*app, "Исполнители"));
  clock.Advance(TipArea::kHoverDelay + TipArea::kFade);
  frame();
  clock.Advance(TipArea::kFade);
  frame();
  EXPECT_TRUE(testing::Shows(*app, "Исполнители"));

  const struct {
    const void* tag;
    const char* name;
    const char* description;
  } buttons[] = {{&side.serversBtn, "Серверы", "Серверы"},
                 {&side.executorsBtn, "Исполнители", ""},
                 {&side.limitsBtn, "Лимиты", "Лимиты"},
                 {&side.settingsBtn, "Настройки", "Настройки"}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.name);
    const AccessNode* n = app->Access().tree().Find(b.tag);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sem.role, Role::kButton);
    EXPECT_EQ(n->sem.name, b.name);
    EXPECT_EQ(n->sem.description, b.description);
  }
  waitSidebarTasks(*app);
  core->waitSaves();
}

}  // namespace
}  // namespace nolt::ui
