// The main area's router: the order in which it picks one pane, the
// one-shot reminder hand-over, and the empty pane's hints.
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_view.h"
#include "core/core.h"
#include "ui/tasks/tasks_form.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

class ChatRouter : public testing::ChatFixture {
 protected:
  // Which pane one frame drew, known by its text.
  std::string Drawn() {
    Frame();
    if (Shows("Цель задачи")) return "taskForm";
    if (Shows("Новая задача")) return "newTask";
    if (Shows("Инструменты диалога")) return "workspace";
    if (Shows("Работайте с Codex")) return "chat";
    if (Shows("Сообщение · / — команды и навыки")) return "claude";
    if (Shows("Выберите чат слева") || Shows("Подключите сервер")) return "empty";
    return "other";
  }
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
  {
    std::unique_lock lock(core_->Mu);
    auto rt = std::make_shared<core::ClaudeRuntime>();
    core::ClaudeSession s;
    s.ID = "known";
    s.Title = "Сессия Claude";
    rt->Sessions.push_back(s);
    core_->Claude["srv"] = rt;
  }
  app_->selected = "claude-sdk-v1:srv:known";
  EXPECT_EQ(Drawn(), "claude");
  EXPECT_TRUE(Shows("Сессия Claude"));
  // A Claude key the core does not know leaves the pane empty.
  app_->selected = "claude-sdk-v1:srv:session-that-is-not-known";
  EXPECT_EQ(Drawn(), "empty");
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

// The chat pane at the largest interface scale in the default window.
class ChatPaneAtScale : public testing::ChatFixture {};

TEST_F(ChatPaneAtScale, TheListKeepsItsHeightWhenTheComposerGrows) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.Scale = 2;
  }
  AddServer("s1", true);
  app_->selected = AddThread("s1", "t1", "Разбор логов");
  Frame();
  std::string tall;
  for (int i = 0; i < 40; ++i) tall += "строка " + std::to_string(i) + "\n";
  app_->composer.SetText(tall);
  Frame();
  Frame();
  const Area* list = nullptr;
  const Area* send = nullptr;
  for (const Area& a : app_->FrameInput().areas()) {
    if (a.tag == &chatView(*app_).list.tag) list = &a;
    if (a.tag == &voiceUi(*app_).press.tag) send = &a;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_GE(list->rect.y1 - list->rect.y0, 2 * 120);  // 120 dp at 200 %
  // The editor grows only into the room the composer's bottom row leaves.
  ASSERT_NE(send, nullptr);
  EXPECT_LE(send->rect.y1, 740);
  EXPECT_GE(send->rect.y1 - send->rect.y0, 2 * 30);  // whole, not cut by the window
}

}  // namespace
}  // namespace nolt::ui
