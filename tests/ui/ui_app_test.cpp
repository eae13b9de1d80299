/*
 * Drives the application object frame by frame on a test clock and checks its window rules,
 * titles, dialogue opening, modal layers, Escape order and spinner. A test sets fields of the app
 * and the core directly, replaces drawing hooks where it needs its own content, runs Frame with
 * input, and then reads the state or the drawn operations. Core data is guarded by core_->Mu,
 * which a frame holds for reading, so a test has to release its write lock before it calls Frame
 * or Title. A few app fields are accessed under app_->mu instead.
 */
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/context.h"
#include "core/core.h"
#include "ui/content/content_preview.h"
#include "ui/content/content_viewer.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::AppFixture;
using testing::EscapePress;
using testing::Press;
using testing::Release;

// Both sides have to exceed 400 by 300, or the whole saved size is dropped for 1120 by 740. A
// width of 400 with a height of 900 thus loses its good height too, while 401 by 301 is kept.
TEST(UiWindowRules, SavedSizeCountsFromTheSmallestUsefulWindow) {
  struct Case {
    int64_t w, h;
    Size want;
  } cases[] = {{0, 0, {1120, 740}},   {400, 900, {1120, 740}}, {1000, 300, {1120, 740}},
               {401, 301, {401, 301}}, {1500, 1000, {1500, 1000}}};
  for (const auto& c : cases) {
    core::Settings s;
    s.WindowWidth = c.w;
    s.WindowHeight = c.h;
    EXPECT_EQ(InitialWindowSize(s), c.want) << c.w << "x" << c.h;
  }
}

TEST(UiWindowRules, SizeIsSavedInDpOfTheSystemScale) {
  EXPECT_EQ(WindowSizeDp({1400, 925}, 1.25f), (Size{1120, 740}));
  EXPECT_EQ(WindowSizeDp({1401, 926}, 1.25f), (Size{1120, 740}));  // truncated
  EXPECT_EQ(WindowSizeDp({800, 600}, 1), (Size{800, 600}));
}

// Base of the tests here: a fresh app and core for each test, with helpers that take the core's
// lock themselves. Their callers must not hold it.
class UiApp : public AppFixture {
 protected:
  void SetUp() override { Make(); }

  // Stores a copy in the core and returns another, so later changes to the returned thread do not
  // reach the core. The server and data are filled in before Key() is asked.
  core::Thread AddThread(const std::string& server, const std::string& id, const std::string& name,
                         const std::string& cwd = "/srv/app") {
    core::Thread t;
    t.ServerID = server;
    t.Data = Json{{"id", id}, {"name", name}, {"cwd", cwd}};
    std::unique_lock lock(core_->Mu);
    core_->Threads[t.Key()] = t;
    return t;
  }
  // windowTitle is called with the core locked for reading, so a test closes its own locked scope
  // first.
  std::string Title() {
    std::shared_lock lock(core_->Mu);
    return app_->windowTitle();
  }
};

// A screen name without a title of its own falls back to the bare program name, as does the
// initial screen with no dialogue selected.
TEST_F(UiApp, WindowTitleNamesTheScreenAndCountsWaitingItems) {
  EXPECT_EQ(Title(), "Nolt");
  struct Case {
    const char* screen;
    const char* title;
  } cases[] = {{"respond", "Nolt — Нужен ответ"}, {"servers", "Nolt — Серверы"},    {"limits", "Nolt — Лимиты"},
               {"settings", "Nolt — Настройки"},  {"archive", "Nolt — Архив"},      {"executors", "Nolt — Исполнители"},
               {"reminders", "Nolt — Напоминания"}, {"elsewhere", "Nolt"}};
  for (const auto& c : cases) {
    app_->screen = c.screen;
    EXPECT_EQ(Title(), c.title);
  }
}

TEST_F(UiApp, RespondTitleAddsRequestsApprovalsAndSessions) {
  app_->screen = "respond";
  EXPECT_EQ(Title(), "Nolt — Нужен ответ");
  {
    // The store helpers expect the lock to be held already. Two requests and one approval make the
    // 3 in the title; with none waiting, as checked above, there is no number at all.
    std::unique_lock lock(core_->Mu);
    testing::StoreRequestsLocked(*core_, "s1", "t1", 2);
    // The time is taken from the test's clock, not the system's, in whole seconds plus 600, so the
    // approval keeps its relation to the app's idea of now.
    testing::StoreApprovalLocked(*core_, "s1", "t1", "ap-1",
                                 std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count() +
                                     600);
  }
  EXPECT_EQ(Title(), "Nolt — Нужен ответ (3)");
}

