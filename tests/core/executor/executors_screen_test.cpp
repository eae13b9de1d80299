// The executors screen's request loop over a scripted link: freshness, the
// snapshot's time window and revision floor, one request at a time, replies
// dropped after a switch or a reconnect, the dialogue id added to calls, the
// screen frame's limits, and the automatic poll.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/executor/executor.h"
#include "core/executor/executors_screen.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/executor/executor_records.h"

namespace nolt::core {
namespace {

// Drives the screen loop step by step without threads or a network. Request hands a closure to
// link_.go, which parks it in tasks_; RunTasks runs it, so that link_.call records it in sent_ and
// answers from refusals_ or answers_; Poll then brings the reply into ui_. Because these steps are
// apart, a test can move the clock, change a host's generation or switch servers between sending
// and receiving. The last test checks the text helpers alone.
constexpr int64_t kNow = 1'700'000'000;

// Filled when the parked task runs, not when Request is called, so a test must call RunTasks
// before it looks for a new entry.
struct Sent {
  std::string server;
  int64_t generation;
  std::string action;
  Json params;
};

// A link whose tasks run when the test says so.
class ScreenLoopTest : public ::testing::Test {
 protected:
  // The server s1 has generation 1, the same as ui_, while s2 has 7, so a switch that failed to
  // adopt the new generation would show.
  void SetUp() override {
    clock_.Set(TimePoint(std::chrono::seconds(kNow)));
    hosts_["s1"] = {true, true, 1};
    hosts_["s2"] = {true, true, 7};
    link_.clock = &clock_;
    // An unknown id gives a default HostView instead of inserting an entry, which operator[] would
    // do.
    link_.host = [this](const std::string& id) {
      auto it = hosts_.find(id);
      return it == hosts_.end() ? ExecutorScreenLink::HostView{} : it->second;
    };
    link_.call = [this](const std::string& server, int64_t generation, const std::string& action,
                        const Json& params) -> Result<RawJson> {
      sent_.push_back({server, generation, action, params});
      // A refusal wins over an answer for the same action, so a test can add one without erasing
      // the answer.
      if (auto r = refusals_.find(action); r != refusals_.end()) {
        return Fail(Error::Instead(std::string(ExecutorErrorText(r->second)), Error::Rpc(1, r->second)));
      }
      auto it = answers_.find(action);
      // A failure that carries no agent code, unlike the refusals above. An action without an
      // entry in answers_ ends here, which is enough for tests that look only at what was sent.
      if (it == answers_.end()) return Fail(std::string("нет ответа"));
      return RawJson::Of(it->second);
    };
    link_.selectedThread = [this] { return thread_; };
    // Ignores the bytes and reports size_, so a picture of any size can be tested without building
    // one.
    link_.imageSize = [this](const std::string&) { return size_; };
    link_.invalidate = [] {};
    link_.go = [this](std::function<void()> fn) { tasks_.push_back(std::move(fn)); };
  }
  void RunTasks() {
    // The list is moved out first, so a task that parks another one does not change the vector
    // being walked; the new task waits for the next RunTasks. The clear is needed because a
    // moved-from vector has unspecified contents.
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& t : tasks) t();
  }
  // Goes through the record encoder, so the screen parses the same form that the encoder writes.
  static Json snapshot(int64_t revision, int64_t at) {
    executor::Snapshot s;
    s.Revision = revision;
    s.SnapshotAt = at;
    s.Executors.push_back(executor::Executor{.ID = "pc1", .Name = "ПК"});
    return *ParseJson(executor::EncodeRecord(s));
  }
  int64_t Now() { return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count(); }
  // A list accepted at the current time.
  void Accept(int64_t revision = 1) {
    // This answer stays in place after Accept, and later list requests get it again, with its old
    // time, unless the test replaces it.
    answers_["list"] = snapshot(revision, Now());
    ui_.Request(link_, "list");
    RunTasks();
    ui_.Poll(link_);
    ASSERT_TRUE(ui_.received.has_value()) << ui_.err;
  }

