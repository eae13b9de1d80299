// The task record without a server: goal objects, plans and their limit,
// the notifications, the persisted half and the journal, and the parsers of
// budgets, review targets and skill catalogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/core_state.h"
#include "core/core_test_util.h"
#include "core/tasks/tasks.h"

namespace nolt::core {
namespace {

using testing::DataDirTest;

// The key is server id, NUL byte, thread id. The NUL is appended as a char, since inside a literal
// it would end the text a std::string is built from.
const std::string kKey = std::string("srv") + '\0' + "t1";

Json parse(std::string_view text) {
  auto v = ParseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// An accepted goal has to come back equal to its input, so the unknown status "odd" and a null
// budget pass through unchanged.
TEST(TaskGoal, ReadChecksEveryMember) {
  struct Case {
    const char* goal;
    const char* error;  // empty: accepted
  };
  // The rows mark the borders. A budget of 9007199254740991 (2^53 - 1) passes and one more is
  // refused; 0 gets the budget message, but -1 the one for usage. A count may be written 5.0, not
  // 1.5. A missing timeUsedSeconds is incomplete data, while null in tokensUsed is a wrong value.
  const Case cases[] = {
      {R"({"objective":"Цель","status":"active","tokensUsed":5,"timeUsedSeconds":2,"tokenBudget":null})", ""},
      {R"({"objective":"Цель","status":"odd","tokensUsed":0,"timeUsedSeconds":0,"tokenBudget":9007199254740991})", ""},
      {R"({"objective":"Цель","status":"active","tokensUsed":5.0,"timeUsedSeconds":2})", ""},
      {R"({"objective":"Цель","status":"active","tokensUsed":5,"timeUsedSeconds":2,"tokenBudget":0})",
       "неверный бюджет цели"},
      {R"({"objective":"Цель","status":"active","tokensUsed":5,"timeUsedSeconds":2,"tokenBudget":9007199254740992})",
       "неверный бюджет цели"},
      {R"({"objective":"Цель","status":"active","tokensUsed":5,"timeUsedSeconds":2,"tokenBudget":-1})",
       "неверный расход цели"},
      {R"({"objective":"Цель","status":"active","tokensUsed":1.5,"timeUsedSeconds":2})", "неверный расход цели"},
      {R"({"objective":"Цель","status":"active","tokensUsed":null,"timeUsedSeconds":2})", "неверный расход цели"},
      {R"({"objective":"Цель","status":"active","tokensUsed":"5","timeUsedSeconds":2})", "неверный расход цели"},
      {R"({"objective":"Цель","status":"active","tokensUsed":5})", "сервер вернул неполные данные расхода цели"},
      {R"({"objective":"  ","status":"active","tokensUsed":5,"timeUsedSeconds":2})",
       "сервер вернул неполные данные цели"},
      {R"({"objective":"Цель","status":"","tokensUsed":5,"timeUsedSeconds":2})", "сервер вернул неполные данные цели"},
      {R"([1])", "сервер вернул неполные данные цели"},
  };
  for (const Case& c : cases) {
    const Json v = parse(c.goal);
    auto got = readTaskGoal(&v);
    if (*c.error == '\0') {
      ASSERT_TRUE(got) << c.goal << ": " << got.error().Message();
      EXPECT_EQ(*got, v) << c.goal;
    } else {
      ASSERT_FALSE(got) << c.goal;
      EXPECT_EQ(got.error().Message(), c.error) << c.goal;
    }
  }
  // JSON null stands for having no goal: it succeeds and yields null, unlike the array [1], which
  // is refused as incomplete.
  const Json null_goal;
  auto none = readTaskGoal(&null_goal);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

TEST(TaskGoal, BudgetTextAndStatusLabels) {
  struct Case {
    const char* text;
    // With ok true, nullopt means that no budget was set, as for blank text; with ok false this
    // field is not compared.
    std::optional<int64_t> want;
    bool ok;
  };
  // Spaces are dropped, a no-break one at the end included, so the third row reads as 12345. The
  // last row is about 1.2e19, above the int64_t maximum of about 9.2e18, and has to fail, not wrap
  // round.
  const Case cases[] = {
      {"", std::nullopt, true},
      {" \t\u00a0", std::nullopt, true},
      {" 12 345\u00a0", 12345, true},
      {"9007199254740991", 9007199254740991, true},
      {"0", std::nullopt, false},
      {"-5", std::nullopt, false},
      {"1e6", std::nullopt, false},
      {"9007199254740992", std::nullopt, false},
      {"12345678901234567890", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto got = ParseTaskBudget(c.text);
    ASSERT_EQ(bool(got), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().Message(), "введите положительное целое число токенов");
    }
  }
  EXPECT_EQ(GoalStatusLabel("blocked"), "Нужен ответ");
  EXPECT_EQ(GoalStatusLabel("budgetLimited"), "Бюджет исчерпан");
  EXPECT_EQ(GoalStatusLabel("later"), "Состояние неизвестно");
}

TEST(TaskReview, TargetRules) {
  struct Case {
    const char* kind;
    const char* value;
    // Compared as text, so the member order counts: branch and sha come before type.
    const char* target;  // empty: refused with error
    const char* error;
  };
  // uncommittedChanges drops its value. A branch is trimmed, then refused if it is empty, starts
  // with a dash or has a space inside. "ABCDEF" has 6 characters, under the minimum of 7;
  // "abcdefg1" has 8, but g is not a hex digit. An unknown kind gets the branch message.
  const Case cases[] = {
      {"uncommittedChanges", "anything", R"({"type":"uncommittedChanges"})", ""},
      {"baseBranch", "  main ", R"({"branch":"main","type":"baseBranch"})", ""},
      {"baseBranch", "-main", "", "введите название базовой ветки"},
      {"baseBranch", "ma in", "", "введите название базовой ветки"},
      {"baseBranch", "", "", "введите название базовой ветки"},
      {"commit", "abcdef1", R"({"sha":"abcdef1","type":"commit"})", ""},
      {"commit", "ABCDEF", "", "введите хеш коммита (7–64 символа)"},
      {"commit", "abcdefg1", "", "введите хеш коммита (7–64 символа)"},
      {"other", "x", "", "введите название базовой ветки"},
  };
  for (const Case& c : cases) {
    auto got = ReviewTarget(c.kind, c.value);
    if (*c.target != '\0') {
      ASSERT_TRUE(got) << c.kind << " " << c.value;
      EXPECT_EQ(TaskTargetText(*got), c.target);
    } else {
      ASSERT_FALSE(got) << c.kind << " " << c.value;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(TaskSkills, CatalogOfOneFolder) {
  // Only entries whose cwd is exactly /p count: "/p/" is passed over, and the two /p entries are
  // merged. Elements of the wrong type (7, 1, "junk") and the skill with an empty name are skipped
  // without failing the catalog, which leaves b, a and c.
  const Json result = parse(R"({"data":[
    {"cwd":"/p/","skills":[{"name":"other","path":"/x","enabled":true}]},
    {"cwd":"/p","skills":[
      {"name":"b","path":"/b","enabled":true,"interface":{"displayName":"  ","shortDescription":" "},
       "shortDescription":"","description":" сырое "},
      {"name":"a","path":"/a","enabled":false,"interface":{"displayName":"Бета"},"shortDescription":"кратко"},
      {"name":"b","path":"/b","enabled":false,"interface":{"displayName":"Дубль"}},
      {"name":"","path":"/c"}, 7],
     "errors":[{"path":"/p/bad","message":"сломан"}, 1]},
    "junk",
    {"cwd":"/p","skills":[{"name":"c","path":"/c","interface":{"displayName":"альфа"}}]}]})");
  auto got = ParseSkillCatalog(result, "/p");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Skills.size(), 3u);
  // A blank displayName falls back to name. The titles come as b, альфа, Бета; a plain code point
  // sort would put Бета before альфа, since Б is U+0411 and а is U+0430.
  EXPECT_EQ(got->Skills[0].Title, "b");
  // The blank interface text and the empty shortDescription are both passed over for description,
  // which keeps its outer spaces.
  EXPECT_EQ(got->Skills[0].Description, " сырое ");
  EXPECT_TRUE(got->Skills[0].Enabled) << "the first of two equal keys is kept";
  EXPECT_EQ(got->Skills[1].Title, "альфа");
  EXPECT_EQ(got->Skills[2].Title, "Бета");
  EXPECT_EQ(got->Skills[2].Description, "кратко");
  EXPECT_EQ(got->Errors, std::vector<std::string>{"/p/bad: сломан"});
  auto bad = ParseSkillCatalog(parse(R"({"data":{}})"), "/p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "сервер вернул неполный каталог навыков");
}

// [SECTION] Notifications

class TaskEvents : public ::testing::Test {
 protected:
  TaskEvents() : core_(Core::NewDetached(State{})) {}
  // taskEventLocked runs with Mu held, so the exclusive lock is taken here; a test that already
  // holds Mu must not use this helper. A true result says the event was handled, not that anything
  // was stored.
  bool event(std::string_view method, const Json& params, const std::string& key = kKey) {
    std::unique_lock lock(core_->Mu);
    return core_->taskEventLocked(key, method, params);
  }
  void plan(const std::string& turn) {
    ASSERT_TRUE(event("turn/plan/updated", Json{{"threadId", "t1"}, {"turnId", turn}, {"plan", Json::array()}}));
  }
  // Returns the turn ids in the order the Plans object holds them, which is age order: the first
  // is next to be evicted, the last was updated most recently.
  std::vector<std::string> plans() {
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> out;
    const Json& p = core_->Tasks.at(kKey).Plans;
    for (auto it = p.begin(); it != p.end(); ++it) out.push_back(it.key());
    return out;
  }
  std::unique_ptr<Core> core_;
};

// The plan past the limit takes the place of the least recently updated
// one, whatever the turn ids are; an update of a held turn evicts nothing.
TEST_F(TaskEvents, SixtyFifthPlanEvictsTheOldest) {
  plan("turn-5");  // the oldest, though not first by name
  // 63 more ids, turn-100 to turn-162, bring the count to exactly 64.
  for (int i = 0; i < 63; ++i) plan("turn-" + std::to_string(100 + i));
  plan("turn-100");  // a held turn: replaced, nothing evicted
  ASSERT_EQ(plans().size(), 64u);
  EXPECT_EQ(plans().back(), "turn-100");
  // Eviction by name would drop turn-100 here, which sorts before turn-5.
  plan("turn-9");
  auto held = plans();
  ASSERT_EQ(held.size(), 64u);
  EXPECT_EQ(std::count(held.begin(), held.end(), "turn-5"), 0) << "the oldest plan stays";
  EXPECT_EQ(std::count(held.begin(), held.end(), "turn-100"), 1);
  EXPECT_EQ(std::count(held.begin(), held.end(), "turn-101"), 1);
  EXPECT_EQ(held.back(), "turn-9");
  // Locked only now, since plans() takes Mu itself. The persisted copy has to shrink with the live
  // record, or a restart would bring evicted plans back.
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.TaskSnapshots.at(kKey)["plans"].size(), 64u);
}

TEST_F(TaskEvents, WhatIsHandledAndWhatIsStored) {
  // This key ends at the NUL, with no thread id, and params has no threadId either, so there is no
  // dialogue to record for.
  EXPECT_FALSE(event("turn/plan/updated", Json{{"turnId", "x"}, {"plan", Json::array()}}, std::string("srv") + '\0'));
  EXPECT_FALSE(event("turn/started", Json{{"threadId", "t1"}}));
  const uint64_t rev = core_->Rev;
  // Without a turnId, or with a null plan, the event still counts as handled. Between them these
  // two move Rev and create the entry, yet add no plan.
  EXPECT_TRUE(event("turn/plan/updated", Json{{"threadId", "t1"}, {"plan", Json::array()}}));
  EXPECT_TRUE(event("turn/plan/updated", Json{{"threadId", "t1"}, {"turnId", "x"}, {"plan", nullptr}}));
  EXPECT_GT(core_->Rev, rev);
  EXPECT_TRUE(plans().empty());
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->state.TaskSnapshots.contains(kKey)) << "an empty entry is persisted";
  }
  const Json goal = parse(R"({"objective":"Сделать","status":"active","tokensUsed":1,"timeUsedSeconds":1})");
  EXPECT_TRUE(event("thread/goal/updated", Json{{"threadId", "t1"}, {"goal", goal}}));
  EXPECT_TRUE(event("thread/goal/updated",
                    Json{{"threadId", "t1"}, {"goal", parse(R"({"objective":" ","status":"active"})")}}));
  {
    std::shared_lock lock(core_->Mu);
    const CodexTaskState& t = core_->Tasks.at(kKey);
    EXPECT_EQ(t.Goal, goal) << "a goal that fails the checks is ignored";
    // One valid goal and one refused leave the revision at 1; the clear below counts as a change
    // too and makes it 2.
    EXPECT_EQ(t.GoalRevision, 1);
    EXPECT_TRUE(t.Error.empty());
  }
  EXPECT_TRUE(event("thread/goal/cleared", Json{{"threadId", "t1"}}));
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->Tasks.at(kKey).Goal.is_null());
  EXPECT_EQ(core_->Tasks.at(kKey).GoalRevision, 2);
}

TEST_F(TaskEvents, PlanShownFollowsTheRunningTurn) {
  plan("t-old");
  History h;
  h.Turns = {Json{{"id", "t-old"}, {"status", "completed"}}, Json{{"id", "t-new"}, {"status", "inProgress"}}};
  std::shared_lock lock(core_->Mu);
  const CodexTaskState& t = core_->Tasks.at(kKey);
  // PlanTurn names the turn in progress even when it has no plan, so an old plan is not shown as
  // that of the new turn.
  EXPECT_EQ(t.PlanTurn(h), "t-new");
  EXPECT_EQ(t.PlanOf(t.PlanTurn(h)), nullptr) << "the running turn has no plan yet";
  // With no turn in progress, the plan found is that of t-old, though t-new is the later turn.
  h.Turns[1]["status"] = "completed";
  ASSERT_NE(t.PlanOf(t.PlanTurn(h)), nullptr);
  EXPECT_EQ(StrAt(*t.PlanOf(t.PlanTurn(h)), "turnId"), "t-old");
  EXPECT_EQ(t.PlanTurn(History{}), "");
}

TEST(TaskRecords, RemovingAServerForgetsItsDialogues) {
  State st;
  for (const char* id : {"srv", "other"}) {
    Server s;
    s.ID = id;
    st.Servers.push_back(s);
    st.TaskSnapshots[std::string(id) + '\0' + "t1"] = Json{{"reviewTarget", "x"}};
    st.SkillDrafts[std::string(id) + '\0' + "t1"] = {Json{{"name", "s"}, {"path", "/p"}}};
  }
  // NewDetached builds Tasks from TaskSnapshots: the ReviewTarget "x" checked below was put only
  // into the snapshot.
  auto core = Core::NewDetached(std::move(st));
  core->Remove("srv");
  std::shared_lock lock(core->Mu);
  EXPECT_FALSE(core->Tasks.contains(kKey));
  EXPECT_FALSE(core->state.TaskSnapshots.contains(kKey));
  EXPECT_FALSE(core->state.SkillDrafts.contains(kKey));
  const std::string kept = std::string("other") + '\0' + "t1";
  EXPECT_EQ(core->Tasks.at(kept).ReviewTarget, "x");
  EXPECT_TRUE(core->state.SkillDrafts.contains(kept));
}

TEST_F(TaskEvents, RegisterNeedsAThreadID) {
  std::unique_lock lock(core_->Mu);
  EXPECT_EQ(core_->registerTaskThreadLocked("srv", Core::taskThreadOf(Json{{"id", ""}}), 1), nullptr);
  EXPECT_EQ(core_->registerTaskThreadLocked("srv", Core::taskThreadOf(Json{{"name", "x"}}), 1), nullptr);
  EXPECT_TRUE(core_->Threads.empty());
  // turns holds one object and the number 3; just the object is kept, hence a size of 1. The 7 is
  // the generation and comes back as createdGeneration.
  const Thread* t = core_->registerTaskThreadLocked(
      "srv", Core::taskThreadOf(Json{{"id", "n1"}, {"turns", Json::array({Json{{"id", "a"}}, 3})}, {"model", "m"}}), 7);
  ASSERT_NE(t, nullptr);
  const History& h = core_->Histories.at(std::string("srv") + '\0' + "n1");
  EXPECT_EQ(h.Turns.size(), 1u);
  EXPECT_EQ(h.Model, "m");
  EXPECT_FALSE(h.awaitingFirstInput);
  EXPECT_EQ(h.createdGeneration, 7);
}

// [SECTION] Persisted half and journal

class TaskJournal : public DataDirTest {};

// The record comes back after a restart, plans in their age order, with its
// runtime half reset; the oldest plan is still the one that goes.
TEST_F(TaskJournal, RecordSurvivesARestart) {
  {
    // The first core lives in this block, so it is shut down and destroyed before the second opens
    // the same directory.
    auto c = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(c) << c.error().Message();
    {
      std::unique_lock lock((*c)->Mu);
      // The ids run down from p99 to p36, so age order is the reverse of name order. When p00
      // arrives after the restart, p99 has to go; had loading sorted the plans by name, p36 would
      // go instead.
      for (int i = 0; i < 64; ++i) {
        (*c)->taskEventLocked(kKey, "turn/plan/updated",
                              Json{{"threadId", "t1"}, {"turnId", "p" + std::to_string(99 - i)}, {"plan", Json::array()}});
      }
      // The first three fields set here are persisted; Busy and Error are runtime state and must
      // come back false and empty.
      CodexTaskState& t = (*c)->taskLocked(kKey);
      t.UncertainForks["turn-1"] = true;
      t.Forks["turn-2"] = "fork-2";
      t.ReviewCreationTarget = R"({"type":"uncommittedChanges"})";
      t.Busy = true;
      t.Error = "x";
    }
    ASSERT_TRUE((*c)->saveTaskJournal(kKey));
    (*c)->Shutdown();
  }
  auto c = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(c) << c.error().Message();
  std::unique_lock lock((*c)->Mu);
  ASSERT_TRUE((*c)->Tasks.contains(kKey));
  {
    const CodexTaskState& t = (*c)->Tasks.at(kKey);
    EXPECT_EQ(t.UncertainForks, (std::map<std::string, bool>{{"turn-1", true}}));
    EXPECT_EQ(t.Forks.at("turn-2"), "fork-2");
    EXPECT_EQ(t.ReviewCreationTarget, R"({"type":"uncommittedChanges"})");
    EXPECT_FALSE(t.Busy);
    EXPECT_TRUE(t.Error.empty());
    EXPECT_EQ(t.Generation, -1);
    EXPECT_EQ(t.LoadedGeneration, -1);
    EXPECT_EQ(t.Plans.size(), 64u);
  }
  (*c)->taskEventLocked(kKey, "turn/plan/updated", Json{{"threadId", "t1"}, {"turnId", "p00"}, {"plan", Json::array()}});
  const Json& plans = (*c)->Tasks.at(kKey).Plans;
  EXPECT_FALSE(plans.contains("p99")) << "p99 came first";
  EXPECT_TRUE(plans.contains("p36"));
}

// An agent's plans keep only what the panel shows: nesting, other members,
// extra steps and long texts never reach the state file. Eight 18 KB plans
// of a 9,000-deep array once made a state file of 1.27 GB.
TEST_F(TaskJournal, HostilePlansKeepTheStateFileSmall) {
  auto c = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(c) << c.error().Message();
  const std::string deep = std::string(9000, '[') + std::string(9000, ']');
  {
    std::unique_lock lock((*c)->Mu);
    for (int i = 0; i < 8; ++i) {
      // deep goes in at four places: an unknown member of params, the explanation, an unknown
      // member of a step, and a plan element that is not an object. One notification is thus about
      // 72 KB, and eight come to some 576 KB, over the size limit checked below even without
      // indentation.
      auto params = ParseJson(R"({"threadId":"t1","turnId":"d)" + std::to_string(i) + R"(","x":)" + deep +
                              R"(,"explanation":)" + deep + R"(,"plan":[{"step":"шаг","status":"pending","x":)" +
                              deep + "}," + deep + "]}");
      ASSERT_TRUE(params) << params.error().Message();
      ASSERT_TRUE((*c)->taskEventLocked(kKey, "turn/plan/updated", *params));
    }
    // Each limit is exceeded on its own: 100 steps, 5,000 bytes a step, a 9,000-byte explanation.
    // Kept whole, the steps alone would take 500 KB.
    Json steps = Json::array();
    for (int i = 0; i < 100; ++i) steps.push_back(Json{{"step", std::string(5000, 'a')}, {"status", "completed"}});
    (*c)->taskEventLocked(kKey, "turn/plan/updated",
                          Json{{"threadId", "t1"}, {"turnId", "long"}, {"explanation", std::string(9000, 'e')}, {"plan", steps}});
    (*c)->taskEventLocked(kKey, "turn/plan/updated",
                          Json{{"threadId", "t1"}, {"turnId", std::string(300, 'i')}, {"plan", Json::array()}});
    const Json& plans = (*c)->Tasks.at(kKey).Plans;
    EXPECT_EQ(plans.at("d0"), parse(R"({"turnId":"d0","plan":[{"step":"шаг","status":"pending"}]})"));
    const Json& kept = plans.at("long");
    EXPECT_EQ(kept["explanation"].get<std::string>().size(), kMaxPlanExplanationBytes);
    ASSERT_EQ(kept["plan"].size(), kMaxPlanSteps);
    EXPECT_EQ(kept["plan"][0]["step"].get<std::string>().size(), kMaxPlanStepBytes);
    // d0 to d7 and long make 9.
    EXPECT_EQ(plans.size(), 9u) << "a plan of an overlong turn id is not kept";
  }
  ASSERT_TRUE((*c)->saveTaskJournal(kKey));
  (*c)->Shutdown();
  const uint64_t size = std::filesystem::file_size(path_);
  EXPECT_LT(size, 200u * 1024) << "state file of " << size << " bytes";
  // An older file that kept such a plan whole is trimmed when it is read.
  auto doc = ParseJson(testing::ReadFileText(path_));
  ASSERT_TRUE(doc);
  // Plan d0 is replaced in the file itself, past the core, so only loading can trim the unknown
  // member.
  auto old = ParseJson(R"({"turnId":"d0","x":)" + deep + R"(,"plan":[]})");
  ASSERT_TRUE(old);
  (*doc)["codexTasks"][kKey]["plans"]["d0"] = std::move(*old);
  testing::WriteFileText(path_, WriteJson(*doc));
  auto again = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(again) << again.error().Message();
  std::shared_lock lock((*again)->Mu);
  EXPECT_EQ((*again)->Tasks.at(kKey).Plans.at("d0"), parse(R"({"turnId":"d0","plan":[]})"));
}

TEST_F(TaskJournal, NothingIsWrittenOnceTheCoreStops) {
  auto c = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(c);
  (*c)->Shutdown();
  // Read after Shutdown, as stopping may itself write; from here on the file must stay the same
  // byte for byte.
  const std::string before = testing::ReadFileText(path_);
  {
    // Something is changed in memory so that a write, if one happened, would show in the file.
    std::unique_lock lock((*c)->Mu);
    (*c)->taskLocked(kKey).UncertainForks["x"] = true;
  }
  auto st = (*c)->saveTaskJournal(kKey);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "приложение закрывается");
  EXPECT_EQ(testing::ReadFileText(path_), before);
}

}  // namespace
}  // namespace nolt::core