TEST_F(UiApp, ChatsTitleShowsTheSelectedDialogueWhileTheCoreListsIt) {
  // The spaces around the name are there to be trimmed in the title.
  const core::Thread t = AddThread("s1", "t1", "  Разбор логов  ");
  app_->selected = t.Key();
  EXPECT_EQ(Title(), "Nolt — Разбор логов");
  {
    std::unique_lock lock(core_->Mu);
    // The archive gets its copy before the erase, which destroys the listed thread. The selection
    // still holds the key afterwards, yet the title no longer names the dialogue.
    core_->Archived[t.Key()] = core_->Threads[t.Key()];
    core_->Threads.erase(t.Key());
  }
  EXPECT_EQ(Title(), "Nolt");
}

TEST_F(UiApp, SelectedThreadSkipsHiddenProjectsUnlessArchivedVisibly) {
  const core::Thread t = AddThread("s1", "t1", "a", "/srv/hidden");
  app_->selected = t.Key();
  // The lock is held to the end because selectedThread returns a pointer into the core's maps,
  // valid only while they are not changed. Title() would block here.
  std::unique_lock lock(core_->Mu);
  core_->state.Hidden = {core::ProjectKey("s1", "/srv/hidden")};
  // The thread is still listed and still selected; its hidden project alone makes the result null.
  EXPECT_EQ(app_->selectedThread(), nullptr);
  core::Thread archived = t;
  archived.Data.Set("cwd", "");  // the general folder "/"
  // The hidden entry stays among the listed threads under the same key, so the lookup has to go
  // past it to the archive. The result must be the stored entry itself, not a copy.
  core_->Archived[t.Key()] = archived;
  ASSERT_NE(app_->selectedThread(), nullptr);
  EXPECT_EQ(app_->selectedThread(), &core_->Archived[t.Key()]);
}

TEST_F(UiApp, OpenThreadSelectsAndResetsTheDialogueView) {
  // The core's View runs on a task of its own.
  auto viewed = std::make_shared<Chan<std::string>>(4);
  // The callback shares ownership of the channel, so it can still run after the test's body has
  // ended. TrySend into four free places does not make it wait.
  AppOptions o;
  o.link.View = [viewed](const std::string& key) { viewed->TrySend(key); };
  // Builds the app again, now with the View callback; the state below is set on this new one.
  Make({}, std::move(o));
  const core::Thread t = AddThread("s1", "t1", "a");
  // The fields below start with values that opening a dialogue has to change, so one that
  // openThread forgot would show up in the checks.
  app_->screen = "settings";
  app_->newTaskOpen = app_->modelOpen = true;
  app_->sendErr = "ошибка";
  app_->approvals[t.Key()] = 4;
  app_->ownMessage.open = true;
  app_->chatList = {false, 120};
  app_->openThread(t.Key());
  EXPECT_EQ(app_->selected, t.Key());
  EXPECT_EQ(app_->screen, "chats");
  EXPECT_FALSE(app_->newTaskOpen || app_->modelOpen || app_->ownMessage.open);
  EXPECT_TRUE(app_->sendErr.empty());
  // The entry has to be gone from the map, not merely set to zero.
  EXPECT_FALSE(app_->approvals.contains(t.Key()));
  EXPECT_TRUE(app_->chatList.followEnd);
  EXPECT_EQ(app_->focusNext, &app_->composer);
  // The selection number grows with each opening: 1 here and 2 for the second dialogue below.
  EXPECT_EQ(app_->claude.selection, 1u);
  // View arrives from another task, so the test waits for it, but for ten seconds at most, so that
  // a missing call fails instead of hanging.
  auto got = viewed->Recv(Context::WithTimeout(Context::Background(), std::chrono::seconds(10)).first);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, t.Key());
  // A Claude key opens the Claude dialogue and, like any key, starts a resolve of its handoff.
  app_->newTaskOpen = app_->modelOpen = true;
  app_->openThread("claude-sdk-v1:srv:sess");
  EXPECT_EQ(app_->selected, "claude-sdk-v1:srv:sess");
  EXPECT_FALSE(app_->newTaskOpen || app_->modelOpen);
  EXPECT_EQ(app_->claude.selection, 2u);
  {
    std::lock_guard lock(app_->mu);
    // The pending resolve carries the number of the selection that started it, here the second.
    EXPECT_EQ(app_->runtimeHandoff.resolving["claude-sdk-v1:srv:sess"], 2u);
  }
}

