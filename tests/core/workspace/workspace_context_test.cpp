// Compaction, the service tier and the child dialogue pages through the
// real link against the test peer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo_workspace.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testing::kThread;
using testpeer::AgentReply;

// Drives the core against a scripted agent to check what compaction, the chosen service tier and
// child dialogue reads send, store and report. Each test opens the dialogue, scripts the agent's
// replies and calls the core. It then compares the returned text with the state in memory, and for
// compaction also with the saved file. Calls that wait for a withheld reply run on a worker
// thread, while the test's own thread moves time forward or reconnects.
class WorkspaceContext : public testing::WorkspacePeerTest {
 protected:
  // Turns the outcome into one string: empty means the call succeeded, anything else is the
  // message of its error.
  std::string CompactText() {
    auto r = core_->CompactWorkspace(key(), {});
    return r ? std::string() : r.error().Message();
  }
};

TEST_F(WorkspaceContext, CompactionReportedByTheServerWins) {
  Open();
  testpeer::InstallWorkspaceDemo(agent());
  EXPECT_EQ(CompactText(), "");
  // The demo reports the compaction ahead of its reply: whatever order the
  // two reach the desktop, the report's "completed" stands.
  ASSERT_TRUE(Eventually([&] { return Workspace().CompactPhase == "completed"; }));
  EXPECT_GE(Workspace().CompactRevision, 2);
  EXPECT_EQ(StrAt(LastParams("thread/compact/start"), "threadId"), kThread);
  // Pending saves are written out first, so that the check below reads the settled state from
  // disk.
  core_->flush();
  EXPECT_FALSE(BoolAt(testing::WorkspacePeerTest::Saved(), "compactPending"));
}

TEST_F(WorkspaceContext, RefusalsLeaveThePhase) {
  Open();
  {
    // The dialogue state is edited directly, so Mu is held for the edit and let go at the end of
    // the block, before the core is called.
    std::unique_lock lock(core_->Mu);
    core_->Histories[key()].Turns.push_back(Json{{"id", "turn-2"}, {"status", "inProgress"}});
  }
  EXPECT_EQ(CompactText(), "дождитесь завершения ответа");
  {
    std::unique_lock lock(core_->Mu);
    // Removes the running turn first, so that the archive is the only reason left for the next
    // refusal.
    core_->Histories[key()].Turns.pop_back();
    core_->Archived[key()] = core_->Threads[key()];
  }
  EXPECT_EQ(CompactText(), "сначала верните диалог из архива");
  {
    std::unique_lock lock(core_->Mu);
    core_->Archived.erase(key());
  }
  EXPECT_EQ(Workspace().CompactPhase, "idle");
  // Both refusals came before anything was sent, which is why the phase could stay idle.
  EXPECT_EQ(Count("thread/compact/start"), 0u);
}

// How each reply ends the request's phase; uncertain ones stay on disk and
// refuse a new compaction.
TEST_F(WorkspaceContext, RepliesEndThePhase) {
  Open();
  struct Case {
    AgentReply reply;
    std::string text;
    std::string phase;
  } cases[] = {
      {AgentReply::Error(-32000, "denied"), "Сервер отклонил запрос. Проверьте доступ и настройки", "error"},
      {AgentReply::NotFound(), "Эта функция недоступна на сервере. Обновите Codex или агент", "error"},
      {AgentReply::Result(Json()), "Сервер вернул неполные данные", "uncertain"},
      {AgentReply::NoReply(), "Результат неизвестен. Проверьте соединение и состояние перед повтором", "uncertain"},
  };
  for (const Case& c : cases) {
    // Replaces the previous case's reply. An error or an unsupported method proves the compaction
    // did not start; an empty result or silence proves nothing, so those two end as uncertain.
    agent().HandleReply("thread/compact/start", c.reply);
    std::string text;
    std::atomic<bool> done{false};
    // The call blocks until it has an outcome, and without a reply only a time-out gives one. It
    // therefore runs beside the loop below, which keeps moving time forward.
    std::thread worker([&] {
      text = CompactText();
      done = true;
    });
    const bool ended = Eventually([&] {
      Pass(1s);
      return done.load();
    });
    // Joined before the assertion, because leaving the test with a joinable std::thread would
    // terminate the process. The join also makes it sound to read text here.
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(text, c.text);
    const CodexWorkspaceState w = Workspace();
    EXPECT_EQ(w.CompactPhase, c.phase) << c.text;
    EXPECT_EQ(w.CompactError, c.text);
    core_->flush();
    EXPECT_EQ(BoolAt(Saved(), "compactPending"), c.phase == "uncertain") << c.text;
    if (c.phase == "uncertain") {
      EXPECT_EQ(CompactText(), "сжатие уже отправлено; дождитесь результата");
      // Clears the open outcome; otherwise the next case would be refused before its request was
      // sent. The error cases need no such step.
      ASSERT_TRUE(core_->AcknowledgeWorkspaceCompaction(key()));
    }
  }
}

