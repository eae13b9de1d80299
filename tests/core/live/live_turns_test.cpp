// Merges of the live turn model: each case applies events to an empty history
// and compares the turns that result.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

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
    upsertItem(h, method, Json(params), kNowMs);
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

// Many items over several turns, with events naming old and new items in
// turn, then the turns rewritten and reordered behind the live road: every
// event lands on its own item, none is lost or doubled.
TEST(LiveTurns, ItemsFoundByIdAcrossGrowthAndRewrites) {
  History h;
  constexpr int kTurns = 3, kItems = 600;
  std::map<std::string, std::string> want;  // item id -> text
  auto ev = [&](std::string_view method, const Json& params) {
    advanceRevision(h);
    if (method == "item/started" || method == "item/completed") {
      upsertItem(h, method, Json(params), kNowMs);
    } else {
      appendDelta(h, method, params);
    }
  };
  for (int i = 0; i < kItems; ++i) {
    const std::string turn = "t" + std::to_string(i % kTurns);
    const std::string id = "i" + std::to_string(i);
    if (i % 2 == 0) {
      ev("item/started", Json{{"turnId", turn}, {"item", {{"id", id}, {"type", "agentMessage"}, {"text", "a"}}}});
    } else {
      ev("item/agentMessage/delta", Json{{"turnId", turn}, {"itemId", id}, {"delta", "a"}});
    }
    want[id] = "a";
    // An earlier item of the same turn grows too.
    const std::string old = "i" + std::to_string(i - kTurns * (1 + (i * 7) % 50));
    if (want.contains(old)) {
      ev("item/agentMessage/delta", Json{{"turnId", turn}, {"itemId", old}, {"delta", "b"}});
      want[old] += "b";
    }
  }
  // A load rewrites the turns (newest first now) and moves the revision.
  std::reverse(h.Turns.begin(), h.Turns.end());
  for (Json& t : h.Turns) std::reverse(t["items"].begin(), t["items"].end());
  h.Revision += 1;
  ev("item/completed", Json{{"turnId", "t0"}, {"item", {{"id", "i0"}, {"type", "agentMessage"}, {"text", "done"}}}});
  want["i0"] = "done";
  ev("item/agentMessage/delta", Json{{"turnId", "t1"}, {"itemId", "i4"}, {"delta", "e"}});  // t1 indexed again
  want["i4"] += "e";
  // A direct edit that keeps the revision: the stale positions are caught.
  std::swap(h.Turns[0], h.Turns[2]);
  std::reverse(h.Turns[1]["items"].begin(), h.Turns[1]["items"].end());
  ev("item/agentMessage/delta", Json{{"turnId", "t1"}, {"itemId", "i1"}, {"delta", "c"}});
  want["i1"] += "c";
  ev("item/agentMessage/delta", Json{{"turnId", "t2"}, {"itemId", "i599"}, {"delta", "d"}});
  want["i599"] += "d";

  ASSERT_EQ(h.Turns.size(), static_cast<size_t>(kTurns));
  std::map<std::string, std::string> got;
  for (const Json& t : h.Turns) {
    const std::string turn = StrAt(t, "id");
    for (const Json& item : t["items"]) {
      const std::string id = StrAt(item, "id");
      EXPECT_EQ("t" + std::to_string(std::stoi(id.substr(1)) % kTurns), turn) << id;
      EXPECT_TRUE(got.emplace(id, StrAt(item, "text")).second) << "doubled " << id;
    }
  }
  EXPECT_EQ(got, want);
}

// Turns merged while answers stream: a turn whose items are replaced takes
// later deltas on its new items, the text it no longer holds is free for
// other items, and known turns are never doubled.
TEST(LiveTurns, AMergedTurnTakesLaterDeltasAndFreesItsText) {
  constexpr size_t kMiB = size_t{1} << 20;
  History h;
  auto turn = [&](const Json& t) {
    advanceRevision(h);
    upsertTurn(h, t);
  };
  auto delta = [&](const std::string& turn_id, const std::string& item, const std::string& text) {
    advanceRevision(h);
    appendDelta(h, "item/agentMessage/delta", Json{{"turnId", turn_id}, {"itemId", item}, {"delta", text}});
  };
  for (int i = 0; i < 200; ++i) turn(Json{{"id", "t" + std::to_string(i)}, {"status", "inProgress"}});
  // 60 of the dialogue's 64 MiB of streamed text, in one turn.
  for (int i = 0; i < 15; ++i) delta("t5", "big" + std::to_string(i), std::string(4 * kMiB, 'x'));
  turn(Json{{"id", "t5"}, {"status", "completed"},
            {"items", Json::array({Json{{"id", "big0"}, {"type", "agentMessage"}, {"text", "kurz"}}})}});
  delta("t5", "big0", "!");
  delta("t5", "big1", "?");
  for (int i = 0; i < 4; ++i) delta("t150", "late" + std::to_string(i), std::string(4 * kMiB, 'y'));
  turn(Json{{"id", "t199"}, {"status", "completed"}});
  turn(Json{{"id", "t200"}, {"status", "inProgress"}});

  ASSERT_EQ(h.Turns.size(), 201u);
  EXPECT_EQ(StrAt(h.Turns[199], "status"), "completed");
  EXPECT_EQ(StrAt(h.Turns[200], "id"), "t200");
  const Json& t5 = h.Turns[5]["items"];
  ASSERT_EQ(t5.size(), 2u);
  EXPECT_EQ(StrAt(t5[0], "text"), "kurz!");
  EXPECT_EQ(StrAt(t5[1], "id"), "big1");
  EXPECT_EQ(StrAt(t5[1], "text"), "?");
  const Json& t150 = h.Turns[150]["items"];
  ASSERT_EQ(t150.size(), 4u);
  for (const Json& item : t150) EXPECT_EQ(StrAt(item, "text").size(), 4 * kMiB) << StrAt(item, "id");
}