// Order of choice: a server already set, then the filter's, then the first in the list. With no
// servers the field stays empty.
TEST_F(UiApp, ShowNewChatPreselectsFilterThenFirstServerNeverOverriding) {
  app_->showNewChatNow();
  EXPECT_TRUE(app_->newTaskOpen);
  EXPECT_EQ(app_->newTaskSrv, "");
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Servers.resize(2);
    core_->state.Servers[0].ID = "first";
    core_->state.Servers[1].ID = "second";
  }
  // A server left from an earlier call would win over the filter, so the field is emptied before
  // the cases that test the preselection.
  app_->newTaskSrv.clear();
  app_->serverFilter = "second";
  app_->showNewChatNow();
  EXPECT_EQ(app_->newTaskSrv, "second");
  app_->serverFilter.clear();
  app_->newTaskSrv.clear();
  app_->showNewChatNow();
  EXPECT_EQ(app_->newTaskSrv, "first");
  app_->newTaskSrv = "chosen";
  // Showing the pane again drops the old error but keeps the chosen server.
  app_->newTaskErr = "старая ошибка";
  app_->showNewChatNow();
  EXPECT_EQ(app_->newTaskSrv, "chosen");
  EXPECT_TRUE(app_->newTaskErr.empty());
}

// The fixture builds the app without a window. Invalidate has to get by without one, and must not
// open one itself.
TEST_F(UiApp, NoWindowMeansInvalidateDoesNothingAndShowOpensOne) {
  EXPECT_FALSE(app_->HasWindow());
  app_->Invalidate();
  app_->Show();
  app_->Show();  // the second only raises
  EXPECT_TRUE(app_->HasWindow());
}

TEST_F(UiApp, FrameAppliesTheScaleSettingWithinItsRange) {
  // Both ends, 0.7 and 2.5, are accepted. A value outside is replaced by 1, not moved to the
  // nearer end: 2.51 gives 1, not 2.5.
  struct Case {
    double setting;
    float px_per_dp;
  } cases[] = {{0, 1}, {0.69, 1}, {0.7, 0.7f}, {2.5, 2.5f}, {2.51, 1}, {-1, 1}};
  for (const auto& c : cases) {
    {
      // The write lock ends with this block, before Frame takes the same mutex for reading.
      std::unique_lock lock(core_->Mu);
      core_->state.Settings.Scale = c.setting;
    }
    Frame();
    EXPECT_FLOAT_EQ(app_->LastFrameMetric().pxPerDp, c.px_per_dp) << c.setting;
    EXPECT_FLOAT_EQ(app_->LastFrameMetric().pxPerSp, c.px_per_dp) << c.setting;
  }
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Settings.Scale, -1);  // the stored value stays
  }
}

// The checks run inside the main area's hook, in the middle of the frame. An exclusive try_lock
// fails while the frame is reading, which is how the test sees that the lock is held. The hook
// also takes app_->mu, so the frame must not hold that one while it calls the hook.
TEST_F(UiApp, FrameHoldsTheCoreReadLockAndSetsDraftFrame) {
  bool held = false, draft = false;
  app_->hooks.mainWithDocument = [&](Ctx& c) {
    held = !core_->Mu.try_lock();
    std::lock_guard lock(app_->mu);
    draft = app_->draftFrame;
    return Dims{c.cs.max};
  };
  Frame();
  EXPECT_TRUE(held);
  EXPECT_TRUE(draft);
  EXPECT_FALSE(app_->draftFrame);
  // Taking the lock exclusively proves that the frame let it go; it is then released for the
  // teardown.
  EXPECT_TRUE(core_->Mu.try_lock());
  core_->Mu.unlock();
}

// [SECTION] Modal blocking

