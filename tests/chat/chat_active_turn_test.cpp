// The active-turn lookup against a scripted agent: the status short cut,
// the turn listing and the fallbacks for agents that lack a method, and
// running turns without a usable id.
#include <gtest/gtest.h>

#include "core/live/live_history.h"
#include "core/core_live_fixture.h"

namespace nolt::core {
namespace {

using testing::AgentAnswer;

// Runs the lookup for thread th1 through client_, while agent_ holds the scripted replies and
// records the parameters of each call, so a test can check both the answer and the route taken to
// it.
class ActiveTurn : public testing::LiveTest {
 protected:
  Result<std::string> Lookup() { return activeThreadTurn(*client_, "th1"); }
  // The refusal of an agent that does not know a method or parameter. The fallback tests rely on
  // it being told apart from other errors.
  static AgentAnswer Unsupported() { return AgentAnswer::Err(-32600, "Invalid request: unknown variant `x`"); }
};

TEST_F(ActiveTurn, IdleDialogueAsksNothingMore) {
  agent_.Result("thread/resume", Json::parse(R"({"thread":{"status":{"type":"idle"}}})"));
  auto id = Lookup();
  ASSERT_TRUE(id) << id.error().Message();
  // An empty id is a success meaning that no turn runs; it is not an error.
  EXPECT_EQ(*id, "");
  EXPECT_TRUE(agent_.Calls("thread/turns/list").empty());
  EXPECT_EQ(agent_.Calls("thread/resume").at(0), Json::parse(R"({"threadId":"th1","excludeTurns":true})"));
}

TEST_F(ActiveTurn, NoStatusListsTheTurns) {
  agent_.Result("thread/resume", Json::parse(R"({"thread":{}})"));
  agent_.Result("thread/turns/list",
                Json::parse(R"({"data":[{"id":"a","status":"completed"},{"id":"b","status":"inProgress"}]})"));
  // The fallback value ? is neither an id nor empty, so a failed lookup cannot pass for a found
  // turn or for an idle dialogue.
  EXPECT_EQ(Lookup().value_or("?"), "b");
  EXPECT_EQ(agent_.Calls("thread/turns/list").at(0),
            Json::parse(R"({"threadId":"th1","limit":5,"itemsView":"notLoaded"})"));
}

TEST_F(ActiveTurn, OlderAgentsAreReadWithTheirTurns) {
  // Refuses resume whatever its parameters, which leaves thread/read. That reply already carries
  // the turns, so no listing is asked for.
  agent_.Handle("thread/resume", [](const Json&) { return Unsupported(); });
  agent_.Result("thread/read",
                Json::parse(R"({"thread":{"status":{"type":"active"},"turns":[{"id":"r","status":"inProgress"}]}})"));
  EXPECT_EQ(Lookup().value_or("?"), "r");
  EXPECT_EQ(agent_.Calls("thread/read").at(0), Json::parse(R"({"threadId":"th1","includeTurns":true})"));
  EXPECT_TRUE(agent_.Calls("thread/turns/list").empty());
}

TEST_F(ActiveTurn, UnsupportedListingResumesWithTurns) {
  // Answers by parameter: the first resume, with excludeTurns, gives only an active status. After
  // the listing is refused, the second resume comes without it and gets the turns.
  agent_.Handle("thread/resume", [](const Json& p) {
    if (p.contains("excludeTurns")) return AgentAnswer::Ok(Json::parse(R"({"thread":{"status":{"type":"active"}}})"));
    return AgentAnswer::Ok(Json::parse(R"({"thread":{"turns":[{"id":"full","status":"inProgress"}]}})"));
  });
  agent_.Handle("thread/turns/list", [](const Json&) { return Unsupported(); });
  EXPECT_EQ(Lookup().value_or("?"), "full");
  EXPECT_EQ(agent_.Calls("thread/resume").size(), 2u);
}

TEST_F(ActiveTurn, RunningTurnsWithoutAUsableIdAreNotFound) {
  struct Case {
    const char* turns;
    const char* want;
  } cases[] = {
      {R"([{"id":7,"status":"inProgress"},{"id":"later","status":"inProgress"}])", "later"},
      {R"([{"status":"inProgress"},{"id":"","status":"inProgress"},{"id":"x","status":"inProgress"}])", "x"},
      {R"([{"id":{"n":1},"status":"inProgress"}])", ""},
  };
  for (const Case& c : cases) {
    Json reply = Json::parse(R"({"thread":{"status":{"type":"active"}}})");
    reply["thread"]["turns"] = Json::parse(c.turns);
    agent_.Result("thread/resume", reply);
    EXPECT_EQ(Lookup().value_or("?"), c.want) << c.turns;
  }
}

TEST_F(ActiveTurn, OtherErrorsAreReturned) {
  // This code does not mean an unsupported method, so the error must reach the caller with its
  // message.
  agent_.Handle("thread/resume", [](const Json&) { return AgentAnswer::Err(-32000, "boom"); });
  auto id = Lookup();
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().Message().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace nolt::core
