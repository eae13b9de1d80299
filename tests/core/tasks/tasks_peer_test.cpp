// The task operations against the loopback test peer over the real link:
// goal reads and their staleness, skills carried by a message, forks and
// reviews with their attempt marks, and the refusals before any call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "core/tasks/tasks_peer_fixture.h"
#include "peer/peer_demo_tasks.h"

namespace nolt::core {
namespace {

using testing::Eventually;
using testing::ExpectIndexOfTurns;
using testing::ErrText;
using testing::kFolder;
using testing::kSource;
using testing::SourceThread;
using testpeer::AgentReply;
using namespace std::chrono_literals;

// Drives goals, skills, forks and reviews of the seeded dialogue through a connected Core and
// compares what the agent received, the record in memory and, where it matters, the record in the
// state file. Handlers are replaced between steps, so the order of handler and Core calls decides
// which reply a step gets. Forks and reviews leave a mark before their call, and the reply decides
// whether it stays; a later attempt reads that mark, so steps within one test build on each other.
// Handlers that wait, drop the link or move the generation produce the late and lost replies.
Json goalOf(const char* objective, const char* status = "active") {
  return Json{{"objective", objective}, {"status", status}, {"tokensUsed", 10}, {"timeUsedSeconds", 60}};
}

class TaskPeer : public testing::TaskPeerTest {};

// [SECTION] Goal

TEST_F(TaskPeer, GoalReadsOncePerConnectionAndYieldsToNewerChanges) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hold{false};
  agent().Handle("thread/goal/get", [&, released](const rpc::Message&) {
    // The first two reads pass straight through because hold is still false. The wait is bounded,
    // so a test that stops early does not block the agent for ever.
    if (hold) released.wait_for(60s);
    return AgentReply::Result(Json{{"goal", goalOf("Первая")}});
  });
  Core& c = Open();
  c.LoadTaskGoal(key(), false);
  EXPECT_EQ(Task().Goal, goalOf("Первая"));
  c.LoadTaskGoal(key(), false);
  EXPECT_EQ(Count("thread/goal/get"), 1u) << "a read of this connection succeeded";
  // The second argument forces a read even though this connection already has one.
  c.LoadTaskGoal(key(), true);
  EXPECT_EQ(Count("thread/goal/get"), 2u);

  // A notification while a read is in flight wins over the read's result.
  hold = true;
  // LoadTaskGoal returns only after the reply, so the held read needs its own thread while this
  // one sends the notification.
  std::thread reader([&] { c.LoadTaskGoal(key(), true); });
  // The third request must have arrived before the notification goes out. Sent earlier, the
  // notification could precede the read, and the read's result would then rightly be the newer
  // one.
  ASSERT_TRUE(Eventually([&] { return Count("thread/goal/get") == 3; }, 60000ms));
  agent().NotifyAll("thread/goal/updated", Json{{"threadId", kSource}, {"goal", goalOf("Новая", "paused")}});
  ASSERT_TRUE(Eventually([&] { return Task().Goal == goalOf("Новая", "paused"); }, 60000ms));
  // The held read now answers with the first goal, which is older than the notification and must
  // not replace it.
  release.set_value();
  reader.join();
  const CodexTaskState t = Task();
  EXPECT_EQ(t.Goal, goalOf("Новая", "paused"));
  EXPECT_FALSE(t.Loading);
  EXPECT_EQ(t.LoadedGeneration, t.Generation) << "the stale read still counts as loaded";

