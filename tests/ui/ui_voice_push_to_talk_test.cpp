// Push-to-talk on the fake clock with a fake recorder: a tap sends, a hold
// records, a slide left marks for deletion, and a released recording goes to
// the voice send, whose failure names the recording and puts the text back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/eventually.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_widgets.h"
#include "ui/voice/voice_ui.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testing::Press;
using testing::Release;

// What happened to one recording, held apart from the recorder so that a test can still read the
// counts after the app has dropped its recorder. The counts are atomic because the tests poll them
// while background tasks may be stopping or cancelling.
struct FakeRecording {
  std::atomic<int> stops{0}, cancels{0};
  std::string path = "/tmp/nolt-voice-test/voice-20261219-210000.wav";
};

class FakeRecorder : public voice::Recorder {
 public:
  explicit FakeRecorder(std::shared_ptr<FakeRecording> r) : r_(std::move(r)) {}
  void Cancel() override { ++r_->cancels; }
  // Hands back the path without creating a file there, so a send that follows has only the name to
  // work with.
  Result<std::string> Stop() override {
    ++r_->stops;
    return r_->path;
  }

 private:
  std::shared_ptr<FakeRecording> r_;
};

// An app with one server and one selected conversation, whose voice button is the real one but
// whose microphone is replaced by two functions: available answers from mic_, and startRecorder
// waits at a gate before it returns a FakeRecorder. Tests press at at_, move the fake clock, and
// draw frames, since a press passes the hold mark and a started recorder is taken over only when a
// frame runs.
class PushToTalk : public testing::AppFixture {
 protected:
  void SetUp() override {
    core::State st;
    core::Server s;
    s.ID = "srv";
    s.Name = "Альфа";
    st.Servers = {s};
    Make(std::move(st));
    thread_.ServerID = "srv";
    thread_.Data = Json{{"id", "t1"}};
    // The key is built after the server and thread ids are filled in; the selection, the status
    // line and the sending and error maps all have to use this same key.
    key_ = thread_.Key();
    app_->selected = key_;
    VoiceUi& v = voiceUi(*app_);
    v.available = [this]() -> Status {
      if (!mic_) return Fail("микрофон не найден");
      return Ok();
    };
    // Counted before the wait, so a test can see that a start is under way while the microphone is
    // still closed. The wait must run off the frame's thread: a test that closes the gate opens it
    // only after Frame has returned.
    v.startRecorder = [this](const std::string&) -> Result<std::shared_ptr<voice::Recorder>> {
      ++starts_;
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return open_; });
      return std::shared_ptr<voice::Recorder>(std::make_shared<FakeRecorder>(rec_));
    };
    // The frame drains the draft writes as the conversation's wiring does.
    app_->hooks.drainDraftMutations = [this] { drainDraftMutations(*app_); };
    // The button at (300, 100), the composer's status line under it.
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      return column(c, 0, {[&](Ctx& x) {
                             return Inset(x, Edges{100, 0, 300, 0}, [&](Ctx& y) { return voiceSend(*app_, y, thread_); });
                           },
                           [&](Ctx& x) { return voiceIndicator(*app_, x, key_); }});
    };
    Frame();
    at_ = Point{300 + 17, 100 + 17};  // the middle of the 34 dp circle
  }
  void TearDown() override {
    // The gate opens first, otherwise WaitTasks would wait for a start that is still blocked on
    // it.
    Open();
    app_->WaitTasks();
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  VoicePress& State() { return voiceUi(*app_).press; }
  bool Shows(std::string_view s) { return testing::Shows(*app_, s); }
  // Frames on the fake clock until the recorder start has been taken.
  bool UntilRecording() {
    return testing::FramesUntil([&] { return State().rec != nullptr; },
                                [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
  static PointerEvent Move(Point p) {
    PointerEvent e;
    e.kind = PointerEvent::kMove;
    e.pos = p;
    return e;
  }

  core::Thread thread_;
  std::string key_;
  Point at_;
  bool mic_ = true;
  std::atomic<int> starts_{0};
  // The counters given to the next recorder that starts; a test that records several times puts a
  // new object here to count from zero.
  std::shared_ptr<FakeRecording> rec_ = std::make_shared<FakeRecording>();
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. True lets a start return at once; false holds it as a slow microphone would.
  bool open_ = true;
};

TEST_F(PushToTalk, ATapSendsAndStartsNoRecorder) {
  app_->composer.SetText("  ");
  Frame({Press(at_)});
  // One millisecond short of the 450 ms hold mark, so this is still a tap.
  clock_.Advance(449ms);
  Frame({Release(at_)});
  EXPECT_EQ(starts_.load(), 0);
  EXPECT_FALSE(State().pressing);
  // Checked again once the tasks are done, since a recorder started in the background could be
  // counted late.
  app_->WaitTasks();
  EXPECT_EQ(starts_.load(), 0);
}

TEST_F(PushToTalk, HoldRecordsWithTheTimerAndSlidingLeftMarksForDeletion) {
  Frame({Press(at_)});
  ASSERT_TRUE(app_->LastRequests().at);
  EXPECT_EQ(*app_->LastRequests().at, State().pressAt + 450ms) << "one redraw at the mark, no polling";
  clock_.Advance(449ms);
  Frame();
  EXPECT_EQ(starts_.load(), 0);
  // 449 + 1 = 450 ms: the mark itself already counts as a hold.
  clock_.Advance(1ms);
  Frame();
  ASSERT_TRUE(Eventually([&] { return starts_.load() == 1; }));
  ASSERT_TRUE(UntilRecording());
  clock_.Advance(65s);
  Frame();
  EXPECT_TRUE(Shows("Запись 1:05 · отпустите — отправить, сдвиньте влево — отменить"));
  ASSERT_TRUE(app_->LastRequests().at);
  EXPECT_EQ(*app_->LastRequests().at, clock_.Now() + 250ms) << "the timer's redraw";

  Frame();
  // The limit lies between 79 and 81 px left of the press. Crossing it only sets a mark, and
  // sliding back to 79 clears it; the release decides, here at 90 px with the mark set.
  Frame({Move(Point{at_.x - 81, at_.y})});
  EXPECT_TRUE(State().cancel);
  EXPECT_TRUE(Shows("Отпустите — запись будет удалена"));
  Frame({Move(Point{at_.x - 79, at_.y})});
  EXPECT_FALSE(State().cancel);
  Frame({Move(Point{at_.x - 90, at_.y})});
  Frame({Release(Point{at_.x - 90, at_.y})});
  ASSERT_TRUE(Eventually([&] { return rec_->cancels.load() == 1; }));
  EXPECT_EQ(rec_->stops.load(), 0) << "a marked recording is deleted, not sent";
  EXPECT_EQ(State().rec, nullptr);
}

// The window losing the focus, or the pointer with no button held any more
// (the release went elsewhere), cancels the press: the recording is deleted
// and nothing is sent. Leaving with the button held keeps recording.
TEST_F(PushToTalk, ACancelledPressDeletesTheRecording) {
  struct Case {
    const char* what;
    PointerEvent::Kind kind;
    uint8_t buttons;
    bool cancels;
  };
  const Case cases[] = {
      {"leaving with the button held", PointerEvent::kLeave, 1, false},
      {"leaving without a button held", PointerEvent::kLeave, 0, true},
      {"the focus lost", PointerEvent::kCancel, 1, true},
  };
  for (const Case& c : cases) {
    // Fresh counters for each case, so a stop or cancel from the round before is not counted
    // again.
    rec_ = std::make_shared<FakeRecording>();
    Frame({Press(at_)});
    clock_.Advance(450ms);
    Frame();
    ASSERT_TRUE(UntilRecording()) << c.what;
    // For a leave the held buttons decide: 1 keeps recording, 0 cancels. A lost focus cancels even
    // with the button still down.
    PointerEvent e;
    e.kind = c.kind;
    e.buttons = c.buttons;
    Frame({e});
    if (!c.cancels) {
      EXPECT_NE(State().rec, nullptr) << c.what;
      Frame({Release(at_)});
      ASSERT_TRUE(Eventually([&] { return rec_->stops.load() == 1; })) << c.what;
      // Lets this round's send finish, because a mark left in sending would fail the check in the
      // cases that follow.
      app_->WaitTasks();
      continue;
    }
    EXPECT_EQ(State().rec, nullptr) << c.what;
    EXPECT_FALSE(State().pressing) << c.what;
    ASSERT_TRUE(Eventually([&] { return rec_->cancels.load() == 1; })) << c.what;
    // The release that arrives after the cancel must find no press to finish, so it neither stops
    // the recorder nor sends.
    Frame({Release(at_)});
    app_->WaitTasks();
    EXPECT_EQ(rec_->stops.load(), 0) << c.what << ": nothing is sent";
    std::lock_guard lock(app_->mu);
    EXPECT_FALSE(chatState(*app_).sending.contains(key_)) << c.what;
  }
}

TEST_F(PushToTalk, ReleasedBeforeTheMicrophoneOpenedCancelsTheRecorder) {
  {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  Frame({Press(at_)});
  clock_.Advance(500ms);
  Frame();
  ASSERT_TRUE(Eventually([&] { return starts_.load() == 1; }));
  // The start has been counted but is waiting at the gate, so there is no recorder to cancel yet.
  // The release has to be remembered until the recorder arrives, and frames keep running below so
  // that it is taken and cancelled.
  Frame({Release(at_)});
  Open();
  ASSERT_TRUE(testing::FramesUntil([&] { return rec_->cancels.load() == 1; },
                                   [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }));
  EXPECT_EQ(State().rec, nullptr);
  EXPECT_EQ(rec_->stops.load(), 0);
}

TEST_F(PushToTalk, ARightPressAndAMissingMicrophone) {
  Frame({Press(at_, Button::kSecondary)});
  EXPECT_FALSE(State().pressing);
  mic_ = false;
  Frame({Press(at_)});
  // Holding past the mark without a microphone ends the press instead of starting a recorder, and
  // the reason from available is appended to the error shown.
  clock_.Advance(450ms);
  Frame();
  EXPECT_FALSE(State().pressing);
  EXPECT_EQ(starts_.load(), 0);
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->sendErr, "Голосовые недоступны: микрофон не найден");
}

TEST_F(PushToTalk, AFailedSendNamesTheRecordingAndPutsTheTextBack) {
  Frame({Press(at_)});
  clock_.Advance(450ms);
  Frame();
  ASSERT_TRUE(UntilRecording());
  clock_.Advance(2s);
  Frame({Release(at_)});
  // The send fails: the server is not connected.
  ASSERT_TRUE(testing::FramesUntil(
      [&] {
        // Locked only for the check, so that the frames between checks run without the lock. Both
        // conditions are needed: the sending mark is also absent before the send has begun, and
        // only the delivery error shows that it has ended.
        std::lock_guard lock(app_->mu);
        return !chatState(*app_).sending.contains(key_) && chatState(*app_).deliveryErrors.contains(key_);
      },
      [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }, 5s))
      << "stops " << rec_->stops.load() << " sending " << chatState(*app_).sending.size() << " errors "
      << chatState(*app_).deliveryErrors.size() << " status " << voiceUi(*app_).press.status.size();
  EXPECT_EQ(rec_->stops.load(), 1);
  std::lock_guard lock(app_->mu);
  // The error carries the path of the recording, so a failed send still tells the user where the
  // file is.
  EXPECT_NE(chatState(*app_).deliveryErrors[key_].find("нет соединения с сервером. Запись сохранена: " + rec_->path),
            std::string::npos)
      << chatState(*app_).deliveryErrors[key_];
  EXPECT_FALSE(voiceUi(*app_).press.status.contains(key_)) << "the progress text is gone";
}

TEST_F(PushToTalk, ARecordingFinishedWhileASendIsInFlightIsDiscarded) {
  {
    std::lock_guard lock(app_->mu);
    // Set by hand to stand for an earlier send of this conversation that has not finished.
    chatState(*app_).sending[key_] = true;
  }
  Frame({Press(at_)});
  clock_.Advance(450ms);
  Frame();
  ASSERT_TRUE(UntilRecording());
  clock_.Advance(1s);
  Frame({Release(at_)});
  ASSERT_TRUE(Eventually([&] { return rec_->cancels.load() == 1; }));
  EXPECT_EQ(rec_->stops.load(), 0);
  std::lock_guard lock(app_->mu);
  // Had the mark been erased, the lookup would insert false and the check would fail, so this
  // covers both a cleared and a removed mark.
  EXPECT_TRUE(chatState(*app_).sending[key_]) << "the send in flight keeps its mark";
}

}  // namespace
}  // namespace nolt::ui
