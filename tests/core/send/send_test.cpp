// Sending user input against a scripted agent: start versus steer, the
// retries of a refused steer and of an unloaded thread, the delivery check
// after a lost reply, and the local refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/core_live_fixture.h"
#include "core/send/send.h"

namespace nolt::core {
namespace {

using testing::AgentAnswer;
using testing::kServer;
using testing::Eventually;
using namespace std::chrono_literals;

Json TurnReply(const std::string& id) {
  return Json{{"turn", Json{{"id", id}, {"status", "inProgress"}, {"items", Json::array()}}}};
}

class SendTest : public testing::LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    AddThread("th1", Json{{"status", Json{{"type", "idle"}}}});
  }
  // A running turn in the local history.
  void Running(const std::string& turn) {
    std::unique_lock lock(core_->Mu);
    core_->Histories[Key("th1")].Turns.push_back(
        Json{{"id", turn}, {"status", "inProgress"}, {"items", Json::array()}});
  }
  std::vector<Json> Sends() {
    std::vector<Json> out;
    for (const Json& f : agent_.Frames()) {
      const std::string m = StrAt(f, "method");
      if (m == "turn/start" || m == "turn/steer") out.push_back(f);
    }
    return out;
  }
  std::string ThreadStatus() {
    std::shared_lock lock(core_->Mu);
    return StrAt(core_->Threads.at(Key("th1")).Data["status"], "type");
  }
};

TEST_F(SendTest, IdleDialogueStartsTurnWithModelAndEffort) {
  agent_.Result("turn/start", TurnReply("t1"));
  ASSERT_TRUE(core_->Send(Key("th1"), "  привет  ", "gpt-5", "high"));
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(StrAt(sends[0], "method"), "turn/start");
  const Json& p = sends[0]["params"];
  EXPECT_EQ(StrAt(p, "threadId"), "th1");
  EXPECT_FALSE(StrAt(p, "clientUserMessageId").empty());
  EXPECT_EQ(p["input"], Json::parse(R"([{"type":"text","text":"привет"}])"));
  EXPECT_EQ(StrAt(p, "model"), "gpt-5");
  EXPECT_EQ(StrAt(p, "effort"), "high");
  EXPECT_FALSE(p.contains("expectedTurnId"));
  History h = HistoryOf("th1");
  EXPECT_EQ(h.ActiveTurnID(), "t1");
  EXPECT_EQ(h.Model, "gpt-5");
  EXPECT_EQ(h.Effort, "high");
  EXPECT_EQ(ThreadStatus(), "active");
}

TEST_F(SendTest, RunningTurnIsSteeredWithoutModelOrEffort) {
  Running("t0");
  agent_.Result("turn/steer", Json::object());
  ASSERT_TRUE(core_->Send(Key("th1"), "ещё", "gpt-5", "high"));
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(StrAt(sends[0], "method"), "turn/steer");
  const Json& p = sends[0]["params"];
  EXPECT_EQ(StrAt(p, "expectedTurnId"), "t0");
  EXPECT_FALSE(p.contains("model"));
  EXPECT_FALSE(p.contains("effort"));
  EXPECT_EQ(HistoryOf("th1").Model, "");
}

// A steer refused because the turn ended or changed goes out once more as a
// start under the same client message id, now with the model.
TEST_F(SendTest, RefusedSteerIsResentAsStart) {
  const char* refusals[] = {"no active turn", "Expected turn id t0, got t9",
                            "expected active turn id `t0` but found `t9`"};
  for (const char* text : refusals) {
    SCOPED_TRACE(text);
    Running("t0");
    const size_t before = Sends().size();
    agent_.Handle("turn/steer", [text](const Json&) { return AgentAnswer::Err(-32600, text); });
    agent_.Result("turn/start", TurnReply("t1"));
    ASSERT_TRUE(core_->Send(Key("th1"), "текст", "gpt-5", ""));
    auto sends = Sends();
    ASSERT_EQ(sends.size(), before + 2);
    const Json& steer = sends[before];
    const Json& start = sends[before + 1];
    EXPECT_EQ(StrAt(steer, "method"), "turn/steer");
    EXPECT_EQ(StrAt(start, "method"), "turn/start");
    EXPECT_EQ(StrAt(start["params"], "clientUserMessageId"), StrAt(steer["params"], "clientUserMessageId"));
    EXPECT_FALSE(start["params"].contains("expectedTurnId"));
    EXPECT_EQ(StrAt(start["params"], "model"), "gpt-5");
    std::unique_lock lock(core_->Mu);
    core_->Histories.erase(Key("th1"));
  }
}