// The window buttons that the program draws take the focus by Tab, show an
// Accent ring inside their box while they hold it.
TEST_F(UiApp, WindowButtonsShowTheFocusRing) {
  {
    std::lock_guard lock(app_->mu);
    // Without the system's decoration the program draws its own window buttons, which the default
    // state does not need.
    app_->decorated = false;
  }
  Frame();
  Frame();
  // Counts stroked rectangles in the accent colour among the last frame's operations. It finds
  // rings by colour alone, so something else stroked in Accent would be counted too.
  const auto rings = [&] {
    int n = 0;
    for (const Op& op : app_->FrameOps().ops()) {
      if (op.kind == OpKind::kStrokeRect && op.color == app_->th.p.Accent.U32()) ++n;
    }
    return n;
  };
  EXPECT_EQ(rings(), 0);
  for (const void* button : {static_cast<const void*>(&app_->deco.minimize), static_cast<const void*>(&app_->deco.maximize),
                             static_cast<const void*>(&app_->deco.close)}) {
    // Tab is pressed until the button has the focus, wherever it stands in the order. The bound of
    // 200 turns a button that Tab cannot reach into a failure at the assert instead of an endless
    // loop.
    for (int i = 0; i < 200 && app_->Access().focus() != button; ++i) Frame({}, {KeyEvent{Key::kTab, true, 0}});
    ASSERT_EQ(app_->Access().focus(), button);
    // One more frame, so that the counted operations come from a frame that began with the focus
    // on the button.
    Frame();
    EXPECT_EQ(rings(), 1);
  }
}

TEST_F(UiApp, ModalFormBlocksTheLayersBeneathItButNotItself) {
  Clickable main_button, form_button;
  int main_clicks = 0, form_clicks = 0;
  // The hook asks for clicks before it lays the button out, so a click on the area placed by one
  // frame is counted in a later one. That is why a Frame follows the clicks.
  app_->hooks.mainWithDocument = [&](Ctx& c) {
    if (main_button.Clicked(c)) ++main_clicks;
    return Exact(c, {200, 100}, [&](Ctx& x) { return clickable(x, main_button, [](Ctx& y) { return Dims{y.cs.min}; }); });
  };
  app_->hooks.textMacroFormLayer = [&](Ctx& c) {
    if (form_button.Clicked(c)) ++form_clicks;
    // The form's button lies at 500 to 600 across and 500 to 550 down, away from the main one at
    // the origin. The click at (550, 520) can thus hit no other button of the test.
    c.ops->PushOffset({500, 500});
    Exact(c, {100, 50}, [&](Ctx& x) { return clickable(x, form_button, [](Ctx& y) { return Dims{y.cs.min}; }); });
    c.ops->PopOffset();
    return Dims{c.cs.min};
  };
  Frame();
  Click({50, 50});
  Frame();
  EXPECT_EQ(main_clicks, 1);
  app_->macros.form = std::make_shared<TextMacroForm>();
  // A frame with the form open has to come before the clicks, since input is matched to the areas
  // that were placed last.
  Frame();
  // The same point that counted a click before the form opened, so an unchanged count means the
  // layer is blocked.
  Click({50, 50});
  Click({550, 520});
  Frame();
  EXPECT_EQ(main_clicks, 1);
  EXPECT_EQ(form_clicks, 1);
}

// [SECTION] Escape order