  FakeClock clock_;
  std::map<std::string, ExecutorScreenLink::HostView> hosts_;
  std::map<std::string, Json> answers_;
  std::map<std::string, std::string> refusals_;  // action -> the agent's error code
  std::vector<Sent> sent_;
  std::vector<std::function<void()>> tasks_;
  std::pair<std::string, std::string> thread_;
  // No value stands for a picture whose size cannot be read.
  std::optional<std::pair<int64_t, int64_t>> size_;
  ExecutorScreenLink link_;
  ExecutorScreen ui_{.server = "s1", .generation = 1};
};

// The bound is exclusive: at 59 s the data is fresh, at exactly 60 s it is not. Stale data blocks
// actions but not the list request, or the screen could not recover.
TEST_F(ScreenLoopTest, DataIsFreshForSixtySeconds) {
  Accept();
  EXPECT_TRUE(ui_.Fresh(link_));
  clock_.Advance(std::chrono::seconds(59));
  EXPECT_TRUE(ui_.Fresh(link_));
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(ui_.Fresh(link_));
  const size_t before = sent_.size();
  ui_.Request(link_, "invite");
  EXPECT_EQ(ui_.err, kExecutorsStale);
  EXPECT_EQ(sent_.size(), before);  // nothing sent
  EXPECT_FALSE(ui_.busy);
  ui_.Request(link_, "list");  // the refresh still works
  RunTasks();
  EXPECT_EQ(sent_.back().action, "list");
  EXPECT_EQ(ui_.err, "");  // emptied when a request starts
}

// Both time bounds are inclusive: from 60 s behind to 5 s ahead is accepted. The revision may
// repeat but not fall, so after 5 another 5 passes and 4 is refused.
TEST_F(ScreenLoopTest, SnapshotsOutsideTheWindowOrBelowTheShownRevisionAreRefused) {
  struct Case {
    const char* name;
    int64_t at_offset;
    int64_t revision;
    bool accepted;
  } cases[] = {
      {"5 s ahead", 5, 5, true},   {"6 s ahead", 6, 5, false},      {"60 s behind", -60, 5, true},
      {"61 s behind", -61, 5, false}, {"equal revision", 0, 5, true}, {"one revision lower", 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen forgets the revision floor, and Accept(5) then sets it to 5 for this case.
    ui_ = ExecutorScreen{.server = "s1", .generation = 1};
    Accept(5);
    answers_["list"] = snapshot(c.revision, Now() + c.at_offset);
    ui_.Request(link_, "list");
    RunTasks();
    ui_.Poll(link_);
    EXPECT_EQ(ui_.stale, !c.accepted);
    EXPECT_EQ(ui_.err, c.accepted ? "" : std::string(kExecutorsOldState));
  }
  ui_ = ExecutorScreen{.server = "s1", .generation = 1};
  // On a new screen there is no floor to fall below, so the refusal can only come from the time.
  answers_["list"] = snapshot(1, 0);
  ui_.Request(link_, "list");
  RunTasks();
  ui_.Poll(link_);
  EXPECT_EQ(ui_.err, kExecutorsOldState);  // a time of 0
}

TEST_F(ScreenLoopTest, ARestartedAgentsLowerRevisionIsAcceptedOnItsNewConnection) {
  Accept(10);
  // A raised generation is what a reconnect looks like to the screen.
  hosts_["s1"].generation = 2;
  ui_.BeginFrame(link_, "s1");  // adopts the generation and polls
  EXPECT_TRUE(ui_.stale);
  // Set after the poll was parked but before it runs, because the answer is looked up only when
  // the task runs.
  answers_["list"] = snapshot(3, Now());
  RunTasks();
  ui_.Poll(link_);
  EXPECT_EQ(ui_.err, "");
  EXPECT_FALSE(ui_.stale);
  // The floor of 10 belonged to the old connection; kept, it would refuse revision 3 here.
  EXPECT_EQ(ui_.snapshot.Revision, 3);
}

TEST_F(ScreenLoopTest, OneRequestAtATime) {
  Accept();
  ui_.Request(link_, "invite");
  ui_.Request(link_, "list");  // in flight: nothing, no text
  EXPECT_EQ(tasks_.size(), 1u);
  EXPECT_EQ(ui_.err, "");
  ui_.Poll(link_);  // nothing has come back: returns at once
  EXPECT_TRUE(ui_.busy);
  // There is no answer for invite, so the reply is a failure, and it frees the screen just as a
  // success would.
  RunTasks();
  ui_.Poll(link_);
  EXPECT_FALSE(ui_.busy);
}

TEST_F(ScreenLoopTest, AReplyForAnEarlierServerOrConnectionIsDropped) {
  Accept(1);
  answers_["list"] = snapshot(9, Now());
  ui_.Request(link_, "list");
  ui_.SwitchServer(link_, "s2");
  EXPECT_FALSE(ui_.busy);
  EXPECT_TRUE(ui_.stale);
  EXPECT_EQ(ui_.generation, 7);
  RunTasks();  // the old request ends into the old queue
  ui_.Poll(link_);
  // Zero is the default revision: the switch emptied the snapshot, and the late reply with
  // revision 9 did not fill it.
  EXPECT_EQ(ui_.snapshot.Revision, 0);
  EXPECT_FALSE(ui_.received.has_value());

  // A reconnect while a confirmed action is out: dropped, stale, no text.
  ui_ = ExecutorScreen{.server = "s1", .generation = 1};
  hosts_["s1"].generation = 1;
  Accept(1);
  ui_.confirmation = ExecutorConfirmation{.title = "Подтвердить привязку", .action = "approve"};
  answers_["approve"] = snapshot(2, Now());
  ui_.Request(link_, "approve", Json{{"requestId", "r"}, {"revision", 1}});
  // The request was parked under generation 1 and the host moves to 2 before the reply is polled.
  // The reply says revision 2, yet the screen keeps 1, since a result from another connection
  // cannot be trusted to follow on from what is shown.
  hosts_["s1"].generation = 2;
  RunTasks();
  ui_.Poll(link_);
  EXPECT_TRUE(ui_.stale);
  EXPECT_FALSE(ui_.confirmation.has_value());
  EXPECT_EQ(ui_.err, "");
  EXPECT_EQ(ui_.snapshot.Revision, 1);
}

// The dialogue is added to call and scenarios/run alone, and only if it belongs to the screen's
// server. An id given by the caller is never overwritten.
TEST_F(ScreenLoopTest, CallsCarryTheSelectedDialogueOfTheSameServer) {
  struct Case {
    const char* name;
    std::string action;
    std::pair<std::string, std::string> thread;
    Json params;
    std::string want;  // empty: no threadId
  } cases[] = {
      {"call, same server", "call", {"s1", "t9"}, Json::object(), "t9"},
      {"run, same server", "scenarios/run", {"s1", "t9"}, Json::object(), "t9"},
      {"call, other server", "call", {"s2", "t9"}, Json::object(), ""},
      {"call, none selected", "call", {"", ""}, Json::object(), ""},
      {"given threadId kept", "call", {"s1", "t9"}, Json{{"threadId", "mine"}}, "mine"},
      {"other actions", "revoke", {"s1", "t9"}, Json::object(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = ExecutorScreen{.server = "s1", .generation = 1};
    Accept();
    thread_ = c.thread;
    ui_.Request(link_, c.action, c.params);
    RunTasks();
    ui_.Poll(link_);
    const Json& p = sent_.back().params;
    EXPECT_EQ(sent_.back().action, c.action);
    if (c.want.empty()) {
      EXPECT_FALSE(p.contains("threadId"));
    } else {
      EXPECT_EQ(p.value("threadId", ""), c.want);
    }
  }
}

TEST_F(ScreenLoopTest, TheScreenFrameIsShownOnlyFreshAndItsPictureWithinLimits) {
  auto frameJob = [&](int64_t captured_ago, std::string state) {
    // The result claims 10 by 10 in every case, yet the first is measured as 1920 by 1080 and
    // shown, and the second as 8193 wide and refused. The limits therefore go by the measured
    // size, not by the claim.
    Json result = {{"sessionId", "gs"}, {"frameId", "f1"}, {"capturedAt", Now() - captured_ago},
                   {"expiresAt", Now() + 30}, {"state", state}, {"width", 10}, {"height", 10},
                   {"data", cloud::Base64Encode("PNG", cloud::Base64Form::kStd)}, {"mime", "image/png"}};
    Json job = {{"id", "j1"}, {"executorId", "pc1"}, {"state", "succeeded"}, {"result", result}};
    return job;
  };
  // Frame and picture are judged apart: a picture over the limits is left out while its frame is
  // kept without an error. 8000 by 4001 has sides that are short enough but makes 32,008,000
  // pixels. A frame that is too old or not available loses both.
  struct Case {
    const char* name;
    int64_t ago;
    std::string state;
    std::optional<std::pair<int64_t, int64_t>> size;
    bool frame, picture;
  } cases[] = {
      {"fresh", 2, "available", std::pair<int64_t, int64_t>{1920, 1080}, true, true},
      {"8193 px wide", 2, "available", std::pair<int64_t, int64_t>{8193, 10}, true, false},
      {"over 32 M pixels", 2, "available", std::pair<int64_t, int64_t>{8000, 4001}, true, false},
      {"no header", 2, "available", std::nullopt, true, false},
      {"captured 31 s ago", 31, "available", std::pair<int64_t, int64_t>{10, 10}, false, false},
      {"not available", 2, "locked", std::pair<int64_t, int64_t>{10, 10}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = ExecutorScreen{.server = "s1", .generation = 1};
    Accept();
    ui_.selected = "pc1";
    // Marks j1 as the awaited job; its reply is then read as a screen frame.
    ui_.screenJob = "j1";
    size_ = c.size;
    answers_["jobs/get"] = frameJob(c.ago, c.state);
    ui_.Request(link_, "jobs/get", Json{{"jobId", "j1"}});
    RunTasks();
    ui_.Poll(link_);
    EXPECT_EQ(ui_.frame.FrameID.empty(), !c.frame);
    EXPECT_EQ(ui_.frameImage.has_value(), c.picture);
    EXPECT_EQ(ui_.err, c.frame ? "" : std::string(kExecutorsNoFrame));
    // The awaited job's reply ends the wait even when its frame is refused.
    EXPECT_EQ(ui_.screenJob, "");
  }
  // A reply for another job leaves the awaited one and marks the data stale.
  ui_ = ExecutorScreen{.server = "s1", .generation = 1};
  Accept();
  ui_.screenJob = "j2";
  // This answer has the id j1, while j2 was asked for and is awaited.
  answers_["jobs/get"] = frameJob(2, "available");
  ui_.Request(link_, "jobs/get", Json{{"jobId", "j2"}});
  RunTasks();
  ui_.Poll(link_);
  EXPECT_EQ(ui_.err, kExecutorsOtherJob);
  EXPECT_TRUE(ui_.stale);
  EXPECT_EQ(ui_.screenJob, "j2");

  // A job the agent no longer knows ends the check, so the polls go back to
  // the list instead of asking for it again; a failed call keeps waiting.
  for (const auto& [code, waits] : {std::pair{"job_not_found", false}, std::pair{"", true}}) {
    SCOPED_TRACE(code);
    ui_ = ExecutorScreen{.server = "s1", .generation = 1};
    Accept();
    ui_.screenJob = "j3";
    // The answer of the earlier cases must go, or the round without a code would succeed. Clearing
    // the refusals likewise keeps the first round's code out of the second.
    answers_.erase("jobs/get");
    refusals_.clear();
    if (*code != '\0') refusals_["jobs/get"] = code;
    ui_.Request(link_, "jobs/get", Json{{"jobId", "j3"}});
    RunTasks();
    ui_.Poll(link_);
    EXPECT_TRUE(ui_.stale);
    EXPECT_EQ(ui_.screenJob, waits ? "j3" : "");
  }
}

TEST_F(ScreenLoopTest, TheFirstFramePicksTheFirstServerAndPollsEveryFiveSeconds) {
  ui_ = ExecutorScreen{};
  answers_["list"] = snapshot(1, Now());
  ui_.BeginFrame(link_, "s1");
  EXPECT_EQ(ui_.server, "s1");
  ASSERT_EQ(tasks_.size(), 1u);  // polled at once
  RunTasks();
  // BeginFrame also takes in the reply that RunTasks produced, so no separate Poll is needed
  // before the selection is made.
  ui_.BeginFrame(link_, "s1");
  EXPECT_EQ(ui_.selected, "pc1");  // the first executor of the first snapshot
  // Exactly 5 s after the poll is still too early. At 6 s a poll is due, but the open form holds
  // it, and it goes out in the first frame after the form closes.
  clock_.Advance(std::chrono::seconds(5));
  ui_.BeginFrame(link_, "s1");
  EXPECT_TRUE(tasks_.empty());  // not more than every 5 s
  clock_.Advance(std::chrono::seconds(1));
  ui_.editing = "pc1";  // an open form holds the poll
  ui_.BeginFrame(link_, "s1");
  EXPECT_TRUE(tasks_.empty());
  ui_.editing.clear();
  ui_.BeginFrame(link_, "s1");
  EXPECT_EQ(tasks_.size(), 1u);
}

// An empty state has its own text, while an unknown one is passed through as it came. A plain
// operation is shown as JSON without its unset fields. For PowerShell the script's line breaks are
// kept, but the zero-width space is written out as an escape, so a hidden character becomes
// visible to whoever approves it.
TEST(ExecutorTexts, StatesDatesAndOperations) {
  EXPECT_EQ(executorState(""), "Неизвестно");
  EXPECT_EQ(executorState("cancelled"), "Отменено");
  EXPECT_EQ(executorState("weird"), "weird");
  EXPECT_EQ(executorDate(0), "неизвестно");
  EXPECT_EQ(executorOperationText(executor::Operation{.Kind = "screen"}), "{\n  \"kind\": \"screen\"\n}");
  const std::string ps =
      executorOperationText(executor::Operation{.Kind = "system-powershell", .TimeoutSeconds = 120, .Text = "a\nb\u200b"});
  EXPECT_EQ(ps, "SYSTEM · фоновый PowerShell · без окна и UAC · таймаут 120 с\na\nb\\u{200B}");
}

}  // namespace
}  // namespace nolt::core