  // A reply with a null goal says there is none, while a reply without the field says nothing and
  // is reported as an error.
  agent().HandleResult("thread/goal/get", Json{{"goal", nullptr}});
  c.LoadTaskGoal(key(), true);
  EXPECT_TRUE(Task().Goal.is_null()) << "a null goal clears it";
  agent().HandleResult("thread/goal/get", Json::object());
  c.LoadTaskGoal(key(), true);
  EXPECT_EQ(Task().Error, "сервер не вернул данные цели");
}

// Codex answers an unknown method with -32600 "unknown variant": the goal is
// marked unsupported and no further read goes out on that connection.
TEST_F(TaskPeer, GoalWithoutCodexSupport) {
  agent().HandleReply("thread/goal/get",
                      AgentReply::Error(-32600, "Invalid request: unknown variant `thread/goal/get`, expected one of …"));
  Core& c = Open();
  c.LoadTaskGoal(key(), false);
  CodexTaskState t = Task();
  EXPECT_TRUE(t.GoalUnsupported);
  EXPECT_EQ(t.Error, "этот Codex не поддерживает цели; обновите Codex на сервере");
  // Even a forced read stays local once the goal is marked unsupported, so the count remains at
  // one.
  c.LoadTaskGoal(key(), true);
  EXPECT_EQ(Count("thread/goal/get"), 1u);
}

TEST_F(TaskPeer, GoalChangeSendsAndReadsBack) {
  testpeer::InstallTasksDemo(agent());
  Core& c = Open();
  // This form edits the objective: the text is trimmed, and a budget that is not set goes out as
  // an explicit null.
  ASSERT_TRUE(c.ChangeTaskGoal(key(), "  Починить корзину ", std::nullopt, "", false, true, {}));
  EXPECT_EQ(LastParams("thread/goal/set"),
            (Json{{"threadId", kSource}, {"origin", "user"}, {"objective", "Починить корзину"}, {"tokenBudget", nullptr}}));
  EXPECT_EQ(StrAt(Task().Goal, "objective"), "Починить корзину");
  EXPECT_EQ(Count("thread/goal/get"), 1u) << "the change is read back";
  // A status change sends the status alone. With neither objective nor budget in the request,
  // pausing does not overwrite them.
  ASSERT_TRUE(c.ChangeTaskGoal(key(), "", std::nullopt, "paused", false, false, {}));
  EXPECT_EQ(LastParams("thread/goal/set"), (Json{{"threadId", kSource}, {"origin", "user"}, {"status", "paused"}}));
  EXPECT_EQ(StrAt(Task().Goal, "status"), "paused");
  // With the clear flag set the change goes to another method, which needs only the dialogue and
  // the origin.
  ASSERT_TRUE(c.ChangeTaskGoal(key(), "", std::nullopt, "", true, false, {}));
  EXPECT_EQ(LastParams("thread/goal/clear"), (Json{{"threadId", kSource}, {"origin", "user"}}));
  EXPECT_TRUE(Task().Goal.is_null());
  EXPECT_FALSE(Task().Busy);
  EXPECT_FALSE(SavedTask().contains("goal")) << "the journal follows the change";
}

// While a goal change waits for Codex, every other change, fork and review
// of the dialogue is refused at once.
TEST_F(TaskPeer, BusyDialogueRefusesOtherTaskActions) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  agent().Handle("thread/goal/set", [released](const rpc::Message&) {
    released.wait_for(60s);
    return AgentReply::Result(Json{{"goal", goalOf("Цель")}});
  });
  agent().HandleResult("thread/goal/get", Json{{"goal", goalOf("Цель")}});
  Core& c = Open();
  // The change blocks until its reply, so it runs on its own thread while the other actions are
  // tried here.
  std::thread changer([&] { EXPECT_TRUE(c.ChangeTaskGoal(key(), "Цель", 5000, "", false, true, {})); });
  // Once the request has reached the agent the dialogue is surely marked busy; trying the other
  // actions earlier could let one of them through.
  ASSERT_TRUE(Eventually([&] { return Count("thread/goal/set") == 1; }, 60000ms));
  EXPECT_EQ(c.ChangeTaskGoal(key(), "Другая", std::nullopt, "", false, true, {}).error().Message(),
            "дождитесь ответа сервера");
  EXPECT_EQ(ErrText(c.ForkTask(key(), "turn-1", "Копия", {})), "дождитесь ответа сервера");
  EXPECT_EQ(ErrText(c.ReviewTask(key(), Json{{"type", "uncommittedChanges"}}, {})), "дождитесь ответа сервера");
  {
    // The shared lock ends with this block. Held until the join below, it would keep the changer
    // from writing its result under Mu, and neither thread would finish.
    std::shared_lock lock(c.Mu);
    EXPECT_TRUE(c.taskBusyLocked(key()));
  }
  release.set_value();
  changer.join();
  EXPECT_EQ(LastParams("thread/goal/set")["tokenBudget"], 5000);
  EXPECT_FALSE(Task().Busy);
}

// [SECTION] Skills

TEST_F(TaskPeer, ChosenSkillsGoWithTheNextMessage) {
  // The catalog is built for the folder named in the request, so the reply follows whatever folder
  // the core asks about.
  agent().Handle("skills/list", [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    const std::string cwd = (*p)["cwds"][0].get<std::string>();
    return AgentReply::Result(Json{{"data", Json::array({testpeer::DemoSkillsOf(cwd)})}});
  });
  agent().HandleResult("turn/start", Json{{"turn", Json{{"id", "turn-3"}, {"status", "inProgress"}}}});
  Core& c = Open();
  auto catalog = c.LoadCodexSkills(server_, kFolder, true);
  ASSERT_TRUE(catalog) << catalog.error().Message();
  ASSERT_EQ(catalog->Skills.size(), 3u);
  // The two positions rest on the catalog's order. The asserts that follow stop the test if that
  // order changes, before the wrong skill is chosen.
  const CodexSkill tests = catalog->Skills[2];  // "Тесты"
  const CodexSkill deploy = catalog->Skills[0];  // "Выкладка", switched off
  ASSERT_EQ(tests.Name, "tests");
  ASSERT_FALSE(deploy.Enabled);
  // Three skills are offered and one draft is kept: the disabled one is left out and the repeated
  // one is stored once.
  ASSERT_TRUE(c.SelectSkills(key(), {tests, deploy, tests}, {}));
  {
    std::shared_lock lock(c.Mu);
    ASSERT_EQ(c.state.SkillDrafts.at(key()).size(), 1u);
  }
  ASSERT_TRUE(c.Send(key(), "Прогони тесты", "", ""));
  const Json input = LastParams("turn/start")["input"];
  // The text comes first and the chosen skill follows as an item of its own, which makes two
  // inputs.
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input[0]["type"], "text");
  EXPECT_EQ(input[1], (Json{{"type", "skill"}, {"name", "tests"}, {"path", tests.Path}}));
  EXPECT_TRUE(LastParams("skills/list")["forceReload"].get<bool>());
  std::shared_lock lock(c.Mu);
  EXPECT_FALSE(c.state.SkillDrafts.contains(key())) << "the sent choice is acknowledged";
}

TEST_F(TaskPeer, VanishedSkillStopsTheSend) {
  CodexSkill gone;
  gone.Name = "gone";
  gone.Path = "/srv/shop/.codex/skills/gone/SKILL.md";
  gone.Enabled = true;
  agent().Handle("skills/list", [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    return AgentReply::Result(Json{{"data", Json::array({testpeer::DemoSkillsOf((*p)["cwds"][0].get<std::string>())})}});
  });
  Core& c = Open();
  // The choice is accepted although no catalog lists this skill; it is Send that compares the
  // choice with the catalog and refuses.
  ASSERT_TRUE(c.SelectSkills(key(), {gone}, {}));
  auto st = c.Send(key(), "Привет", "", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "выбранный навык больше недоступен; обновите выбор навыков");
  // The check comes before the turn, so the refused message never reaches Codex.
  EXPECT_EQ(Count("turn/start"), 0u);
  {
    std::shared_lock lock(c.Mu);
    EXPECT_TRUE(c.state.SkillDrafts.contains(key())) << "the choice stays for the user to correct";
  }
  // The same code can mean other bad requests; the words "unknown variant" mark a method this
  // Codex does not know, as for goals.
  agent().HandleReply("skills/list", AgentReply::Error(-32600, "Invalid request: unknown variant `skills/list`"));
  auto old = c.LoadCodexSkills(server_, kFolder, true);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().Message(), "этот Codex не поддерживает каталог навыков; обновите Codex на сервере");
}