// A user message echoed by the server with the client's id folds into the
// local one, also deep in a long turn.
TEST(LiveTurns, EchoedUserMessageFoldsInALongTurn) {
  History h;
  for (int i = 0; i < 300; ++i) {
    upsertItem(h, "item/started", Json{{"turnId", "t"}, {"item", {{"id", "a" + std::to_string(i)}}}}, kNowMs);
  }
  upsertItem(h, "item/started",
             Json{{"turnId", "t"}, {"item", {{"type", "userMessage"}, {"clientId", "k"}, {"local", true}}}}, kNowMs);
  for (int i = 300; i < 600; ++i) {
    upsertItem(h, "item/started", Json{{"turnId", "t"}, {"item", {{"id", "a" + std::to_string(i)}}}}, kNowMs);
  }
  upsertItem(h, "item/completed",
             Json{{"turnId", "t"}, {"item", {{"id", "u"}, {"type", "userMessage"}, {"clientId", "k"}}}}, kNowMs);
  const Json& items = h.Turns[0]["items"];
  ASSERT_EQ(items.size(), 601u);
  EXPECT_EQ(StrAt(items[300], "id"), "u");
  EXPECT_TRUE(BoolAt(items[300], "local"));
  upsertItem(h, "item/completed", Json{{"turnId", "t"}, {"item", {{"id", "a599"}, {"v", 1}}}}, kNowMs);
  EXPECT_EQ(NumAt(h.Turns[0]["items"][600], "v"), 1);
}

// The item an event replaces is left in the event's params, for the caller
// to free after the lock; the turn holds the new one.
TEST(LiveTurns, ReplacedItemIsLeftInTheParams) {
  History h;
  upsertItem(h, "item/started", Json{{"turnId", "t"}, {"item", {{"id", "a"}, {"text", "old"}}}}, kNowMs);
  Json params{{"turnId", "t"}, {"item", {{"id", "a"}, {"text", "new"}}}};
  upsertItem(h, "item/completed", std::move(params), kNowMs);
  EXPECT_EQ(StrAt(h.Turns[0]["items"][0], "text"), "new");
  EXPECT_TRUE(BoolAt(h.Turns[0]["items"][0], "noltCompleted"));
  EXPECT_EQ(StrAt(params["item"], "text"), "old");  // NOLINT(bugprone-use-after-move): left there on purpose
}

