// Merges of the live turn model: each case applies events to an empty history
// and compares the turns that result.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "core/live/live_turns.h"

namespace nolt::core {
namespace {

constexpr int64_t kNowMs = 1'700'000'000'000;

struct Step {
  const char* method;
  const char* params;  // JSON
};

struct MergeCase {
  const char* name;
  const char* start;  // JSON list of turns held before the steps
  std::vector<Step> steps;
  const char* want;  // JSON list of turns
};

void Apply(History& h, const Step& s) {
  const Json params = Json::parse(s.params);
  const std::string method = s.method;
  if (method == "item/started" || method == "item/completed") {
    upsertItem(h, method, params, kNowMs);
  } else if (method == "item/agentMessage/delta" || method == "item/commandExecution/outputDelta") {
    appendDelta(h, method, params);
  } else {
    upsertTurn(h, params["turn"]);
  }
}

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, Turns) {
  const MergeCase& c = GetParam();
  History h;
  for (const Json& t : Json::parse(c.start)) h.Turns.push_back(t);
  for (const Step& s : c.steps) Apply(h, s);
  Json got = Json::array();
  for (const Json& t : h.Turns) got.push_back(t);
  EXPECT_EQ(got, Json::parse(c.want)) << got.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Live, MergeTable,
    ::testing::Values(
        MergeCase{"DeltaThenCompleted",
                  "[]",
                  {{"item/agentMessage/delta", R"({"turnId":"t1","itemId":"a","delta":"Hel"})"},
                   {"item/agentMessage/delta", R"({"turnId":"t1","itemId":"a","delta":"lo"})"},
                   {"item/completed",
                    R"({"turnId":"t1","item":{"id":"a","type":"agentMessage","text":"Hello!"},"completedAtMs":5})"}},
                  R"([{"id":"t1","status":"inProgress","items":[
                      {"id":"a","type":"agentMessage","text":"Hello!","noltCompleted":true,"completedAtMs":5}]}])"},
        MergeCase{"StartTimeSurvivesCompletion",
                  "[]",
                  {{"item/started", R"({"turnId":"t1","item":{"id":"c","type":"commandExecution"}})"},
                   {"item/commandExecution/outputDelta", R"({"turnId":"t1","itemId":"c","delta":"ok\n"})"},
                   {"item/completed", R"({"turnId":"t1","item":{"id":"c","type":"commandExecution"}})"}},
                  R"([{"id":"t1","status":"inProgress","items":[
                      {"id":"c","type":"commandExecution","noltCompleted":true,"startedAtMs":1700000000000}]}])"},
        MergeCase{"CompletedWithoutStarted",
                  "[]",
                  {{"item/completed", R"({"turnId":"t1","item":{"id":"x","type":"reasoning"}})"},
                   {"item/completed", R"({"turnId":"t1","item":{"id":"y","type":"reasoning"},"startedAtMs":7})"}},
                  R"([{"id":"t1","status":"inProgress","items":[
                      {"id":"x","type":"reasoning","noltCompleted":true,"startedAtMs":1700000000000},
                      {"id":"y","type":"reasoning","noltCompleted":true,"startedAtMs":7}]}])"},
        MergeCase{"TurnCompletedWithoutItemsKeepsLiveItems",
                  R"([{"id":"t1","status":"inProgress","items":[{"id":"a","type":"agentMessage","text":"hi"}]}])",
                  {{"turn/completed", R"({"turn":{"id":"t1","status":"completed","items":[]}})"}},
                  R"([{"id":"t1","status":"completed","items":[{"id":"a","type":"agentMessage","text":"hi"}]}])"},
        MergeCase{"TurnCompletedOverLoadedTurnKeepsTimes",
                  R"([{"id":"t1","status":"inProgress","items":[
                      {"id":"a","type":"agentMessage","text":"h","startedAtMs":1,"completedAtMs":null}]}])",
                  {{"turn/completed",
                    R"({"turn":{"id":"t1","status":"completed","items":[{"id":"a","type":"agentMessage","text":"hi"},
                        {"id":"b","type":"agentMessage","text":"more"}],"durationMs":9}})"}},
                  R"([{"id":"t1","status":"completed","items":[
                      {"id":"a","type":"agentMessage","text":"hi","startedAtMs":1},
                      {"id":"b","type":"agentMessage","text":"more"}],"durationMs":9}])"},
        MergeCase{"FoldsOwnMessagesByClientId",
                  "[]",
                  {{"item/started",
                    R"({"turnId":"t1","item":{"id":"local","type":"userMessage","clientId":"c-1","text":"q"}})"},
                   {"item/started", R"({"turnId":"t1","item":{"id":"r","type":"reasoning"},"startedAtMs":3})"},
                   {"item/completed",
                    R"({"turnId":"t1","item":{"id":"srv","type":"userMessage","clientId":"c-1","content":[1]},"startedAtMs":4})"}},
                  R"([{"id":"t1","status":"inProgress","items":[
                      {"id":"srv","type":"userMessage","clientId":"c-1","text":"q","startedAtMs":4,"content":[1],"noltCompleted":true},
                      {"id":"r","type":"reasoning","startedAtMs":3}]}])"},
        MergeCase{"NewTurnAppendedAndFolded",
                  R"([{"id":"t0","status":"completed","items":[]}])",
                  {{"turn/started",
                    R"({"turn":{"id":"t1","status":"inProgress","items":[
                        {"type":"userMessage","clientId":"k","a":1},7,{"type":"userMessage","clientId":"k","b":2}]}})"}},
                  R"([{"id":"t0","status":"completed","items":[]},
                      {"id":"t1","status":"inProgress","items":[{"type":"userMessage","clientId":"k","a":1,"b":2}]}])"}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(LiveTurns, MergeLiveTurnKeepsServerOrderAndAppendsNewItems) {
  const Json server = Json::parse(R"({"id":"t","status":"completed","items":[{"id":"1"},{"id":"2","v":0}]})");
  const Json live = Json::parse(R"({"id":"t","status":"inProgress","x":1,"items":[{"id":"2","v":1},{"id":"3"}]})");
  EXPECT_EQ(mergeLiveTurn(server, live),
            Json::parse(R"({"id":"t","status":"inProgress","items":[{"id":"1"},{"id":"2","v":1},{"id":"3"}],"x":1})"));
}

