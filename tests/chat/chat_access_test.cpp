// The conversation as assistive technology sees it, read from the tree the
// window builds in headless frames: the actions button and its menu, the
// model chip and its radio rows, the approvals pill, the copy button of an
// answer and the composer's icon-only circles.
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_view.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

using testing::WantNode;

class ChatAccess : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    AddServer("s1", true);
    key_ = AddThread("s1", "a", "Диалог");
    {
      std::unique_lock lock(core_->Mu);
      core_->Models["s1"] = {Json{{"model", "gpt-5"}, {"displayName", "GPT-5"}, {"isDefault", true}}};
      core::History& h = core_->Histories[key_];
      h.Loaded = true;
      h.Turns = {Json{{"id", "t1"},
                      {"status", "completed"},
                      {"items", Json::array({Json{{"id", "a1"}, {"type", "agentMessage"}, {"text", "Готово"}}})}}};
    }
    app_->openThread(key_);
    Frame();
    Frame();
  }
  bool Click(const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  void Expect(std::initializer_list<WantNode> wants) { testing::ExpectNodes(app_->Access().tree(), wants); }
  std::string key_;
};

TEST_F(ChatAccess, ActionsMenuApprovalsCopyAndComposer) {
  {
    std::lock_guard lock(app_->mu);
    applyApprovalsLocked(*app_, key_, core::DialogueAccessSnapshot{.Mode = "auto"});
  }
  ASSERT_TRUE(Click(&app_->ownMessage.moreBtn));
  Frame();
  ASSERT_TRUE(app_->ownMessage.open);
  ChatState& st = St();
  OwnMessageState& om = app_->ownMessage;
  const auto copy = chatView(*app_).messageCopyButtons.find(key_ + "|agent|a1");
  ASSERT_NE(copy, chatView(*app_).messageCopyButtons.end());
  Expect({
      {"actions", &om.moreBtn, Role::kButton, "Действия диалога", "", kStateExpanded},
      {"menu", &om.menuTag, Role::kMenu, "Действия диалога", ""},
      {"jump", &om.jumpBtn, Role::kMenuItem, "К моему последнему сообщению", ""},
      {"refresh", &st.refreshBtn, Role::kMenuItem, "Обновить историю", ""},
      {"archive", &st.archiveBtn, Role::kMenuItem, "Архивировать диалог", ""},
      {"approvals", &st.approvalsBtn, Role::kButton, "Автоподтверждение — открыть «Контекст и режим»", ""},
      {"copy", &copy->second->click, Role::kButton, "Скопировать сообщение", ""},
      {"send", &voiceUi(*app_).press.tag, Role::kButton, "Отправить", ""},
  });

  // A search running: the button is busy and says so, the jump item is disabled.
  om.pending = std::make_shared<Chan<OwnMessageResult>>(1);
  Frame();
  Frame();
  Expect({
      {"actions", &om.moreBtn, Role::kButton, "Действия диалога", "Поиск своего сообщения",
       kStateExpanded | kStateBusy},
      {"jump", &om.jumpBtn, Role::kMenuItem, "К моему последнему сообщению", "Поиск своего сообщения уже выполняется",
       kStateDisabled},
  });
  om.pending.reset();
  ASSERT_TRUE(Click(&om.moreBtn));
  Frame();
  Expect({{"closed", &om.moreBtn, Role::kButton, "Действия диалога", "", kStateCollapsed}});
}

TEST_F(ChatAccess, ModelMenuRadioRowsAreChecked) {
  ChatState& st = St();
  ModelMenuState& m = modelMenuState(*app_);
  const AccessNode* chip = app_->Access().tree().Find(&st.modelBtn);
  ASSERT_NE(chip, nullptr);
  const std::string chip_name = chip->sem.name;
  EXPECT_EQ(chip->sem.states & (kStateExpanded | kStateCollapsed), kStateCollapsed);
  ASSERT_TRUE(Click(&st.modelBtn));
  Frame();
  ASSERT_TRUE(app_->modelOpen);
  ASSERT_GE(m.modelBtns.size(), 2u);
  ASSERT_GE(m.effortBtns.size(), 1u);
  Expect({
      {"chip", &st.modelBtn, Role::kButton, chip_name, "", kStateExpanded},
      {"menu", &m.menuTag, Role::kMenu, "Модель и уровень рассуждений", ""},
      {"server default", &m.modelBtns[0], Role::kRadio, "Как в настройках сервера", nullptr,
       kStateChecked | kStateSelected},
      {"model", &m.modelBtns[1], Role::kRadio, "GPT-5", "", 0},
      {"effort default", &m.effortBtns[0], Role::kRadio, "Как у модели", nullptr, kStateChecked | kStateSelected},
  });

  // Down and Up move the focus between the rows; Enter picks the focused one.
  const KeyEvent tab{Key::kTab, true, 0}, down{Key::kDown, true, 0}, up{Key::kUp, true, 0};
  for (int i = 0; i < 100 && app_->Access().focus() != &m.modelBtns[0]; ++i) Frame({}, {tab});
  ASSERT_EQ(app_->Access().focus(), &m.modelBtns[0]);
  Frame({}, {down});
  EXPECT_EQ(app_->Access().focus(), &m.modelBtns[1]);
  Frame({}, {up});
  EXPECT_EQ(app_->Access().focus(), &m.modelBtns[0]);
  Frame({}, {down});
  Frame({}, {KeyEvent{Key::kReturn, true, 0}});
  Frame();
  const AccessNode* picked = app_->Access().tree().Find(&m.modelBtns[1]);
  ASSERT_NE(picked, nullptr);
  EXPECT_TRUE(picked->sem.states & kStateChecked);
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// The composer stands in the Tab order where it is drawn: the first Tab from
// it goes to the controls below it, then to the send button (the microphone
// while nothing is typed), which takes the focus like any button.
TEST_F(ChatAccess, TabFromTheComposerReachesItsControlsAndSend) {
  ChatState& st = St();
  const void* send = &voiceUi(*app_).press.tag;
  const AccessNode* editor = app_->Access().tree().Find(&app_->composer);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->sem.role, Role::kTextField);
  const AccessNode* button = app_->Access().tree().Find(send);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->focusable);
  app_->focusNext = &app_->composer;
  Frame();
  Frame();
  ASSERT_TRUE(app_->composer.Focused());
  Frame({}, {KeyEvent{Key::kTab, true, 0}});
  EXPECT_EQ(app_->Access().focus(), &st.attach.pickBtn);
  Frame({}, {KeyEvent{Key::kTab, true, 0}});
  EXPECT_EQ(app_->Access().focus(), send);
  Frame({}, {KeyEvent{Key::kTab, true, kModShift}});
  EXPECT_EQ(app_->Access().focus(), &st.attach.pickBtn);
  Frame({}, {KeyEvent{Key::kTab, true, kModShift}});
  EXPECT_EQ(app_->Access().focus(), &app_->composer);
  Frame();
  Frame();
  EXPECT_TRUE(app_->composer.Focused());
}

}  // namespace
}  // namespace nolt::ui