struct EscapeFixture : UiApp {
  void SetUp() override {
    UiApp::SetUp();
    // The chat popovers' own closing rules would close them on other screens.
    app_->hooks.handleChatPopovers = nullptr;
  }
  // All presses go into a single frame. The name hides testing::Press inside this fixture and
  // those derived from it, so pointer presses there need the full name.
  void Press(int n) {
    std::vector<KeyEvent> keys(size_t(n), EscapePress());
    Frame({}, keys);
  }
  // Opens everything the Escape order closes.
  void OpenAll() {
    // The chat popovers' own rules would close them at once on "settings"
    // with a form and the viewer open; this test follows the Escape order alone.
    app_->hooks.handleChatPopovers = {};
    app_->slash.open = true;
    app_->slash.text = "/mo";
    app_->macros.form = std::make_shared<TextMacroForm>();
    app_->macros.pop.open = true;
    app_->projectPicker = std::make_shared<ProjectPicker>();
    app_->projRemoveKey = "s1\0/p";
    app_->tasks.pop.open = true;
    app_->sub.pop.open = true;
    app_->workspace.menuOpen = true;
    app_->workspace.form = std::make_shared<WorkspaceForm>();
    app_->viewer = std::make_shared<ImageViewer>();
    app_->document = std::make_shared<DocumentPanel>();
    // A panel with a preview is one that Escape closes; without it the panel stays, as a later
    // test shows.
    app_->document->preview = newVisualizationView("/srv/a.html", "", "");
    app_->editorMenu = &app_->composer;
    app_->messageMenuKey = "k|agent|1";
    app_->messageMenuText = "ответ";
    app_->ownMessage.open = true;
    // Counts the calls, so the test can tell one cancellation from none or several.
    app_->ownMessage.cancel = [this] { ++cancels; };
    app_->modelOpen = true;
    // The defaults menu set on the next line closes by Escape on this screen alone.
    app_->screen = "settings";
    app_->taskDefaults.menu = "model";
    app_->newTaskOpen = true;
    app_->projRenameKey = "r";
    app_->projMenuKey = "m";
    app_->renameKey = "d";
    app_->threadMenuKey = "t";
    app_->filterOpen = true;
  }
  // Which of the things are still open, in the order of the table.
  std::vector<bool> Open() {
    return {app_->slash.open,
            app_->macros.form != nullptr,
            app_->macros.pop.open,
            app_->projectPicker != nullptr,
            !app_->projRemoveKey.empty(),
            app_->tasks.pop.open,
            app_->sub.pop.open,
            app_->workspace.menuOpen,
            app_->workspace.form != nullptr,
            app_->viewer != nullptr,
            app_->document != nullptr,
            app_->editorMenu != nullptr,
            app_->menus.messageMenuOpen(),
            app_->ownMessage.open,
            bool(app_->ownMessage.cancel),
            app_->modelOpen,
            !app_->taskDefaults.menu.empty(),
            app_->newTaskOpen,
            !app_->projRenameKey.empty(),
            !app_->projMenuKey.empty(),
            !app_->renameKey.empty(),
            !app_->threadMenuKey.empty(),
            app_->filterOpen};
  }
  int cancels = 0;
};

TEST_F(EscapeFixture, EachPressClosesTheFirstOpenRowInOrder) {
  OpenAll();
  // The rows each press closes: one each, except that closing the project
  // picker (row 4) also closes both context menus (rows 12 and 13), the
  // workspace form (row 9) waits until the new-task pane (row 18) is closed,
  // and the dialogue actions menu and its search (rows 14 and 15) belong to
  // the dialogues screen, as does the tools popup (row 8): on "settings" the
  // first frame closes them.
  const std::vector<std::vector<size_t>> closes = {{1, 8, 14, 15}, {2},  {3},  {4, 12, 13}, {5},  {6},  {7},
                                                   {10},           {11}, {16}, {17},        {18}, {9},  {19},
                                                   {20},           {21}, {22}, {23}};
  // Starts with everything open and is only ever cleared, so each press is checked both for what
  // it closed and for what it had to leave. For example, press 12 closes row 18, the new-task
  // pane, and press 13 can then close row 9, the workspace form.
  std::vector<bool> want(23, true);
  for (size_t press = 0; press < closes.size(); ++press) {
    Press(1);
    for (size_t row : closes[press]) want[row - 1] = false;
    const std::vector<bool> open = Open();
    for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(open[r], want[r]) << "press " << press + 1 << ", row " << r + 1;
  }
  // The message actions were closed by the change of screen, not by their own Escape, and still
  // cancelled exactly once.
  EXPECT_EQ(cancels, 1);
  // The dismissed text is remembered, not just the closing.
  EXPECT_EQ(app_->slash.dismissed, "/mo");
  Press(1);  // nothing left: nothing happens
  EXPECT_EQ(app_->screen, "settings");
}

// Each press goes through the order anew, with what the one before it left open: the viewer goes
// first, then the model menu, and the filter waits for a third.
TEST_F(EscapeFixture, SeveralPressesInOneFrameCloseOneThingEach) {
  app_->viewer = std::make_shared<ImageViewer>();
  app_->modelOpen = true;
  app_->filterOpen = true;
  Press(2);
  EXPECT_FALSE(app_->viewer);
  EXPECT_FALSE(app_->modelOpen);
  EXPECT_TRUE(app_->filterOpen);
}

