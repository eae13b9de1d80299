// Enrolment of the protected service: the code suffix, the phases with their
// expiry, the application of replies (other executor, failures, enrolment
// seen), the install command's digest check, and the loop's polling.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/executor/executor_enroll.h"

namespace nolt::core {
namespace {

constexpr int64_t kNow = 1'700'000'000;

TEST(EnrollTest, TheSuffixIsFourLatinCapitalsOrDigits) {
  struct Case {
    const char* text;
    const char* suffix;  // nullptr: refused
  } cases[] = {{"ab12", "AB12"}, {" 9Z9Z ", "9Z9Z"}, {"A B1", nullptr}, {"ABC", nullptr},
               {"ABCDE", nullptr}, {"АБ12", nullptr},  // Cyrillic letters
               {"ab-1", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = enrollSuffix(c.text);
    if (c.suffix == nullptr) {
      EXPECT_FALSE(s.has_value());
      EXPECT_FALSE(enrollConfirmParams("pc1", c.text).has_value());
    } else {
      EXPECT_EQ(s.value_or(""), c.suffix);
      EXPECT_EQ(*enrollConfirmParams("pc1", c.text), (Json{{"executorId", "pc1"}, {"codeSuffix", c.suffix}}));
    }
  }
}

TEST(EnrollTest, TheInstallCommandTakesOnlyAFixedFormDigest) {
  const std::string digest(64, 'a');
  EXPECT_EQ(enrollInstallCommand(digest),
            "\"%USERPROFILE%\\Downloads\\nolt-executor-broker-setup.exe\" /OWNER=" + digest);
  for (std::string bad : {std::string(), std::string(63, 'a'), std::string(64, 'A'), digest.substr(0, 60) + "\" /X",
                          digest.substr(0, 63) + " ", digest.substr(0, 62) + "\u200b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(enrollInstallCommand(bad), "");
  }
  // The command carries no break opportunities of its own.
  EXPECT_EQ(enrollInstallCommand(digest).find("\u200b"), std::string::npos);
}

EnrollReply reply(std::string action, std::string state, int64_t expires = kNow + 600) {
  EnrollReply r{.server = "s1", .executor = "pc1", .action = std::move(action), .generation = 1};
  r.view = EnrollView{.ExecutorID = "pc1", .OwnerKeyDigest = std::string(64, 'a'), .State = std::move(state),
                      .ExpiresAt = expires, .CodePrefix = "ABCDEFGH"};
  return r;
}

TEST(EnrollTest, PhasesFollowTheViewTheOfferAndFailures) {
  EnrollState st;
  st.Reset("s1", 1, "pc1");
  const TimePoint now = TimePoint(std::chrono::seconds(kNow));
  EXPECT_EQ(st.Phase(kNow), EnrollPhase::kNone);
  st.Apply(now, reply("offer", "waiting"));
  EXPECT_TRUE(st.active);
  EXPECT_TRUE(st.clearCode);
  EXPECT_EQ(st.Phase(kNow), EnrollPhase::kWaiting);
  EXPECT_EQ(st.Phase(kNow + 600), EnrollPhase::kExpired);  // expires without waiting for a poll
  st.Apply(now, reply("get", "code"));
  EXPECT_EQ(st.Phase(kNow), EnrollPhase::kCode);
  // A failed confirm with a live code keeps the code phase; after expiry it is the error.
  EnrollReply failed = reply("confirm", "code");
  failed.err = Error::New("Код не совпадает");
  st.Apply(now, failed);
  EXPECT_EQ(st.failure, "Код не совпадает");
  EXPECT_EQ(st.Phase(kNow), EnrollPhase::kCode);
  EXPECT_EQ(st.Phase(kNow + 600), EnrollPhase::kError);
  // A failed get is dropped silently.
  EnrollReply get = reply("get", "code");
  get.err = Error::New("нет связи");
  st.Apply(now, get);
  EXPECT_EQ(st.failure, "Код не совпадает");
  // Enrolment confirmed records its time.
  st.Apply(now, reply("confirm", "enrolled"));
  EXPECT_EQ(st.Phase(kNow), EnrollPhase::kEnrolled);
  EXPECT_TRUE(st.enrolledAt.has_value());
  EXPECT_FALSE(st.active);

  // A view about another executor changes nothing.
  EnrollReply other = reply("get", "waiting");
  other.view.ExecutorID = "pc2";
  st.Apply(now, other);
  EXPECT_EQ(st.failure, kEnrollOtherExecutor);
  EXPECT_EQ(st.view.State, "enrolled");

  // Enrolment seen through a poll straight after the code records it too; a
  // block that first sees the executor enrolled shows no enrolment time.
  EnrollState polled;
  polled.Reset("s1", 1, "pc1");
  polled.Apply(now, reply("get", "code"));
  polled.Apply(now, reply("get", "enrolled"));
  EXPECT_TRUE(polled.enrolledAt.has_value());
  EnrollState seen;
  seen.Reset("s1", 1, "pc1");
  seen.Apply(now, reply("get", "enrolled"));
  EXPECT_FALSE(seen.enrolledAt.has_value());
  // With the offer ended and nothing live, an active offer reads as expired.
  EnrollState lost;
  lost.Reset("s1", 1, "pc1");
  lost.Apply(now, reply("offer", "waiting"));
  lost.Apply(now, reply("get", "none"));
  EXPECT_EQ(lost.Phase(kNow), EnrollPhase::kExpired);
  lost.Apply(now, reply("cancel", "none"));
  EXPECT_EQ(lost.Phase(kNow), EnrollPhase::kNone);
}

TEST(EnrollTest, TheLoopPollsByPhaseAndDropsAReplyForAnotherExecutor) {
  FakeClock clock;
  clock.Set(TimePoint(std::chrono::seconds(kNow)));
  std::vector<std::function<void()>> tasks;
  std::vector<std::pair<std::string, Json>> sent;
  std::string state = "waiting";
  ExecutorScreenLink link;
  link.clock = &clock;
  link.host = [](const std::string&) { return ExecutorScreenLink::HostView{true, true, 1}; };
  link.call = [&](const std::string&, int64_t, const std::string& action, const Json& params) -> Result<RawJson> {
    sent.push_back({action, params});
    return RawJson::Of(Json{{"executorId", params.value("executorId", "")}, {"state", state},
                            {"expiresAt", kNow + 900}});
  };
  link.invalidate = [] {};
  link.go = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
  auto run = [&] {
    auto t = std::move(tasks);
    tasks.clear();
    for (auto& f : t) f();
  };
  EnrollState st;
  st.Reset("s1", 1, "pc1");
  st.PollDue(link);
  ASSERT_EQ(sent.size(), 0u);
  run();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "privileged/enrollment/get");
  EXPECT_EQ(sent[0].second, (Json{{"executorId", "pc1"}}));
  st.Poll(link);
  EXPECT_EQ(st.Phase(kNow), EnrollPhase::kWaiting);
  clock.Advance(std::chrono::seconds(2));
  st.PollDue(link);
  EXPECT_TRUE(tasks.empty());  // every 3 s while waiting
  clock.Advance(std::chrono::seconds(1));
  st.PollDue(link);
  EXPECT_EQ(tasks.size(), 1u);
  // The user selects another executor while the request is out: its reply is
  // taken and dropped, and nothing new is sent meanwhile.
  st.Reset("s1", 1, "pc2");
  EXPECT_TRUE(st.busy);
  st.PollDue(link);
  EXPECT_EQ(tasks.size(), 1u);
  run();
  st.Poll(link);
  EXPECT_FALSE(st.busy);
  EXPECT_FALSE(st.loaded);
}

}  // namespace
}  // namespace nolt::core
