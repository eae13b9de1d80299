// The send path from the composer: Enter in the real editor through the
// frame, the draft write after the frame, the send task with its progress,
// one send per dialogue at a time, refusals, and delivery errors with the
// transient error line on the fake clock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_send.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// A send hook that records each call and returns what the test releases.
struct FakeSend {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<core::Draft> calls;
  std::vector<std::string> keys;
  std::optional<Status> release;
  std::string progress;  // reported before waiting, when set

  SendDraftFn Fn() {
    return [this](const std::string& key, const std::string&, const std::string&, const core::StatusFn& report,
                  core::Draft d, bool) -> Status {
      if (!progress.empty()) report(progress);
      std::unique_lock lock(mu);
      calls.push_back(std::move(d));
      keys.push_back(key);
      cv.notify_all();
      cv.wait(lock, [&] { return release.has_value(); });
      return *std::exchange(release, std::nullopt);
    };
  }
  bool WaitCalls(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return calls.size() >= n; });
  }
  void Release(Status s) {
    std::lock_guard lock(mu);
    release = std::move(s);
    cv.notify_all();
  }
};

class ChatSend : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    AddServer("s1", true);
    a = AddThread("s1", "a", "Первый");
    b = AddThread("s1", "b", "Второй");
    St().hooks.sendDraft = send.Fn();
  }
  void TearDown() override {
    send.Release(Ok());  // a send still waiting ends with the fixture
    ChatFixture::TearDown();
  }
  void Open(const std::string& key) {
    app_->openThread(key);
    Frame();  // the composer takes the focus
  }
  void Type(const std::string& text) { app_->RunFrame(Size{1120, 740}, 1, {}, {}, {TextEvent{text}}); }
  void Enter() {
    Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}});
    Frame();  // the pane reads the editor's submit
  }
  bool SendingOf(const std::string& key) { return uploadState(*app_, key).second; }
  bool Settled(const std::string& key) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (SendingOf(key)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  bool HasArea(const void* tag) const {
    for (const Area& area : app_->FrameInput().areas()) {
      if (area.tag == tag) return true;
    }
    return false;
  }
  size_t Occurrences(std::string_view s) const {
    size_t n = 0;
    const std::string all = Texts();
    for (size_t at = all.find(s); at != std::string::npos; at = all.find(s, at + 1)) ++n;
    return n;
  }
  void SetStatus(const std::string& key, const char* type) {
    std::unique_lock lock(core_->Mu);
    core_->Threads[key].Data.Set("status", Json{{"type", type}});
  }

  FakeSend send;
  std::string a, b;
};

TEST_F(ChatSend, EnterSendsTheTypedTextOnceWhileASendIsUnderWay) {
  Open(a);
  Type("Привет, агент");
  Enter();
  ASSERT_TRUE(send.WaitCalls(1));
  EXPECT_EQ(send.calls[0].Text, "Привет, агент");
  EXPECT_EQ(core_->Draft(a).Text, "Привет, агент");  // written before the capture
  EXPECT_TRUE(SendingOf(a));
  Frame();
  EXPECT_FALSE(Shows("Работайте с Codex"));  // the editor still holds the text

  Enter();  // ignored without a message
  Enter();
  drainDraftMutations(*app_);
  EXPECT_EQ(St().tasks.Running(), 1u);
  {
    std::lock_guard lock(app_->mu);
    EXPECT_TRUE(app_->sendErr.empty());
  }
  send.Release(Ok());
  ASSERT_TRUE(Settled(a));
  EXPECT_EQ(send.calls.size(), 1u);
  std::lock_guard lock(app_->mu);
  EXPECT_FALSE(St().deliveryErrors.contains(a));
}

TEST_F(ChatSend, BlankTextHandoffAndAPendingModelAreRefused) {
  Open(a);
  Type("   ");
  Enter();
  EXPECT_FALSE(SendingOf(a));
  EXPECT_TRUE(app_->sendErr.empty());

  Type("текст");
  auto handoff = [&](bool on) {
    std::lock_guard lock(app_->mu);
    if (on) {
      app_->runtimeHandoff.pending[a] = std::make_shared<modelHandoff>();
    } else {
      app_->runtimeHandoff.pending.erase(a);
    }
  };
  handoff(true);
  // A choice still resolving the server's default.
  ModelChoice& choice = modelMenuState(*app_).choices[a];
  choice = ModelChoice{"gpt-x", "high", std::make_shared<ModelChoiceQueue>(1)};
  Enter();
  EXPECT_EQ(app_->sendErr, kHandoffPending);
  handoff(false);
  Enter();
  EXPECT_EQ(app_->sendErr, kModelPending);
  EXPECT_FALSE(SendingOf(a));
  drainDraftMutations(*app_);  // the frame's end queues the draft write on a task
  EXPECT_EQ(core_->Draft(a).Text, "   текст");  // saved, not sent

  choice.pending.reset();
  Enter();
  ASSERT_TRUE(send.WaitCalls(1));
  send.Release(Ok());
  ASSERT_TRUE(Settled(a));
}