// [SECTION] Fork

TEST_F(TaskPeer, ForkCopiesUpToTheTurnAndNamesTheCopy) {
  agent().HandleResult("thread/read", Json{{"thread", SourceThread()}});
  testpeer::InstallTasksDemo(agent());
  Core& c = Open();
  // The spaces around the name are trimmed before it is sent, as the naming request below shows.
  TaskResult r = c.ForkTask(key(), "turn-1", "  Копия ", {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  // The turns are asked for along with the copy, so its history and its last turn can be taken
  // from the reply.
  EXPECT_EQ(LastParams("thread/fork"), (Json{{"threadId", kSource}, {"lastTurnId", "turn-1"}, {"excludeTurns", false}}));
  const Json named = LastParams("thread/name/set");
  EXPECT_EQ(StrAt(named, "name"), "Копия");
  // The naming request must address the new dialogue; sent with the source's id it would rename
  // the original.
  EXPECT_EQ(ThreadKey(server_, StrAt(named, "threadId")), r.Key);
  const CodexTaskState t = Task();
  // Success leaves neither kind of record: Forks holds copies still to be finished, UncertainForks
  // holds attempts with an unknown result.
  EXPECT_TRUE(t.Forks.empty());
  EXPECT_TRUE(t.UncertainForks.empty());
  EXPECT_FALSE(t.Busy);
  std::shared_lock lock(c.Mu);
  ASSERT_TRUE(c.Threads.contains(r.Key));
  EXPECT_EQ(c.Threads.at(r.Key).Data.Text("cwd"), kFolder);
  // The source has two turns and the fork stops at the first, so the copy has one.
  EXPECT_EQ(c.Histories.at(r.Key).Turns.size(), 1u);
}

// The copy's turns come with their side index, made before the model takes
// them; the copy's record keeps the dialogue without its turns, and events
// to it land on the items it already holds.
TEST_F(TaskPeer, AForkHandsInTheIndexOfItsTurnsAndEventsFindTheirItems) {
  // This item has a clientId but no id, so the index also has to cope with an item that cannot be
  // found by id.
  const Json user = {{"type", "userMessage"}, {"clientId", "c"}, {"content", Json::array()}};
  Json first = {{"id", "turn-1"}, {"status", "completed"},
                {"items", Json::array({{{"id", "x"}, {"type", "agentMessage"}, {"text", "раз"}}, user})}};
  Json second = {{"id", "turn-2"}, {"status", "completed"},
                 {"items", Json::array({{{"id", "a"}, {"type", "agentMessage"}, {"text", "два"}},
                                        {{"id", "b"}, {"type", "commandExecution"}, {"aggregatedOutput", "ok"}}})}};
  // The string between the two turns is not an object and must be skipped. Positions are counted
  // after that, so turn-2 sits at 1, not at 2.
  agent().HandleResult("thread/fork",
                       Json{{"thread", {{"id", "fork-1"}, {"turns", Json::array({first, "не ход", second})}}}});
  Core& c = Open();
  const TaskResult r = c.ForkTask(key(), "turn-2", "Копия", {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  {
    std::shared_lock lock(c.Mu);
    const History& h = c.Histories.at(r.Key);
    ASSERT_EQ(h.Turns.size(), 2u);
    ExpectIndexOfTurns(h);
    // The index covers both turns as soon as the fork returns, before the first event needs it.
    EXPECT_EQ(h.index.covered, 2u);
    // The turns live in the history alone; a second set in the thread record would go stale with
    // the first event.
    EXPECT_FALSE(c.Threads.at(r.Key).Data.contains("turns"));
    EXPECT_EQ(c.Threads.at(r.Key).Data.Text("name"), "Копия");
  }
  const std::string fork_id(SplitKey(r.Key).second);
  struct Case {
    const char* turn;
    const char* item;
    size_t at;  // the turn's position
    // The number of items in that turn, the same before and after the event.
    size_t items;
  } cases[] = {{"turn-1", "x", 0, 2}, {"turn-2", "a", 1, 2}, {"turn-2", "b", 1, 2}};
  for (const Case& e : cases) {
    SCOPED_TRACE(std::string(e.turn) + "/" + e.item);
    // The event keeps the item's id but brings new content. For b the type changes as well, from a
    // command to a message, and the item must still be replaced in place.
    agent().NotifyAll("item/completed", {{"threadId", fork_id}, {"turnId", e.turn},
                                         {"item", {{"id", e.item}, {"type", "agentMessage"}, {"text", "готово"}}}});
    ASSERT_TRUE(Eventually(
        [&] {
          std::shared_lock lock(c.Mu);
          // The position is taken from the table, so an event that landed in the wrong turn is
          // never found here and the wait runs out.
          for (const Json& item : c.Histories.at(r.Key).Turns[e.at]["items"]) {
            if (StrAt(item, "id") == e.item) return StrAt(item, "text") == "готово";
          }
          return false;
        },
        60000ms));
    std::shared_lock lock(c.Mu);
    const Json& items = c.Histories.at(r.Key).Turns[e.at]["items"];
    // An event that missed its item would be appended: turn-1 would grow from 2 items to 3, or x
    // would appear twice. The size and the count rule out both.
    EXPECT_EQ(items.size(), e.items);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [&](const Json& i) { return StrAt(i, "id") == e.item; }), 1);
  }
  std::shared_lock lock(c.Mu);
  // Three replacements later the index must still match the turns it describes.
  ExpectIndexOfTurns(c.Histories.at(r.Key));
}

// An error reply proves the fork was refused: no mark, and the retry asks
// Codex again. A lost reply leaves the mark: the retry is refused until the
// user clears it, while another turn forks freely.
TEST_F(TaskPeer, ForkMarksFollowTheReply) {
  agent().HandleReply("thread/fork", AgentReply::Error(-32600, "Invalid request: unknown variant `thread/fork`"));
  Core& c = Open();
  TaskResult r = c.ForkTask(key(), "turn-1", "Копия", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrText(r), "этот Codex не поддерживает ответвление диалога; обновите Codex на сервере");
  EXPECT_TRUE(Task().UncertainForks.empty());
  EXPECT_FALSE(SavedTask().contains("uncertainForks"));
  agent().HandleReply("thread/fork", AgentReply::Error(-32000, "занято"));
  // Another error code gets the general wording with the agent's own text after it. The count of
  // two below shows that the first refusal did not block this attempt.
  EXPECT_EQ(ErrText(c.ForkTask(key(), "turn-1", "Копия", {})), "Не удалось создать ответвление диалога: занято");
  EXPECT_EQ(Count("thread/fork"), 2u);

  agent().HandleReply("thread/fork", AgentReply::Drop());
  // The generation is noted before the call because the link may drop and come back before
  // ForkTask returns; read afterwards, it could already be the new one and the wait would never
  // end.
  const int64_t before = Generation();
  r = c.ForkTask(key(), "turn-1", "Копия", {});
  ASSERT_FALSE(r.ok());
  // No reply means no id of a copy, so there is nothing to open, unlike a fork that fails at a
  // later step.
  EXPECT_TRUE(r.Key.empty());
  EXPECT_TRUE(Task().UncertainForks.contains("turn-1"));
  EXPECT_TRUE(SavedTask()["uncertainForks"].contains("turn-1")) << "the mark was on disk before the call";
  ASSERT_TRUE(WaitReconnected(before));
  // The lambda holds the lock just for this question; ForkTask below takes Mu itself.
  EXPECT_TRUE([&] {
    std::shared_lock lock(c.Mu);
    return c.TaskAttemptStuck(key(), TaskAttemptKind::kFork, "turn-1");
  }());
  EXPECT_EQ(ErrText(c.ForkTask(key(), "turn-1", "Копия", {})),
            "результат создания неизвестен; проверьте список диалогов перед повтором");
  // The count is unchanged from the lost call, so the refusal came from the mark and not from
  // Codex.
  EXPECT_EQ(Count("thread/fork"), 3u);

  agent().HandleResult("thread/read", Json{{"thread", SourceThread()}});
  testpeer::InstallTasksDemo(agent());
  EXPECT_TRUE(c.ForkTask(key(), "turn-2", "Вторая", {}).ok()) << "another turn is free";

  ASSERT_TRUE(c.ClearTaskAttempt(key(), TaskAttemptKind::kFork, "turn-1"));
  EXPECT_FALSE(SavedTask().contains("uncertainForks"));
  // The mark is gone after the first clear, and clearing again is reported as an error rather than
  // passed over.
  EXPECT_EQ(c.ClearTaskAttempt(key(), TaskAttemptKind::kFork, "turn-1").error().Message(), "незавершённой попытки нет");
  EXPECT_TRUE(c.ForkTask(key(), "turn-1", "Копия", {}).ok());
}

// A fork whose naming failed is finished by the next fork at that turn: it
// reads the recorded copy instead of forking again.
TEST_F(TaskPeer, RecordedForkIsFinishedWithoutASecondFork) {
  // With no turns in the reply the core has to ask for the copy's last turn itself, to see that
  // the copy ends at turn-2.
  agent().HandleResult("thread/fork", Json{{"thread", Json{{"id", "fork-1"}}}});  // without turns
  agent().HandleResult("thread/turns/list", Json{{"data", Json::array({Json{{"id", "turn-2"}, {"status", "completed"}}})}});
  agent().HandleReply("thread/name/set", AgentReply::Error(-32000, "имя занято"));
  Core& c = Open();
  TaskResult r = c.ForkTask(key(), "turn-2", "Копия", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrText(r), "имя занято");
  // The copy exists although its naming failed, so its key is returned together with the error.
  EXPECT_EQ(r.Key, ThreadKey(server_, "fork-1"));
  // Newest first with a limit of one: the last turn is enough to confirm the boundary.
  EXPECT_EQ(LastParams("thread/turns/list"), (Json{{"threadId", "fork-1"}, {"sortDirection", "desc"}, {"limit", 1}}));
  // The record maps the turn to its copy, which is how a later fork at the same turn finds what is
  // left to finish.
  EXPECT_EQ(Task().Forks.at("turn-2"), "fork-1");
  EXPECT_EQ(StrAt(SavedTask()["forks"], "turn-2"), "fork-1");

  agent().HandleResult("thread/name/set", Json::object());
  // The retry takes the whole copy from thread/read. Its last turn is turn-2, the turn asked for,
  // so the boundary holds and only the naming remains.
  agent().HandleResult("thread/read",
                       Json{{"thread", Json{{"id", "fork-1"},
                                            {"turns", Json::array({Json{{"id", "turn-1"}}, Json{{"id", "turn-2"}}})}}}});
  r = c.ForkTask(key(), "turn-2", "Копия", {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(Count("thread/fork"), 1u);
  EXPECT_EQ(StrAt(LastParams("thread/read"), "threadId"), "fork-1");
  // The record is dropped once the name is set; kept, it would lead the next fork at this turn
  // back to the finished copy.
  EXPECT_TRUE(Task().Forks.empty());
}

TEST_F(TaskPeer, ForkBoundaryIsChecked) {
  agent().HandleResult("thread/fork", Json{{"thread", Json{{"id", "fork-9"}}}});
  // The method for listing turns is answered as unknown, which sends the check to thread/read.
  agent().HandleReply("thread/turns/list", AgentReply::NotFound());
  // The copy ends at turn-2 while the fork asked for turn-1, so the boundary is not confirmed.
  agent().HandleResult("thread/read",
                       Json{{"thread", Json{{"id", "fork-9"}, {"turns", Json::array({Json{{"id", "turn-2"}}})}}}});
  Core& c = Open();
  TaskResult r = c.ForkTask(key(), "turn-1", "Копия", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrText(r),
            "сервер не подтвердил границу истории; копия «Копия» сохранена, проверьте её перед продолжением");
  EXPECT_EQ(Count("thread/read"), 1u) << "the older Codex is read instead";
  // The copy was created all the same and stays on record, although the fork is reported as
  // failed.
  EXPECT_EQ(Task().Forks.at("turn-1"), "fork-9");
  // A reply that names the source itself shows no new dialogue. What happened is unknown, so the
  // mark stays; turn-2 is used because turn-1 already has a recorded copy.
  agent().HandleResult("thread/fork", Json{{"thread", Json{{"id", kSource}}}});
  EXPECT_EQ(ErrText(c.ForkTask(key(), "turn-2", "Копия", {})), "сервер не подтвердил создание нового диалога");
  EXPECT_TRUE(Task().UncertainForks.contains("turn-2"));
}

// [SECTION] Review

TEST_F(TaskPeer, ReviewRunsInItsOwnDialogue) {
  agent().HandleResult("thread/start", Json{{"thread", Json{{"id", "review-1"}, {"cwd", kFolder}}}});
  agent().HandleResult("review/start", Json{{"turn", Json{{"id", "rt-1"}, {"status", "inProgress"}}}});
  Core& c = Open();
  {
    std::unique_lock lock(c.Mu);
    // The model of the source's history is set by hand so that it can be recognized in the request
    // that starts the review dialogue.
    c.Histories[key()].Model = "gpt-5-codex";
  }
  // The branch is trimmed, and the cleaned target is what review/start receives below.
  TaskResult r = c.ReviewTask(key(), Json{{"type", "baseBranch"}, {"branch", " main "}}, {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.Key, ThreadKey(server_, "review-1"));
  // The review dialogue starts in the source's folder with a read-only sandbox, and approvals go
  // to the user.
  EXPECT_EQ(LastParams("thread/start"), (Json{{"cwd", kFolder},
                                              {"sandbox", "read-only"},
                                              {"approvalPolicy", "on-request"},
                                              {"approvalsReviewer", "user"},
                                              {"model", "gpt-5-codex"}}));
  EXPECT_EQ(LastParams("thread/name/set"), (Json{{"threadId", "review-1"}, {"name", "Ревью · Корзина"}}));
  // The review is started in the new dialogue's id, not the source's, so the source's history gets
  // no turn from it.
  EXPECT_EQ(LastParams("review/start"), (Json{{"threadId", "review-1"},
                                              {"target", Json{{"type", "baseBranch"}, {"branch", "main"}}},
                                              {"delivery", "inline"}}));
  const CodexTaskState t = Task();
  // After a confirmed start every field of the attempt is empty again; a leftover target or thread
  // id would tie the next review to this one.
  EXPECT_TRUE(t.ReviewThreadID.empty() && t.ReviewTarget.empty() && t.ReviewCreationTarget.empty());
  EXPECT_FALSE(t.ReviewAttempted);
  std::shared_lock lock(c.Mu);
  ASSERT_EQ(c.Histories.at(r.Key).Turns.size(), 1u);
  // The review's turn counts as the dialogue's beginning although no message was sent to it.
  EXPECT_FALSE(c.Histories.at(r.Key).awaitingFirstInput);
}

// A refused start leaves the review dialogue, empty and out of the list,
// with nothing to open; the next review reuses it for any target; a lost start holds the target, and its retry reads the
// review dialogue instead of starting again.
TEST_F(TaskPeer, ReviewMarksFollowTheReply) {
  agent().HandleResult("thread/start", Json{{"thread", Json{{"id", "review-1"}}}});
  // The dialogue is created and only the start is refused, so ReviewThreadID remains while
  // ReviewAttempted goes back to false.
  agent().HandleReply("review/start", AgentReply::Error(-32000, "нет изменений"));
  Core& c = Open();
  TaskResult r = c.ReviewTask(key(), Json{{"type", "uncommittedChanges"}}, {});
  EXPECT_EQ(ErrText(r), "Не удалось запустить ревью: нет изменений");
  EXPECT_EQ(r.Key, "");
  EXPECT_EQ(Task().ReviewThreadID, "review-1");
  EXPECT_FALSE(Task().ReviewAttempted);
  {
    std::shared_lock lock(c.Mu);
    EXPECT_TRUE(c.Threads.contains(ThreadKey(server_, "review-1")));
    // The model still knows the dialogue; it is the sorted list that leaves it out.
    for (const Thread* t : c.SortedThreads("")) EXPECT_NE(t->Key(), ThreadKey(server_, "review-1"));
  }

  agent().HandleReply("review/start", AgentReply::Drop());
  const int64_t before = Generation();
  // Another target is accepted here because the earlier start was refused, so no attempt is open.
  r = c.ReviewTask(key(), Json{{"type", "commit"}, {"sha", "abcdef12"}}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Count("thread/start"), 1u) << "the review dialogue is reused";
  EXPECT_TRUE(Task().ReviewAttempted);
  EXPECT_TRUE(SavedTask()["reviewAttempted"].get<bool>());
  ASSERT_TRUE(WaitReconnected(before));
  // The open attempt belongs to the commit, so a review of uncommitted changes is turned away
  // until that one is settled.
  EXPECT_EQ(ErrText(c.ReviewTask(key(), Json{{"type", "uncommittedChanges"}}, {})),
            "сначала проверьте незавершённое ревью с прежней целью");

  // With the same target the retry looks into the review dialogue. No turns there neither proves
  // nor rules out a start, so the result stays unknown.
  agent().HandleResult("thread/read", Json{{"thread", Json{{"id", "review-1"}, {"turns", Json::array()}}}});
  EXPECT_EQ(ErrText(c.ReviewTask(key(), Json{{"type", "commit"}, {"sha", "abcdef12"}}, {})),
            "результат запуска неизвестен; откройте созданный диалог ревью перед повтором");
  // One turn in the dialogue shows that the lost start did run; the retry succeeds and the marks
  // go.
  agent().HandleResult("thread/read",
                       Json{{"thread", Json{{"id", "review-1"}, {"turns", Json::array({Json{{"id", "rt-1"}}})}}}});
  r = c.ReviewTask(key(), Json{{"type", "commit"}, {"sha", "abcdef12"}}, {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(Count("review/start"), 2u) << "no second start after the lost one";
  EXPECT_TRUE(Task().ReviewThreadID.empty());
  EXPECT_FALSE(SavedTask().contains("reviewAttempted"));
}

// A lost "thread/start" holds the review until the user clears the mark.
TEST_F(TaskPeer, LostReviewDialogueIsClearedByTheUser) {
  // The link drops while the dialogue is being created, so no id is known and the target alone
  // marks the attempt.
  agent().HandleReply("thread/start", AgentReply::Drop());
  Core& c = Open();
  const int64_t before = Generation();
  const Json target = Json{{"type", "uncommittedChanges"}};
  EXPECT_FALSE(c.ReviewTask(key(), target, {}).ok());
  // The target is saved as its serialized text, which a retry can compare with its own target.
  EXPECT_EQ(StrAt(SavedTask(), "reviewCreationTarget"), R"({"type":"uncommittedChanges"})");
  ASSERT_TRUE(WaitReconnected(before));
  // The same target gets the message about the unknown result; a different one, below, is told to
  // settle the earlier review first.
  EXPECT_EQ(ErrText(c.ReviewTask(key(), target, {})),
            "результат создания неизвестен; проверьте список диалогов перед повтором");
  EXPECT_EQ(ErrText(c.ReviewTask(key(), Json{{"type", "baseBranch"}, {"branch", "main"}}, {})),
            "сначала проверьте незавершённое ревью с прежней целью");
  EXPECT_TRUE([&] {
    std::shared_lock lock(c.Mu);
    return c.TaskAttemptStuck(key(), TaskAttemptKind::kReview);
  }());
  EXPECT_NE(TaskAttemptClearQuestion(TaskAttemptKind::kReview).find("мог быть создан"), std::string::npos);
  ASSERT_TRUE(c.ClearTaskAttempt(key(), TaskAttemptKind::kReview));
  EXPECT_FALSE(SavedTask().contains("reviewCreationTarget"));
  // With the mark cleared the review starts from the beginning, so a new dialogue has to be on
  // offer.
  agent().HandleResult("thread/start", Json{{"thread", Json{{"id", "review-2"}}}});
  agent().HandleResult("review/start", Json{{"turn", Json{{"id", "rt-2"}}}});
  EXPECT_TRUE(c.ReviewTask(key(), target, {}).ok());
}

// [SECTION] Refusals before any call

TEST_F(TaskPeer, RefusalsBeforeAnyCall) {
  Core& c = Open();
  SlashScope stale;
  {
    std::unique_lock lock(c.Mu);
    // A real scope of the dialogue is taken and only its check is replaced: it now reports that
    // the dialogue has changed, while the other fields stay valid.
    stale = *c.CaptureSlashScopeLocked(key());
    stale.Current = [] { return false; };
    // An unfinished turn, which cannot be forked from. The revision moves with the turns, as it
    // does when the source is seeded.
    c.Histories[key()].Turns.push_back(Json{{"id", "turn-3"}, {"status", "inProgress"}});
    c.Histories[key()].Revision += 1;
  }
  const std::string archived = ThreadKey(server_, "old");
  {
    std::unique_lock lock(c.Mu);
    // The dialogue is put into Archived and not into Threads, which is what the archive refusals
    // depend on.
    c.Archived[archived].ServerID = server_;
  }
  // No host has this server id, so the fork fails for want of a connection although the thread id
  // is a real one.
  const std::string offline = ThreadKey("nobody", kSource);
  struct Case {
    std::function<std::optional<Error>()> run;
    std::string want;
  };
  auto fork = [&](std::string k, std::string turn, std::string name, std::vector<SlashScope> scopes = {}) {
    // The arguments are copied into the inner function because the table is built first and the
    // cases run later, when the outer parameters are gone.
    return [&c, k, turn, name, scopes] { return c.ForkTask(k, turn, name, scopes).Err; };
  };
  auto review = [&](std::string k, Json target, std::vector<SlashScope> scopes = {}) {
    return [&c, k, target, scopes] { return c.ReviewTask(k, target, scopes).Err; };
  };
  auto goal = [&](std::string k, std::string objective, std::optional<int64_t> budget,
                  std::vector<SlashScope> scopes = {}) {
    // A goal change has no TaskResult, so its outcome is turned into the optional error the table
    // expects. The return type is written out because the two branches differ in type.
    return [&c, k, objective, budget, scopes]() -> std::optional<Error> {
      auto st = c.ChangeTaskGoal(k, objective, budget, "", false, true, scopes);
      return st ? std::nullopt : std::optional<Error>(st.error());
    };
  };
  // Inputs sit just outside what is accepted: a blank name or objective, a budget of 0, a hash of
  // 3 characters where 7 is the least, and a branch name that begins with a dash.
  const Case cases[] = {
      {fork(key(), "turn-1", "  "), "введите название нового диалога"},
      {fork(key(), "turn-3", "Копия"), "выберите завершённый шаг"},
      {fork(key(), "turn-9", "Копия"), "выберите завершённый шаг"},
      {fork(offline, "turn-1", "Копия"), "нет соединения с сервером"},
      {fork(key(), "turn-1", "Копия", {stale}), "диалог изменился; откройте команду заново"},
      {review(archived, Json{{"type", "uncommittedChanges"}}), "сначала верните диалог из архива"},
      {review(key(), Json{{"type", "commit"}, {"sha", "abc"}}), "введите хеш коммита (7–64 символа)"},
      {review(key(), Json{{"type", "baseBranch"}, {"branch", "-x"}}), "введите название базовой ветки"},
      {review(key(), Json{{"type", "uncommittedChanges"}}, {stale}), "диалог изменился; откройте команду заново"},
      {goal(key(), " ", std::nullopt), "опишите цель"},
      {goal(key(), "Цель", 0), "неверный бюджет токенов"},
      {goal(archived, "Цель", std::nullopt), "сначала верните диалог из архива"},
      {goal(key(), "Цель", std::nullopt, {stale}), "диалог изменился; откройте команду заново"},
  };
  // The cases share one Core, so a refusal must leave nothing behind that the next case could trip
  // over.
  for (const Case& cs : cases) {
    auto err = cs.run();
    ASSERT_TRUE(err.has_value()) << cs.want;
    EXPECT_EQ(err->Message(), cs.want);
  }
  for (const char* m : {"thread/fork", "thread/start", "review/start", "thread/goal/set"}) EXPECT_EQ(Count(m), 0u) << m;
  const CodexTaskState t = Task();
  EXPECT_TRUE(t.UncertainForks.empty()) << "a failed scope check rolls the mark back";
  EXPECT_TRUE(t.ReviewCreationTarget.empty());
  EXPECT_FALSE(t.Busy);
  EXPECT_FALSE(SavedTask().contains("uncertainForks")) << "and the disk follows";
}

}  // namespace
}  // namespace nolt::core

namespace nolt::core {
namespace {

// A result that comes back over a connection the core no longer holds is
// not applied; each operation says so in its own words and keeps its marks.
TEST_F(TaskPeer, ResultsOfAChangedConnectionAreDropped) {
  Core& c = Open();
  // The agent answers, but the desktop has moved to another connection
  // meanwhile (its generation moves on before the reply is read).
  auto changeConnection = [&] {
    std::unique_lock lock(c.Mu);
    // Only the number moves and the link stays up, so the reply still arrives but belongs to a
    // generation the core has left.
    c.hosts.at(server_)->Generation += 1;
  };
  auto answerAfterChange = [&](const char* method, Json result) {
    // The change is made inside the handler, after the request was sent and before its reply, so
    // the core is bound to see it when it reads the result.
    agent().Handle(method, [changeConnection, result](const rpc::Message&) {
      changeConnection();
      return AgentReply::Result(result);
    });
  };

  answerAfterChange("thread/goal/set", Json{{"goal", goalOf("Цель")}});
  auto goal = c.ChangeTaskGoal(key(), "Цель", std::nullopt, "", false, true, {});
  ASSERT_FALSE(goal);
  EXPECT_EQ(goal.error().Message(), "связь изменилась; обновите цель, чтобы проверить результат");
  EXPECT_TRUE(Task().Goal.is_null());

  answerAfterChange("skills/list", Json{{"data", Json::array()}});
  auto skills = c.LoadCodexSkills(server_, kFolder, true);
  ASSERT_FALSE(skills);
  EXPECT_EQ(skills.error().Message(), "подключение изменилось; откройте каталог заново");

  // The reply does carry an id, but it is not used: no key is returned and the turn stays marked
  // as uncertain.
  answerAfterChange("thread/fork", Json{{"thread", Json{{"id", "fork-1"}}}});
  TaskResult fork = c.ForkTask(key(), "turn-1", "Копия", {});
  EXPECT_EQ(ErrText(fork), "связь изменилась; проверьте список диалогов перед повтором");
  EXPECT_TRUE(fork.Key.empty());
  EXPECT_TRUE(Task().UncertainForks.contains("turn-1")) << "the outcome stays open";

  agent().HandleResult("thread/fork", Json{{"thread", Json{{"id", "fork-2"}}}});
  // Here the change comes one step later, during the boundary check. The fork's own reply was
  // already accepted, so fork-2 is recorded and its key returned.
  answerAfterChange("thread/turns/list", Json{{"data", Json::array({Json{{"id", "turn-2"}}})}});
  fork = c.ForkTask(key(), "turn-2", "Копия", {});
  EXPECT_EQ(ErrText(fork), "связь изменилась; откройте созданный диалог");
  EXPECT_EQ(fork.Key, ThreadKey(server_, "fork-2"));
  EXPECT_EQ(Task().Forks.at("turn-2"), "fork-2");

  answerAfterChange("thread/start", Json{{"thread", Json{{"id", "review-1"}}}});
  TaskResult review = c.ReviewTask(key(), Json{{"type", "uncommittedChanges"}}, {});
  EXPECT_EQ(ErrText(review), "связь изменилась; проверьте список диалогов перед повтором");
  EXPECT_FALSE(Task().ReviewCreationTarget.empty());
  // The lost creation would hold the next review back, so its mark is cleared first.
  ASSERT_TRUE(c.ClearTaskAttempt(key(), TaskAttemptKind::kReview));

  agent().HandleResult("thread/start", Json{{"thread", Json{{"id", "review-2"}}}});
  // Creation succeeds and the change hits the start, so the caller gets a dialogue to open while
  // the attempt stays marked.
  answerAfterChange("review/start", Json{{"turn", Json{{"id", "rt"}}}});
  review = c.ReviewTask(key(), Json{{"type", "uncommittedChanges"}}, {});
  EXPECT_EQ(ErrText(review), "связь изменилась; откройте созданный диалог ревью");
  EXPECT_EQ(review.Key, ThreadKey(server_, "review-2"));
  EXPECT_TRUE(Task().ReviewAttempted);
}

// Replies that lack what the operation needs, and a server without review.
TEST_F(TaskPeer, IncompleteReplies) {
  agent().HandleResult("thread/start", Json{{"thread", Json::object()}});
  Core& c = Open();
  const Json target = Json{{"type", "uncommittedChanges"}};
  EXPECT_EQ(ErrText(c.ReviewTask(key(), target, {})), "сервер не вернул идентификатор диалога ревью");
  // Without an id the creation counts as unsettled, and the next review would be refused until the
  // mark is cleared.
  ASSERT_TRUE(c.ClearTaskAttempt(key(), TaskAttemptKind::kReview));
  agent().HandleResult("thread/start", Json{{"thread", Json{{"id", "review-1"}}}});
  // A turn without an id confirms nothing, so the attempt stays open and the next call reads the
  // review dialogue instead of starting again.
  agent().HandleResult("review/start", Json{{"turn", Json::object()}});
  EXPECT_EQ(ErrText(c.ReviewTask(key(), target, {})), "сервер не подтвердил запуск; проверьте созданный диалог ревью");
  // The dialogue read back has another id than the recorded review-1, so its content says nothing
  // about the attempt.
  agent().HandleResult("thread/read", Json{{"thread", Json{{"id", "other"}}}});
  EXPECT_EQ(ErrText(c.ReviewTask(key(), target, {})), "сервер не подтвердил диалог ревью");

  // A review dialogue made by a refused start is reused; Codex without review.
  {
    std::unique_lock lock(c.Mu);
    // Clearing the flag by hand gives the state a refused start leaves: review-1 is on record and
    // no start is pending, so the next review goes straight to review/start.
    c.taskLocked(key()).ReviewAttempted = false;
  }
  agent().HandleReply("review/start", AgentReply::Error(-32601, "method not found"));
  EXPECT_EQ(ErrText(c.ReviewTask(key(), target, {})), "этот Codex не поддерживает ревью; обновите Codex на сервере");
  EXPECT_FALSE(Task().ReviewAttempted);
  // One start gave no id and one gave review-1; the last review reused that dialogue, so there is
  // no third.
  EXPECT_EQ(Count("thread/start"), 2u);
}

TEST_F(TaskPeer, SkillChoiceRefusals) {
  Core& c = Open();
  CodexSkill s;
  s.Name = "tests";
  s.Path = "/p";
  s.Enabled = true;
  {
    std::unique_lock lock(c.Mu);
    // The flag is set by hand to stand for a message still on its way, during which the choice
    // must not change.
    c.skillSending[key()] = true;
  }
  EXPECT_EQ(c.SelectSkills(key(), {s}, {}).error().Message(), "дождитесь подтверждения отправки");
  {
    std::unique_lock lock(c.Mu);
    c.skillSending.erase(key());
  }
  const std::string unknown = ThreadKey(server_, "nowhere");
  // Choosing does not require the dialogue to be known; the refusal comes when the message is
  // sent.
  ASSERT_TRUE(c.SelectSkills(unknown, {s}, {}));
  EXPECT_EQ(c.Send(unknown, "Привет", "", "").error().Message(), "диалог не найден");
  // An empty list is a valid choice and leaves no draft, so the message goes out as plain text.
  ASSERT_TRUE(c.SelectSkills(key(), {}, {}));
  agent().HandleResult("turn/start", Json{{"turn", Json{{"id", "turn-3"}, {"status", "inProgress"}}}});
  ASSERT_TRUE(c.Send(key(), "Привет", "", ""));
  EXPECT_EQ(Count("skills/list"), 0u) << "an empty choice reads no catalog";
  std::shared_lock lock(c.Mu);
  EXPECT_FALSE(c.state.SkillDrafts.contains(key()));
}

// A journal that cannot be written stops the attempt before any call and
// takes its mark back.
TEST_F(TaskPeer, UnwritableJournalStopsTheAttempt) {
  Core& c = Open();
  // A directory under that name keeps the state file's temporary copy from being written, so
  // saving the mark fails.
  std::filesystem::create_directories(path_ + ".tmp");  // the state file's temporary name is taken
  TaskResult r = c.ForkTask(key(), "turn-1", "Копия", {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(ErrText(r).starts_with("не удалось сохранить состояние операции: ")) << ErrText(r);
  EXPECT_EQ(Count("thread/fork"), 0u);
  // The mark in memory must go too: no request was sent, and a mark left here would refuse the
  // next fork at this turn as uncertain.
  EXPECT_TRUE(Task().UncertainForks.empty());
  EXPECT_FALSE(Task().Busy);
  // The name is freed again so that later writes of the state file can succeed.
  std::filesystem::remove_all(path_ + ".tmp");
}

}  // namespace
}  // namespace nolt::core