TEST_F(WorkspaceContext, ReconnectInMidCompactionAndJournalFailure) {
  Open();
  agent().HandleReply("thread/compact/start", AgentReply::NoReply());
  std::string text;
  std::thread worker([&] { text = CompactText(); });
  // The request must have reached the agent before the connection is replaced, since the outcome
  // is in doubt only once it is out.
  ASSERT_TRUE(Arrived("thread/compact/start"));
  Reconnect();
  worker.join();
  EXPECT_EQ(text, "Подключение изменилось. Проверьте результат сжатия");
  EXPECT_EQ(Workspace().CompactPhase, "uncertain");
  ASSERT_TRUE(core_->AcknowledgeWorkspaceCompaction(key()));

  // The pending mark is saved before the request goes out, so a failed save stops the compaction.
  // The count of 1 below is the request from before the reconnection.
  BreakSaves();
  EXPECT_EQ(CompactText(), "не удалось сохранить состояние операции");
  EXPECT_EQ(Workspace().CompactPhase, "error");
  EXPECT_EQ(Count("thread/compact/start"), 1u);
  MendSaves();
}

// "serviceTierForTurn" goes with a new turn of the model the tier was chosen
// for, and not with another model's.
TEST_F(WorkspaceContext, ChosenTierReachesTurnStart) {
  Open();
  agent().HandleResult("turn/start",
                       Json{{"turn", Json{{"id", "t-new"}, {"status", "inProgress"}, {"items", Json::array()}}}});
  const Json model = Json{{"model", "gpt-a"}, {"serviceTiers", Json::array({Json{{"id", "priority"}}})}};
  // The tier is tied to gpt-a, the model given here.
  ASSERT_TRUE(core_->SelectWorkspaceTier(key(), model, "priority", {}));
  struct Case {
    std::string model;
    // Whether the tier should be sent. An empty model name, meaning no explicit choice for the
    // turn, keeps the tier; gpt-b drops it. The final gpt-a case shows that the turn with gpt-b
    // did not erase the choice.
    bool tier;
  } cases[] = {{"", true}, {"gpt-b", false}, {"gpt-a", true}};
  for (const Case& c : cases) {
    testing::SeedDialogue(*core_, server_);  // no turn runs: the send starts one
    ASSERT_TRUE(core_->Send(key(), "привет", c.model, ""));
    const Json sent = LastParams("turn/start");
    EXPECT_EQ(sent.contains("serviceTierForTurn"), c.tier) << c.model;
    if (c.tier) {
      EXPECT_EQ(StrAt(sent, "serviceTierForTurn"), "priority");
      EXPECT_EQ(StrAt(sent, "serviceTier"), "priority");
    }
  }
}