// With no project picker open the two menus are separate rows, the editor's before the message's.
TEST_F(EscapeFixture, ContextMenusCloseOneAtATimeWithoutThePicker) {
  app_->editorMenu = &app_->composer;
  app_->messageMenuKey = "k|user|1";
  app_->messageMenuText = "привет";
  Press(1);
  EXPECT_EQ(app_->editorMenu, nullptr);
  EXPECT_TRUE(app_->menus.messageMenuOpen());
  Press(1);
  EXPECT_FALSE(app_->menus.messageMenuOpen());
}

// A user message drawn with its menu in the main area, as the chat draws it.
struct MessageMenuEscape : EscapeFixture {
  void SetUp() override {
    EscapeFixture::SetUp();
    // The message covers 300 by 40 from (100, 100), so the right click at (120, 110) lands on it.
    // The frame after the hook is set places the area before the first click arrives.
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      c.ops->PushOffset({100, 100});
      app_->menus.messageWithMenu(c, "k|user|1", "привет", [](Ctx& x) { return Spacer(x, 300, 40); });
      c.ops->PopOffset();
      return Dims{c.cs.max};
    };
    Frame();
  }
  void RightClick() {
    Frame({testing::Press({120, 110}, Button::kSecondary), Release({120, 110}, Button::kSecondary)});
    Frame();
  }
  // Looks for the item's text in what was drawn, so a menu that is open in the state but not drawn
  // does not count.
  bool MenuShown() { return testing::Shows(*app_, "Копировать сообщение"); }
};

TEST_F(MessageMenuEscape, EscapeClosesTheOpenMenuAndOnlyIt) {
  RightClick();
  ASSERT_TRUE(MenuShown());
  // A second thing to close, further down the order: it would go if the press were not used up by
  // the menu.
  app_->modelOpen = true;
  Press(1);
  Frame();
  EXPECT_FALSE(MenuShown());
  EXPECT_TRUE(app_->modelOpen);
  // Closed by an item, the menu leaves nothing that takes the next press.
  RightClick();
  ASSERT_TRUE(MenuShown());
  ASSERT_TRUE(testing::ClickTag(*app_, &app_->menus.messageMenuCopy, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }));
  Frame();
  EXPECT_FALSE(MenuShown());
  // This press has to reach the model menu. If the closed message menu had left its state open, it
  // would take the press instead.
  Press(1);
  EXPECT_FALSE(app_->modelOpen);
}

TEST_F(EscapeFixture, BusyFormsHoldOrFallThrough) {
  // A busy macro form ignores the press, and nothing else closes.
  app_->macros.form = std::make_shared<TextMacroForm>();
  // Busy forms differ: this one uses the press up, while the busy workspace form below passes it
  // on and stays open itself.
  app_->macros.form->busy = true;
  app_->modelOpen = true;
  Press(1);
  EXPECT_TRUE(app_->macros.form && app_->modelOpen);
  app_->macros.form.reset();
  // A busy workspace form lets the press through to the next row.
  app_->workspace.form = std::make_shared<WorkspaceForm>();
  app_->workspace.form->busy = true;
  Press(1);
  EXPECT_TRUE(app_->workspace.form);
  EXPECT_FALSE(app_->modelOpen);
  // So does a free one while the new-task pane is open.
  app_->workspace.form->busy = false;
  app_->newTaskOpen = true;
  Press(1);
  EXPECT_TRUE(app_->workspace.form);
  EXPECT_FALSE(app_->newTaskOpen);
}

// On another screen the defaults menu is passed over without being closed, so the press reaches
// the filter.
TEST_F(EscapeFixture, TaskDefaultsMenuClosesOnlyOnTheSettingsScreen) {
  app_->taskDefaults.menu = "effort";
  app_->filterOpen = true;
  app_->screen = "chats";
  Press(1);
  EXPECT_EQ(app_->taskDefaults.menu, "effort");
  EXPECT_FALSE(app_->filterOpen);
  app_->screen = "settings";
  Press(1);
  EXPECT_TRUE(app_->taskDefaults.menu.empty());
}

TEST_F(EscapeFixture, DocumentPanelWithoutVisualizationStays) {
  app_->document = std::make_shared<DocumentPanel>();
  Press(1);
  EXPECT_TRUE(app_->document);
}