// Streamed text is capped per item and per dialogue, with the note shown
// once; later deltas are dropped and the memory held stays bounded.
TEST(LiveTurns, StreamedTextIsCappedWithANote) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string chunk(kMiB, 'x');
  const std::string note = "… (дальше текст не показан: ответ слишком длинный)";
  History h;
  auto delta = [&](const std::string& item, const std::string& text, const char* method = "item/agentMessage/delta") {
    appendDelta(h, method, Json{{"turnId", "t"}, {"itemId", item}, {"delta", text}});
  };
  for (int i = 0; i < 6; ++i) delta("a", chunk);
  const std::string text = StrAt(h.Turns[0]["items"][0], "text");
  EXPECT_EQ(text.size(), 4 * kMiB + note.size() + 2);
  EXPECT_TRUE(text.ends_with("\n\n" + note));
  delta("a", "more");
  EXPECT_EQ(StrAt(h.Turns[0]["items"][0], "text"), text);
  // A cut inside a rune keeps whole runes.
  std::string cyr;
  while (cyr.size() < 4 * kMiB + 10) cyr += "ж";
  delta("b", "a" + cyr.substr(0, 4 * kMiB - 2));
  delta("b", "жж");  // one byte of room: no part of a rune is taken
  const std::string b = StrAt(h.Turns[0]["items"][1], "text");
  EXPECT_EQ(b.size(), 4 * kMiB - 1 + note.size() + 2);
  EXPECT_TRUE(b.ends_with("ж\n\n" + note));
  // Command output has its own note; a completed item is capped the same way.
  delta("c", std::string(5 * kMiB, 'o'), "item/commandExecution/outputDelta");
  EXPECT_TRUE(StrAt(h.Turns[0]["items"][2], "aggregatedOutput").ends_with("вывод слишком длинный)"));
  upsertItem(h, "item/completed",
             Json{{"turnId", "t"}, {"item", {{"id", "d"}, {"type", "agentMessage"}, {"text", std::string(5 * kMiB, 'y')}}}},
             kNowMs);
  EXPECT_TRUE(StrAt(h.Turns[0]["items"][3], "text").ends_with(note));
  {
    History c;  // a completed command's output, cut with its own note
    upsertItem(c, "item/completed",
               Json{{"turnId", "t"},
                    {"item", {{"id", "c"}, {"type", "commandExecution"}, {"aggregatedOutput", std::string(5 * kMiB, 'z')}}}},
               kNowMs);
    const std::string output = StrAt(c.Turns[0]["items"][0], "aggregatedOutput");
    EXPECT_TRUE(output.starts_with("zzz") && output.ends_with("вывод слишком длинный)"));
    EXPECT_LT(output.size(), 5 * kMiB);
  }
  // The dialogue as a whole: once 64 MiB are held, new items take nothing.
  for (int i = 0; i < 20; ++i) {
    const std::string id = "n" + std::to_string(i);
    for (int j = 0; j < 4; ++j) delta(id, chunk);
  }
  size_t held = 0;
  for (const Json& item : h.Turns[0]["items"]) held += StrAt(item, "text").size() + StrAt(item, "aggregatedOutput").size();
  EXPECT_LE(held, 64 * kMiB + 20 * note.size());
  EXPECT_GE(held, 60 * kMiB);
  EXPECT_TRUE(StrAt(h.Turns[0]["items"].back(), "text").ends_with(note));
  const size_t items = h.Turns[0]["items"].size();
  delta("late", "x");
  EXPECT_EQ(h.Turns[0]["items"].size(), items);
}

TEST(LiveTurns, RetryErrorClearedByProgress) {
  History h;
  h.Turns.push_back(Json::parse(R"({"id":"t","status":"inProgress","error":{"message":"перегружен"},"items":[]})"));
  h.retryTurnID = "t";
  h.retryMessage = std::make_shared<const std::string>("перегружен");
  h.Error = "диск полон";  // a failed load's, which the retry's end leaves
  EXPECT_EQ(h.clearRetryError("other").text, nullptr);
  EXPECT_EQ(h.RetryText(), "перегружен");
  // What it lets go of goes to the caller, to be freed after the unlock.
  const History::RetryLeft left = h.clearRetryError("t");
  EXPECT_EQ(h.RetryText(), "");
  EXPECT_EQ(h.Error, "диск полон");
  EXPECT_FALSE(h.Turns[0].contains("error"));
  EXPECT_EQ(h.retryTurnID, "");
  ASSERT_NE(left.text, nullptr);
  EXPECT_EQ(*left.text, "перегружен");
  EXPECT_EQ(left.error, (Json{{"message", "перегружен"}}));
}

// The indexed answer agrees with reading every turn, after live merges, an
// in-place status change (as a final error makes), a direct append and a
// load that replaces the turns.
TEST(LiveTurns, ActiveTurnThroughTheIndexAgreesWithTheTurns) {
  History h;
  const auto turn = [&](const std::string& id, const std::string& status) {
    advanceRevision(h);
    upsertTurn(h, Json{{"id", id}, {"status", status}});
  };
  const std::vector<std::pair<std::function<void()>, std::string>> steps = {
      {[&] { turn("t1", "inProgress"); }, "t1"},
      {[&] { turn("t2", "inProgress"); }, "t2"},
      {[&] { turn("t2", "completed"); }, "t1"},
      {[&] { turn("t1", "completed"); }, ""},
      {[&] { turn("t1", "inProgress"); }, "t1"},
      {[&] { turn("t3", "inProgress"); }, "t3"},
      {[&] { h.Turns.back()["status"] = "failed"; }, "t1"},
      {[&] { h.Turns.push_back(Json{{"id", "t4"}, {"status", "inProgress"}}); }, "t4"},
      {[&] {
         h.Turns = {Json{{"id", "t5"}, {"status", "inProgress"}}, Json{{"id", "t6"}, {"status", "completed"}}};
         h.Revision += 1;
       },
       "t5"},
      {[&] { turn("t5", "interrupted"); }, ""},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    EXPECT_EQ(liveActiveTurn(h), steps[i].second) << "step " << i;
    EXPECT_EQ(h.ActiveTurnID(), steps[i].second) << "step " << i;
  }
}

}  // namespace
}  // namespace nolt::core
