// The main area's router: the order in which it picks one pane, the
// one-shot reminder hand-over, and the empty pane's hints.
#include <string>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_router.h"

namespace nolt::ui {
namespace {

class ChatRouter : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    ChatHooks& h = St().hooks;
    auto mark = [this](const char* name) {
      return [this, name](Ctx& c) {
        drawn = name;
        return Dims{c.cs.max};
      };
    };
    h.workspacePane = mark("workspace");
    h.taskFormPane = mark("taskForm");
    h.newTaskPane = mark("newTask");
    h.claudePane = mark("claude");
  }
  // Which pane one frame drew: a hook's name, "chat" or "empty".
  std::string Drawn() {
    drawn.clear();
    Frame();
    if (!drawn.empty()) return drawn;
    if (Shows("Работайте с Codex")) return "chat";
    if (Shows("Выберите чат слева") || Shows("Подключите сервер")) return "empty";
    return "other";
  }

  std::string drawn;
};

TEST_F(ChatRouter, FormsAndTheNewTaskPaneComeInTheirOrder) {
  app_->workspace.form = std::make_shared<WorkspaceForm>();
  EXPECT_EQ(Drawn(), "workspace");
  app_->newTaskOpen = true;  // the new-task pane wins over the workspace panel
  EXPECT_EQ(Drawn(), "newTask");
  app_->tasks.form = std::make_shared<TaskForm>();  // and the task form over both
  EXPECT_EQ(Drawn(), "taskForm");
}

TEST_F(ChatRouter, ReminderFromAToastClosesTheNewTaskPaneOnce) {
  app_->newTaskOpen = true;
  app_->reminders.form = nullptr;
  {
    std::lock_guard lock(app_->mu);
    app_->reminders.openTarget = std::string("s1\0r7", 5);
  }
  Drawn();
  EXPECT_FALSE(app_->newTaskOpen);
  EXPECT_EQ(app_->screen, "reminders");
  EXPECT_TRUE(app_->reminders.history);
  EXPECT_EQ(app_->reminders.target, std::string("s1\0r7", 5));
  std::lock_guard lock(app_->mu);
  EXPECT_TRUE(app_->reminders.openTarget.empty());
}

TEST_F(ChatRouter, ReminderWaitsWhileAWorkspaceFormIsOpen) {
  app_->workspace.form = std::make_shared<WorkspaceForm>();
  {
    std::lock_guard lock(app_->mu);
    app_->reminders.openTarget = "s1\x01r1";
  }
  EXPECT_EQ(Drawn(), "workspace");
  EXPECT_EQ(app_->screen, "chats");
  app_->workspace.form.reset();
  Drawn();
  EXPECT_EQ(app_->screen, "reminders");
}

TEST_F(ChatRouter, AnyOtherScreenShowsTheSelectedDialogueOrTheEmptyPane) {
  AddServer("s1", true);
  const std::string key = AddThread("s1", "t1", "Разбор логов");
  for (const char* screen : {"chats", "elsewhere", ""}) {
    app_->screen = screen;
    app_->selected.clear();
    EXPECT_EQ(Drawn(), "empty") << screen;
    app_->selected = key;
    EXPECT_EQ(Drawn(), "chat") << screen;
    EXPECT_TRUE(Shows("Разбор логов"));
  }
}

TEST_F(ChatRouter, ClaudeKeysAndMissingDialogues) {
  app_->selected = "claude-sdk-v1:srv:session-that-is-not-known";
  EXPECT_EQ(Drawn(), "claude");
  app_->selected = core::ThreadKey("s1", "removed-by-a-refresh");
  EXPECT_EQ(Drawn(), "empty");
}

TEST_F(ChatRouter, EmptyPaneAsksForAServerUntilOneIsPaired) {
  Frame();
  EXPECT_TRUE(Shows("Подключите сервер"));
  EXPECT_FALSE(Shows("Выберите чат слева"));
  AddServer("s1", false);
  Frame();
  EXPECT_TRUE(Shows("Выберите чат слева или создайте новую задачу."));
}

}  // namespace
}  // namespace nolt::ui