TEST(LiveTurns, ReconcileFoldsThreeIntoTheFirstPlace) {
  std::vector<Json> items = {Json::parse(R"({"type":"userMessage","clientId":"c","n":1,"a":1})"),
                             Json::parse(R"({"type":"agentMessage"})"),
                             Json::parse(R"({"type":"userMessage","clientId":"c","n":2})"),
                             Json::parse(R"({"type":"userMessage","clientId":"c","n":3,"b":1})")};
  const auto out = reconcileUserMessages(items);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], Json::parse(R"({"type":"userMessage","clientId":"c","n":3,"a":1,"b":1})"));
}

TEST(LiveTurns, LastAgentTextFallsBackAndCuts) {
  History h;
  h.Turns.push_back(Json::parse(R"({"id":"a","items":[{"type":"agentMessage","text":"  раньше  "}]})"));
  h.Turns.push_back(Json::parse(R"({"id":"b","items":[{"type":"userMessage","text":"q"}]})"));
  EXPECT_EQ(lastAgentText(h), "раньше");
  h.Turns.push_back(Json{{"id", "c"}, {"items", Json::array({Json{{"type", "agentMessage"}, {"text", std::string(200, 'x')}}})}});
  EXPECT_EQ(lastAgentText(h), std::string(140, 'x') + "…");
}

TEST(LiveTurns, RawEqComparesEncodedIds) {
  const Json seven = 7;
  EXPECT_TRUE(rawEq(RawJson::FromValid("7"), &seven));
  EXPECT_FALSE(rawEq(RawJson::FromValid("\"7\""), &seven));
  EXPECT_FALSE(rawEq(RawJson(), &seven));
  EXPECT_FALSE(rawEq(RawJson::FromValid("7"), nullptr));
}

TEST(LiveTurns, RetryErrorClearedByProgress) {
  History h;
  h.Turns.push_back(Json::parse(R"({"id":"t","status":"inProgress","error":{"message":"перегружен"},"items":[]})"));
  h.retryTurnID = "t";
  h.retryMessage = "перегружен";
  h.Error = "перегружен";
  h.clearRetryError("other");
  EXPECT_EQ(h.Error, "перегружен");
  h.clearRetryError("t");
  EXPECT_EQ(h.Error, "");
  EXPECT_FALSE(h.Turns[0].contains("error"));
  EXPECT_EQ(h.retryTurnID, "");
}

}  // namespace
}  // namespace nolt::core