// Fields in extra are added to the common ones and replace those with the same key, so a case can
// state its parent in whichever form it needs.
Json ChildThread(const std::string& id, Json extra = Json::object()) {
  Json t = Json{{"id", id}, {"agentNickname", "Ревизор"}, {"agentRole", "reviewer"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
  return t;
}

TEST_F(WorkspaceContext, ChildPages) {
  Open();
  {
    std::unique_lock lock(core_->Mu);
    core_->Histories[key()].Turns.push_back(
        Json{{"id", "turn-2"},
             {"status", "completed"},
             {"items", Json::array({Json{{"type", "collabAgentToolCall"},
                                         {"receiverThreadIds", Json::array({"child", "stranger", "orphan", "swapped"})}}})}});
  }
  // Gathers the child ids from the receiverThreadIds in the loaded turns. An id that is not among
  // them, such as "nobody", is refused.
  core_->CollectWorkspaceAgents(key());
  EXPECT_EQ(core_->ReadWorkspaceChild(key(), "nobody", "").error().Message(),
            "подзадача отсутствует в загруженной истории");

  // Each id plays one part: child names this dialogue as its parent, stranger names another one in
  // its nested source, swapped comes back under a different id, and orphan names no parent at all.
  agent().Handle("thread/read", [](const rpc::Message& m) {
    const Json p = *m.Params.Parse();
    const std::string id = StrAt(p, "threadId");
    if (id == "child") return AgentReply::Result(Json{{"thread", ChildThread("child", {{"parentThreadId", kThread}})}});
    if (id == "stranger") {
      return AgentReply::Result(Json{
          {"thread", ChildThread("stranger", {{"source", {{"subAgent", {{"thread_spawn", {{"parent_thread_id", "x"}}}}}}}})}});
    }
    if (id == "swapped") return AgentReply::Result(Json{{"thread", ChildThread("someone")}});
    Json thread = Json{{"id", "orphan"}};
    // The turns are included only on request, so the whole-history read below works only if the
    // core asks for them.
    if (BoolAt(p, "includeTurns")) thread["turns"] = Json::array({Json{{"id", "o1"}}, Json{{"id", "o2"}}});
    return AgentReply::Result(Json{{"thread", thread}});
  });
  agent().Handle("thread/turns/list", [](const rpc::Message& m) {
    const Json p = *m.Params.Parse();
    // Plays a server without paging for this one child, which makes the core fall back to
    // thread/read.
    if (StrAt(p, "threadId") == "orphan") return AgentReply::NotFound();
    Json data = Json::array();
    // Sixty turns in two pages, newest first: no cursor gives 60 down to 31, and "c30" gives 30
    // down to 1. Only the first page names a next cursor.
    const int top = StrAt(p, "cursor") == "c30" ? 30 : 60;
    for (int i = top; i > top - 30; --i) data.push_back(Json{{"id", "turn-" + std::to_string(i)}});
    Json out = Json{{"data", data}};
    if (top == 60) out["nextCursor"] = "c30";
    return AgentReply::Result(out);
  });

  auto page = core_->ReadWorkspaceChild(key(), "child", "");
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->Turns.size(), 30u);
  // The agent sent turn-60 first, so the core has turned the page round to run from oldest to
  // newest.
  EXPECT_EQ(StrAt(page->Turns.front(), "id"), "turn-31");
  EXPECT_EQ(StrAt(page->Turns.back(), "id"), "turn-60");
  EXPECT_EQ(page->Cursor, "c30");
  const Json list = LastParams("thread/turns/list");
  EXPECT_EQ(NumAt(list, "limit"), 30);
  EXPECT_EQ(StrAt(list, "sortDirection"), "desc");
  auto older = core_->ReadWorkspaceChild(key(), "child", "c30");
  ASSERT_TRUE(older);
  EXPECT_EQ(StrAt(older->Turns.front(), "id"), "turn-1");
  // An empty cursor tells the caller that there is nothing older to load.
  EXPECT_EQ(older->Cursor, "");
  // The nickname came with the thread/read reply and was stored in the workspace state along the
  // way.
  EXPECT_EQ(Workspace().Agents.at("child").Nickname, "Ревизор");

  EXPECT_EQ(core_->ReadWorkspaceChild(key(), "swapped", "").error().Message(), "сервер вернул другой дочерний диалог");
  EXPECT_EQ(core_->ReadWorkspaceChild(key(), "stranger", "").error().Message(),
            "дочерний диалог принадлежит другой задаче");
  // No paging on the server: the whole history as one page; no older page.
  auto whole = core_->ReadWorkspaceChild(key(), "orphan", "");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Turns.size(), 2u);
  EXPECT_EQ(whole->Cursor, "");
  EXPECT_EQ(Workspace().Agents.at("orphan").Nickname, "") << "a read without a nickname clears it";
  // The fallback serves only the first page. With a cursor it would return the same history again,
  // so the missing method is reported instead.
  EXPECT_EQ(core_->ReadWorkspaceChild(key(), "orphan", "c1").error().Message(),
            "Эта функция недоступна на сервере. Обновите Codex или агент");
}

}  // namespace
}  // namespace nolt::core