TEST_F(ChatSend, FailedSendKeepsItsDeliveryErrorAndTheLineShowsFor15Seconds) {
  Open(a);
  Type("сообщение");
  Enter();
  ASSERT_TRUE(send.WaitCalls(1));
  send.Release(Fail(std::string("сеть недоступна")));
  ASSERT_TRUE(Settled(a));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(St().deliveryErrors[a], "Не удалось подтвердить отправку: сеть недоступна. Текст и вложения сохранены.");
    EXPECT_EQ(app_->sendErr, "сеть недоступна");
  }
  Frame();
  EXPECT_TRUE(Shows("Не удалось подтвердить отправку"));
  EXPECT_TRUE(Shows("Скрепка или перетащите"));  // the delivery error takes the line's place

  Open(b);  // opening a dialogue clears the line; b has no delivery error
  setSendErr(*app_, "История уже обновляется");
  Frame();
  EXPECT_TRUE(Shows("История уже обновляется"));
  clock_.Advance(14s);
  Frame();
  EXPECT_TRUE(Shows("История уже обновляется"));
  clock_.Advance(1s);
  Frame();
  EXPECT_FALSE(Shows("История уже обновляется"));
  EXPECT_TRUE(Shows("Скрепка или перетащите"));
}

TEST_F(ChatSend, FailureOfADialogueNoLongerShownLeavesTheErrorLine) {
  Open(a);
  Type("в фоне");
  Enter();
  ASSERT_TRUE(send.WaitCalls(1));
  Open(b);
  send.Release(Fail(std::string("отказ")));
  ASSERT_TRUE(Settled(a));
  std::lock_guard lock(app_->mu);
  EXPECT_TRUE(St().deliveryErrors.contains(a));
  EXPECT_TRUE(app_->sendErr.empty());
}

TEST_F(ChatSend, ProgressIsShownUntilTheSendEnds) {
  send.progress = "Передача файла · 40%";
  Open(a);
  Type("с файлом");
  Enter();
  ASSERT_TRUE(send.WaitCalls(1));
  EXPECT_EQ(uploadState(*app_, a).first, "Передача файла · 40%");
  Frame();
  EXPECT_TRUE(Shows("Передача файла · 40%"));
  send.Release(Ok());
  ASSERT_TRUE(Settled(a));
  EXPECT_EQ(uploadState(*app_, a).first, "");
}

TEST_F(ChatSend, LiteralSendOfAChangedDraftIsRefusedOnTheErrorLine) {
  Open(a);
  Type("/review как текст");
  Frame();
  {
    // Queued as a frame queues it; the draft then changes on another device
    // before the frame ends.
    std::shared_lock core_lock(core_->Mu);
    {
      std::lock_guard lock(app_->mu);
      app_->draftFrame = true;
    }
    submitWithChoice(*app_, a, true);
  }
  {
    std::unique_lock lock(core_->Mu);
    core::Draft& d = core_->draftLocked(a);
    d.Text = "изменено";
    d.Changes += 1;
  }
  {
    std::lock_guard lock(app_->mu);
    app_->draftFrame = false;
  }
  drainDraftMutations(*app_);
  EXPECT_EQ(app_->sendErr, kLiteralDraftChanged);
  EXPECT_FALSE(SendingOf(a));
  EXPECT_TRUE(send.calls.empty());
}

TEST_F(ChatSend, StopCircleFollowsTheStatusAndTheSpinnerTakesTheSendSlot) {
  Open(a);  // no status member: idle
  EXPECT_TRUE(Shows(kIdleHint));
  EXPECT_FALSE(HasArea(&St().stopBtn));
  EXPECT_TRUE(HasArea(&voiceUi(*app_).press.tag));
  SetStatus(a, "active");
  Frame();
  EXPECT_TRUE(Shows(kActiveHint));
  EXPECT_TRUE(HasArea(&St().stopBtn));
  Type("ещё");
  Enter();
  ASSERT_TRUE(send.WaitCalls(1));
  Frame();
  EXPECT_FALSE(HasArea(&voiceUi(*app_).press.tag));  // the spinner
  EXPECT_TRUE(HasArea(&St().stopBtn));
  send.Release(Ok());
  ASSERT_TRUE(Settled(a));
}

TEST_F(ChatSend, ArchivedDialogueShowsOnlyItsNoticeAndOneError) {
  {
    std::unique_lock lock(core_->Mu);
    core_->Archived[a] = core_->Threads[a];
    core_->Threads.erase(a);
  }
  Open(a);
  {
    std::lock_guard lock(app_->mu);
    St().archiveErr = "не удалось вернуть";
  }
  setSendErr(*app_, "не удалось вернуть");
  Frame();
  EXPECT_TRUE(Shows(kArchivedNotice));
  EXPECT_EQ(Occurrences("не удалось вернуть"), 1u);
  EXPECT_FALSE(Shows(kIdleHint));
  EXPECT_FALSE(HasArea(&voiceUi(*app_).press.tag));
  Frame({}, {KeyEvent{Key::kReturn, true, 0}});
  Frame();
  EXPECT_FALSE(SendingOf(a));
}

TEST_F(ChatSend, CtrlEnterContinuesAListAndNeverSends) {
  Open(a);
  Type("- первый");
  Frame({}, {KeyEvent{Key::kReturn, true, kModCtrl}, KeyEvent{Key::kReturn, false, kModCtrl}});
  Frame();
  EXPECT_EQ(app_->composer.Text(), "- первый\n- ");
  EXPECT_FALSE(SendingOf(a));
}

}  // namespace
}  // namespace nolt::ui