TEST_F(EscapeFixture, ClosingThePickerOrRemovalReturnsTheFocusNextFrame) {
  // Serves only as an address to recognise; the focus is compared by tag and the value is not
  // used.
  int browse = 0;
  app_->projectPicker = std::make_shared<ProjectPicker>();
  app_->projectPicker->browse = &browse;
  app_->editorMenu = &app_->composer;
  app_->messageMenuKey = "m";
  app_->messageMenuText = "m";
  Press(1);
  EXPECT_FALSE(app_->projectPicker);
  EXPECT_EQ(app_->editorMenu, nullptr);
  EXPECT_FALSE(app_->menus.messageMenuOpen());
  // The press only records where the focus should go. The next frame moves it and clears the
  // record, so it is applied once.
  EXPECT_EQ(app_->projectReturnFocus, &browse);
  Frame();
  EXPECT_EQ(app_->projectReturnFocus, nullptr);
  EXPECT_EQ(app_->th.focusTag, &browse);

  app_->projRemoveKey = "s1/p";
  Press(1);
  EXPECT_TRUE(app_->projRemoveKey.empty());
  // The focus goes back to the remove button of the project whose key was just cleared, so the
  // button has to be looked up before the key is emptied.
  EXPECT_EQ(app_->projectReturnFocus, &app_->projRemoveBtns["s1/p"]);
}

TEST_F(EscapeFixture, ModifiedEscapeAndReleasesAreIgnored) {
  app_->modelOpen = true;
  // The first event has Shift held, the second is a release; neither may count as a press of
  // Escape.
  Frame({}, {KeyEvent{Key::kEscape, true, kModShift}, KeyEvent{Key::kEscape, false, 0}});
  EXPECT_TRUE(app_->modelOpen);
}

// [SECTION] Spinner

TEST_F(UiApp, SpinnerTurnsOncePer900msInStepsAndAsksForTheFrameOfItsNextStep) {
  std::vector<float> angles;
  app_->hooks.mainWithDocument = [&](Ctx& c) {
    app_->spinner(c, 24);
    return Dims{c.cs.max};
  };
  // Draws a frame and returns the start of its first arc, checking on the way that the arc spans
  // three quarters of a turn. Without an arc it reports a failure and returns 0 so that the test
  // can go on.
  auto angle = [&] {
    Frame();
    for (const Op& op : app_->FrameOps().ops()) {
      if (op.kind == OpKind::kArc) {
        EXPECT_NEAR(op.f2 - op.f1, 1.5 * M_PI, 1e-5);
        EXPECT_NEAR(op.r.x1, 11, 1e-5);  // (24 - 2) / 2
        return op.f1;
      }
    }
    ADD_FAILURE() << "no arc";
    return 0.f;
  };
  const TimePoint t0 = clock_.Now();
  const float a0 = angle();
  // Not every frame: the frame of the next 60 ms step.
  EXPECT_FALSE(app_->LastRequests().now);
  ASSERT_TRUE(app_->LastRequests().at.has_value());
  // The clock may stand anywhere within a step, so the wait is more than zero and at most one full
  // step.
  const Duration wait = *app_->LastRequests().at - clock_.Now();
  EXPECT_GT(wait, Duration::zero());
  EXPECT_LE(wait, std::chrono::milliseconds(kSpinnerStepMs));
  // Within a step the angle holds.
  clock_.Advance(wait - std::chrono::milliseconds(1));
  EXPECT_NEAR(angle(), a0, 1e-4);
  clock_.Advance(std::chrono::milliseconds(1));
  // The remainder takes out a whole turn, in case the step passes from the end of a turn to its
  // start.
  EXPECT_NEAR(std::remainder(angle() - a0, 2 * M_PI), 2 * M_PI / 15, 1e-4);
  // Counted from the start, not from the last step, so exactly one turn has passed and the angle
  // is the first one again.
  clock_.Set(t0 + std::chrono::milliseconds(900));
  EXPECT_NEAR(angle(), a0, 1e-4);
  clock_.Advance(std::chrono::milliseconds(240));  // four steps
  // 240 ms are four steps of 60, or 96 degrees. That is under half a turn, so the remainder keeps
  // its sign.
  EXPECT_NEAR(std::remainder(angle() - a0, 2 * M_PI), 2 * M_PI * 4 / 15, 1e-4);
}

}  // namespace
}  // namespace nolt::ui