TEST_F(SendTest, OtherPeerErrorOfSteerIsReturnedWithoutRetryOrDeliveryCheck) {
  Running("t0");
  agent_.Handle("turn/steer", [](const Json&) { return AgentAnswer::Err(-32000, "input too long"); });
  auto st = core_->Send(Key("th1"), "текст", "", "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsRPCError(st.error()));
  EXPECT_EQ(Sends().size(), 1u);
  EXPECT_TRUE(agent_.Calls("thread/items/list").empty());
}

TEST_F(SendTest, UnloadedThreadIsResumedThenStarted) {
  Running("t0");
  agent_.Handle("turn/steer", [](const Json&) { return AgentAnswer::Err(-32600, "thread not found: th1"); });
  agent_.Result("thread/resume", Json{{"thread", Json{{"id", "th1"}, {"status", Json{{"type", "idle"}}}}}});
  agent_.Result("turn/start", TurnReply("t2"));
  ASSERT_TRUE(core_->Send(Key("th1"), "текст", "", ""));
  auto resumes = agent_.Calls("thread/resume");
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0], Json::parse(R"({"threadId":"th1","excludeTurns":true})"));
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(StrAt(sends[1], "method"), "turn/start");
  EXPECT_TRUE(HostOf().subscribed.contains(Key("th1")));
}

// The reply of the start is lost; the server has recorded the message, so the
// delivery check finds it by its client id and the message is not sent again.
TEST_F(SendTest, LostStartReplySettledByDeliveryCheck) {
  agent_.Handle("turn/start", [](const Json&) { return AgentAnswer::NoReply(); });
  std::atomic<int> looks{0};
  std::mutex mu;
  std::string sent_id;
  agent_.Handle("thread/items/list", [&](const Json&) {
    // The first look misses; the second, 5 s later, sees the message.
    if (looks.fetch_add(1) == 0) return AgentAnswer::Ok(Json{{"data", Json::array()}, {"nextCursor", ""}});
    std::lock_guard lock(mu);
    Json item = {{"type", "userMessage"}, {"id", "i1"}, {"clientId", sent_id}};
    return AgentAnswer::Ok(Json{{"data", Json::array({Json{{"turnId", "t1"}, {"item", item}}})}});
  });
  const std::string client_id = "draft-1";
  {
    std::lock_guard lock(mu);
    sent_id = client_id;
  }
  auto done = std::async(std::launch::async, [&] {
    return core_->sendInputIdentityWithIntent(Key("th1"), {Json{{"type", "text"}, {"text", "x"}}}, "", 200ms, "",
                                              client_id, nullptr);
  });
  ASSERT_TRUE(Eventually([&] { return looks.load() == 1 && clock_.PendingTimers() >= 1; }));
  clock_.Advance(kDeliveryPause);
  auto st = done.get();
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(looks.load(), 2);
  EXPECT_EQ(Sends().size(), 1u);
  auto list = agent_.Calls("thread/items/list");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], Json::parse(R"({"threadId":"th1","sortDirection":"desc","limit":12})"));
}

TEST_F(SendTest, LostReplyFoundInLocalHistoryNeedsNoServerLook) {
  agent_.Handle("turn/start", [&](const Json& p) {
    // A live notification puts the message into the history before the reply is lost.
    std::unique_lock lock(core_->Mu);
    core_->Histories[Key("th1")].Turns.push_back(Json{
        {"id", "t1"},
        {"status", "inProgress"},
        {"items", Json::array({Json{{"type", "userMessage"}, {"clientId", StrAt(p, "clientUserMessageId")}}})}});
    return AgentAnswer::NoReply();
  });
  auto st = core_->sendInputWithTimeout(Key("th1"), {Json{{"type", "text"}, {"text", "x"}}}, "", 200ms, "");
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(agent_.Calls("thread/items/list").empty());
  EXPECT_EQ(Sends().size(), 1u);
}

