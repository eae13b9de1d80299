// The new-task pane in headless frames over a detached core: the server
// chips and the model choice, what counts as input, and the start's refusals
// that keep the input where it is.
#include <gtest/gtest.h>

#include <mutex>

#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

const std::string kNewKey(core::kNewTaskKey);

class NewTaskPane : public testing::AppFixture {
 protected:
  void SetUp() override {
    core::State st;
    for (const char* id : {"a", "b"}) {
      core::Server s;
      s.ID = id;
      s.Name = std::string("Сервер ") + id;
      st.Servers.push_back(s);
    }
    Make(std::move(st));
    WireConversation(*app_);
    app_->newTaskOpen = true;
    app_->newTaskSrv = "a";
    Frame();
  }
  NewTaskState& Pane() { return newTaskState(*app_); }
  bool Click(const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  void Type(const std::string& text) {
    std::lock_guard lock(app_->mu);
    app_->composer.SetText(text);
  }
  std::string Err() {
    std::lock_guard lock(app_->mu);
    return app_->newTaskErr;
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
};

TEST_F(NewTaskPane, ShowsItsSectionsAndServers) {
  for (const char* text : {"Новая задача", "Сервер", "Сервер a", "Сервер b", "Проект", "Без проекта",
                           "Модель и уровень рассуждений", "Как в настройках сервера", "Что нужно сделать?",
                           "Скрепка — вложения · удерживайте кнопку для голосового"}) {
    EXPECT_TRUE(Shows(text)) << text;
  }
}

// The sidebar's new-chat button opens the pane with the keyboard in the
// task's text.
TEST_F(NewTaskPane, OpensWithTheFocusInTheTaskText) {
  WireSidebar(*app_);
  app_->newTaskOpen = false;
  Frame();
  EXPECT_FALSE(app_->composer.Focused());
  ASSERT_TRUE(Click(&sideOf(*app_).newTaskBtn));
  Frame();
  Frame();
  EXPECT_TRUE(app_->newTaskOpen);
  EXPECT_TRUE(app_->composer.Focused());
  waitSidebarTasks(*app_);
}

TEST_F(NewTaskPane, AnotherServerForgetsTheModelChoiceAndKeepsTheFolder) {
  setNewTaskModel(*app_, "codex", "gpt-5", "high");
  Pane().path.SetText("/srv/app");
  ASSERT_TRUE(Click(&Pane().srvs[0]));  // the chosen one
  EXPECT_EQ(Pane().model, "gpt-5");
  EXPECT_TRUE(Pane().modelOverridden);
  app_->modelOpen = true;
  ASSERT_TRUE(Click(&Pane().srvs[1]));
  EXPECT_EQ(app_->newTaskSrv, "b");
  EXPECT_EQ(Pane().model, "");
  EXPECT_EQ(Pane().effort, "");
  EXPECT_FALSE(Pane().modelOverridden);
  EXPECT_FALSE(app_->modelOpen);
  EXPECT_EQ(Pane().path.Text(), "/srv/app");
}

TEST_F(NewTaskPane, InputIsTextOrAnAttachment) {
  Type("   ");
  EXPECT_FALSE(newTaskHasInput(*app_));
  {
    std::lock_guard lock(app_->mu);
    chatState(*app_).attach.files[kNewKey] = {"/tmp/a.txt"};
  }
  EXPECT_TRUE(newTaskHasInput(*app_));
  {
    std::lock_guard lock(app_->mu);
    chatState(*app_).attach.files.erase(kNewKey);
  }
  chatState(*app_).pasted[kNewKey] = {"png"};
  EXPECT_TRUE(newTaskHasInput(*app_));
}

TEST_F(NewTaskPane, RefusalsKeepTheInput) {
  // Nothing to send.
  Type("  ");
  startNewTask(*app_, "");
  EXPECT_EQ(Err(), kNewTaskNothing);
  // A folder that is not a full path.
  Type("Почини сборку");
  Pane().path.SetText("srv/app");
  startNewTask(*app_, "");
  EXPECT_EQ(Err(), kNewTaskPathNotAbsolute);
  // A command with a recording: nothing starts, the recording is named.
  Pane().path.SetText("");
  Type("/review");
  startNewTask(*app_, "/tmp/voice-1.wav");
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->sendErr, std::string(kNewTaskCommandKept) + "/tmp/voice-1.wav");
    EXPECT_FALSE(Pane().busy);
    EXPECT_EQ(app_->composer.Text(), "/review");
  }
  // Closing and opening again keeps text and folder.
  Pane().path.SetText("/srv/app");
  ASSERT_TRUE(Click(&Pane().close));
  EXPECT_FALSE(app_->newTaskOpen);
  app_->newTaskOpen = true;
  Frame();
  EXPECT_EQ(Pane().path.Text(), "/srv/app");
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->composer.Text(), "/review");
}

}  // namespace
}  // namespace nolt::ui