TEST_F(SendTest, LostReplyNeverFoundReturnsTheCallError) {
  agent_.Handle("turn/start", [](const Json&) { return AgentAnswer::NoReply(); });
  agent_.Result("thread/items/list", Json{{"data", Json::array()}});
  auto done = std::async(std::launch::async, [&] {
    return core_->sendInputWithTimeout(Key("th1"), {Json{{"type", "text"}, {"text", "x"}}}, "", 200ms, "");
  });
  for (int pause = 0; pause < kDeliveryLooks - 1; ++pause) {
    ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() >= 1; }));
    clock_.Advance(kDeliveryPause);
  }
  auto st = done.get();
  ASSERT_FALSE(st);
  EXPECT_FALSE(IsRPCError(st.error()));
  EXPECT_EQ(agent_.Calls("thread/items/list").size(), static_cast<size_t>(kDeliveryLooks));
  EXPECT_EQ(Sends().size(), 1u);
}

TEST_F(SendTest, SecondSendOfTheSameDialogueWaits) {
  agent_.Result("turn/start", TurnReply("t1"));
  Status inner = Ok();
  auto st = core_->sendInputIdentityWithIntent(
      Key("th1"), {Json{{"type", "text"}, {"text", "x"}}}, "", 5s, "", "c1", [&]() -> Status {
        inner = core_->Send(Key("th1"), "второе", "", "");
        return Ok();
      });
  ASSERT_TRUE(st);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().Message(), kSendBusy);
  // Released afterwards (the turn now runs, so it steers).
  agent_.Result("turn/steer", Json::object());
  auto third = core_->Send(Key("th1"), "третье", "", "");
  EXPECT_TRUE(third) << third.error().Message();
}

TEST_F(SendTest, FailedIntentSendsNothing) {
  auto st = core_->sendInputIdentityWithIntent(Key("th1"), {Json{{"type", "text"}, {"text", "x"}}}, "", 5s, "", "c1",
                                               [] { return Status(Fail(Error::New("диск полон"))); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "диск полон");
  EXPECT_TRUE(Sends().empty());
}

TEST_F(SendTest, LocalRefusals) {
  EXPECT_EQ(core_->Send(Key("th1"), "/review", "", "").error().Message(), kSlashRefused);
  EXPECT_EQ(core_->Send(Key("th1"), " \n ", "", "").error().Message(), kEmptyMessage);
  EXPECT_EQ(core_->sendWithImagesAsText(Key("th1"), "  ", {}, "", "").error().Message(), kEmptyMessage);
  const std::string half(kMaxSendImageBytes / 2, 'x');
  EXPECT_EQ(core_->sendWithImagesAsText(Key("th1"), "", {half, half, "y"}, "", "").error().Message(),
            kImagesTooLarge);
  EXPECT_EQ(core_->Send(ThreadKey("nope", "th1"), "текст", "", "").error().Message(), kNoConnection);
  EXPECT_TRUE(Sends().empty());
}

TEST_F(SendTest, LeadingSpaceBeforeSlashAndImagesOnly) {
  agent_.Result("turn/start", Json::object());
  ASSERT_TRUE(core_->Send(Key("th1"), "  /tmp/x", "", ""));
  const std::string half(kMaxSendImageBytes / 2, 'x');
  // Exactly 6 MiB together is still allowed.
  const std::string rest(kMaxSendImageBytes / 2 - 3, 'x');
  auto st = core_->sendWithImagesAsText(Key("th1"), " ", {"PNG", half, rest}, "", "");
  ASSERT_TRUE(st) << st.error().Message();
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0]["params"]["input"], Json::parse(R"([{"type":"text","text":"/tmp/x"}])"));
  const Json& images = sends[1]["params"]["input"];
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0], Json::parse(R"({"type":"image","url":"data:image/png;base64,UE5H"})"));
}

}  // namespace
}  // namespace nolt::core
