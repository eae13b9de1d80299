// The panel's sections through the real link to the loopback test peer,
// whose agent answers with fixed records: what the controls send (commit
// paths, checked names, the queue's revisions), the confirmation cards and
// how a refusal leaves the actions.
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo_integrations.h"
#include "peer/peer_demo_subagents.h"
#include "peer/peer_demo_workspace.h"
#include "ui/chat/chat_router.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/workspace/workspace_panel.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using core::testing::kThread;
using nolt::testing::Eventually;

// Builds the git status record that the agent answers with. By git's two-column convention the
// index and worktree letters tell the lists apart: src/cart.cpp has "M" in the index, so it is
// staged, and README.md has "M" in the worktree, so it is not. The snapshot id is the parameter
// because tests check which snapshot a request names; head is the same in each record built here.
Json Status(const std::string& snapshot) {
  return Json{{"root", "/srv/shop"},
              {"snapshotId", snapshot},
              {"branch", "main"},
              {"head", "0123456789abcdef0123456789abcdef01234567"},
              {"upstream", "origin/main"},
              {"ahead", 1},
              {"behind", 0},
              {"entries", Json::array({Json{{"path", "src/cart.cpp"}, {"index", "M"}, {"worktree", " "}},
                                       Json{{"path", "README.md"}, {"index", " "}, {"worktree", "M"}}})}};
}

// Drives the panel as a user would, by drawing frames and clicking buttons found by key, and then
// reads what reached the test agent. A typical test sets the agent's answer, opens a section,
// clicks, waits for the request with Arrived, checks LastParams, and waits for Idle before the
// next action. Some tests write form fields directly to reach a state without clicking through to
// it.
class WorkspaceSections : public core::testing::WorkspacePeerTest {
 protected:
  // The base fixture comes first, because the app is built on core_ and selects key(). The git
  // status answer is set before a test can open the git section, which loads it.
  void SetUp() override {
    WorkspacePeerTest::SetUp();
    Open();
    agent().HandleResult("nolt/git/status", Status("snap-1"));
    AppOptions o;
    // The app reads the fixture's fake clock, so delays measured on it end when a test moves the
    // time, not after a real wait.
    o.clock = &fake_;
    o.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), o);
    WireConversation(*app_);
    app_->selected = key();
  }
  // Background tasks are waited for before the app goes, and the app goes before the base fixture
  // is torn down, since it was built on *core_. The null check covers a SetUp that ended before
  // the app was created.
  void TearDown() override {
    if (app_) app_->WaitTasks();
    app_.reset();
    WorkspacePeerTest::TearDown();
  }
  // Draws one frame at a fixed size and scale of 1, so the layout does not depend on the machine.
  // The pointer events are optional; with none the frame just applies and draws the current state.
  void Frame(std::vector<PointerEvent> p = {}) { app_->RunFrame(Size{1400, 900}, 1, std::move(p), {}); }
  // Dereferences the form without a check, so a section has to be open first.
  WorkspaceForm& Form() { return *app_->workspace.form; }
  // Opens a section for the fixture's dialogue and waits for its first load. It returns void
  // because ASSERT_TRUE needs that; the assertion leaves this helper and not the calling test.
  void OpenPanel(const std::string& kind) {
    {
      // openWorkspace runs under the shared core lock, and the inner scope releases it before Idle
      // starts drawing frames.
      std::shared_lock lock(core_->Mu);
      openWorkspace(*app_, kind, key());
    }
    ASSERT_TRUE(Idle());
  }
  // Frames and fake time until the dropped request has ended and the link is back.
  bool BackOnline() {
    // Waiting for busy to clear is not enough after a dropped request, as the link itself has to
    // be up again too. Time moves one second per check, so waits on the fake clock can run out
    // while frames go on applying results.
    return testing::FramesUntil(
        [&] {
          Pass(1s);
          return !Form().busy && Online();
        },
        [&](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  // Frames until the form's worker has finished and its result is applied.
  bool Idle() {
    // The form pointer is tested first, so this can be called when no form exists yet. Requests
    // run in a worker, and their results reach the form through the frames drawn here.
    return testing::FramesUntil([&] { return app_->workspace.form && !Form().busy; },
                                [&](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  // Returns whether the click landed on a drawn, live button. Tests therefore use a false result
  // as proof that an action is disabled or absent, and a true one as proof that it is live. The
  // address of the form's button object is the tag searched for, and the frame drawn first makes
  // the search see the current layout.
  bool Click(const std::string& key) {
    Frame();
    const bool hit =
        testing::ClickTag(*app_, &Form().button(key), [&](std::vector<PointerEvent> p) { Frame(std::move(p)); });
    // A click may close the panel, so the form is checked again before drawing.
    if (hit && app_->workspace.form) Frame();  // what the click opened is drawn
    return hit;
  }
  // Looks at what has been drawn, so a test that changes form fields directly draws a frame before
  // asking.
  bool Shows(std::string_view s) { return testing::Shows(*app_, s); }

  std::unique_ptr<App> app_;
};

// A commit takes the files that are both ticked and staged. The test breaks each half of that
// condition in turn and then checks that the request names the one file meeting both.
TEST_F(WorkspaceSections, CommitSendsOnlyTheTickedStagedFiles) {
  OpenPanel("git");
  ASSERT_TRUE(Shows("main"));
  // An unstaged file ticked alone cannot be committed.
  ASSERT_TRUE(Click("select:README.md"));
  // The message is filled in so that an empty text cannot be the reason why the commit button is
  // dead.
  Form().text.SetText("Правка корзины");
  Frame();
  EXPECT_FALSE(Click("commit")) << "commit is live with no staged file selected";
  ASSERT_TRUE(Shows("Войдут только подготовленные и выбранные файлы: 0"));
  // In the staged list the staged file is ticked and committed alone.
  ASSERT_TRUE(Click("mode:staged"));
  // Switching lists drops the ticks, so README.md ticked in the other list does not come along.
  EXPECT_TRUE(Form().selectedFiles.empty());
  ASSERT_TRUE(Click("select:src/cart.cpp"));
  // Set by hand because the mode switch has just cleared such ticks. The paths sent must still
  // leave README.md out, which shows that the request is filtered by staged state and not copied
  // from selectedFiles.
  Form().selectedFiles["README.md"] = true;  // a tick left from the other list
  // The answer carries snap-2 while the request is expected to carry snap-1: the commit names the
  // snapshot the user was looking at when confirming.
  agent().HandleResult("nolt/git/commit", Status("snap-2"));
  ASSERT_TRUE(Click("commit"));
  // The first click just opens the card; the request goes out from confirmCommit.
  ASSERT_EQ(Form().confirm, "commit");
  ASSERT_TRUE(Shows("Создать коммит?"));
  ASSERT_TRUE(Click("confirmCommit"));
  ASSERT_TRUE(Arrived("nolt/git/commit"));
  const Json sent = LastParams("nolt/git/commit");
  EXPECT_EQ(sent.at("paths"), Json::array({"src/cart.cpp"}));
  EXPECT_EQ(workspaceText(sent, "snapshotId"), "snap-1");
  EXPECT_EQ(workspaceText(sent, "message"), "Правка корзины");
  EXPECT_FALSE(workspaceText(sent, "operationId").empty());
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(testing::FramesUntil([&] { return Form().message == "Действие выполнено" && !Form().busy; },
                                   [&](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
}

// An error answer does not tell the panel what state the repository is in, so the actions stay
// dead until fresh data has been loaded.
TEST_F(WorkspaceSections, RefusedCommitKeepsActionsDeadUntilReload) {
  OpenPanel("git");
  agent().Handle("nolt/git/commit", [](const rpc::Message&) { return testpeer::AgentReply::Error(-32000, "workspace_changed"); });
  // The form is put straight into the state with the card open, as the path through the clicks is
  // covered by the commit test above.
  Form().mode = "staged";
  Form().selectedFiles["src/cart.cpp"] = true;
  Form().text.SetText("x");
  Form().confirm = "commit";
  ASSERT_TRUE(Click("confirmCommit"));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Form().needsRefresh);
  EXPECT_EQ(Form().error, "Действие не подтверждено. Обновите данные и проверьте его результат");
  // Push is blocked as well as commit: needsRefresh holds the section's mutations, not just the
  // one that was refused.
  EXPECT_FALSE(Click("commit"));
  EXPECT_FALSE(Click("push"));
  ASSERT_TRUE(Click("reload"));
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(Form().needsRefresh);
  // Push needs neither ticks nor a message, so it shows plainly that the reload lifted the block.
  EXPECT_TRUE(Click("push"));
  EXPECT_TRUE(Shows("Отправить ветку?"));
}

// The diff replaces the lists on screen but leaves the selection alone, while a reload resets
// both.
TEST_F(WorkspaceSections, DiffOpensOverTheListsAndAReloadReturns) {
  OpenPanel("git");
  agent().HandleResult("nolt/git/diff", Json{{"text", "@@ -1 +1 @@\n-old\n+new"}, {"snapshotId", "snap-1"}});
  ASSERT_TRUE(Click("mode:staged"));
  ASSERT_TRUE(Click("select:src/cart.cpp"));
  ASSERT_TRUE(Click("diff:src/cart.cpp"));
  ASSERT_TRUE(Idle());
  Frame();
  EXPECT_TRUE(Shows("Diff · src/cart.cpp"));
  EXPECT_TRUE(Shows("подготовленные изменения"));
  const Json sent = LastParams("nolt/git/diff");
  EXPECT_EQ(workspaceText(sent, "mode"), "staged");
  EXPECT_EQ(workspaceText(sent, "snapshotId"), "snap-1");
  // A diff is a read. The operationId seen in the commit request belongs to mutations, so it must
  // not appear here.
  EXPECT_FALSE(sent.contains("operationId"));
  EXPECT_TRUE(Form().selectedFiles["src/cart.cpp"]) << "a diff keeps the ticks";
  ASSERT_TRUE(Click("reload"));
  ASSERT_TRUE(Idle());
  Frame();
  EXPECT_FALSE(Shows("Diff · src/cart.cpp"));
  EXPECT_TRUE(Form().selectedFiles.empty()) << "a reload drops the ticks";
}

// When the link drops during a push, nobody can tell whether the push happened. Two steps are
// needed in order: a successful reload, which clears needsRefresh, and then the user's
// acknowledgement, which clears AgentMutationPending. Push stays dead until both are done.
TEST_F(WorkspaceSections, UnknownOutcomeWaitsForAReloadBeforeAcknowledging) {
  OpenPanel("git");
  // Drop ends the link instead of answering, so the panel gets neither a result nor an error from
  // the agent.
  agent().Handle("nolt/git/push", [](const rpc::Message&) { return testpeer::AgentReply::Drop(); });
  ASSERT_TRUE(Click("push"));
  ASSERT_TRUE(Click("confirmPush"));
  ASSERT_TRUE(BackOnline());
  Frame();
  ASSERT_TRUE(Shows("Я проверил результат"));
  EXPECT_TRUE(Form().needsRefresh);
  EXPECT_FALSE(Click("ackOutcome")) << "acknowledging before a successful reload";
  EXPECT_FALSE(Click("push")) << "mutations wait for the acknowledgement";
  ASSERT_TRUE(Click("reload"));
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Click("ackOutcome"));
  ASSERT_TRUE(Shows("Разрешить новые действия?"));
  ASSERT_TRUE(Click("confirmAckOutcome"));
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(Workspace().AgentMutationPending);
  Frame();
  EXPECT_FALSE(Shows("Я проверил результат"));
  EXPECT_TRUE(Click("push"));
}

TEST_F(WorkspaceSections, OptionLikeNamesAreNotSent) {
  OpenPanel("git");
  // Git reads an argument with a leading dash as an option, so such a remote name has to be
  // stopped before it is sent.
  Form().remote.SetText("--upload-pack=evil");
  // The push button still opens the card for a bad name. The card shows the reason, and its
  // confirm button is the one that stays dead.
  ASSERT_TRUE(Click("push"));
  Frame();
  EXPECT_TRUE(Shows("Имя удалённого репозитория не может начинаться с «-»"));
  EXPECT_FALSE(Click("confirmPush"));
  EXPECT_EQ(Count("nolt/git/push"), 0u);
  // The card is still open, so correcting the field is enough to make it live. The surrounding
  // spaces are trimmed: " origin " is sent as "origin".
  Form().remote.SetText(" origin ");
  agent().HandleResult("nolt/git/push", Status("snap-2"));
  ASSERT_TRUE(Click("confirmPush"));
  ASSERT_TRUE(Arrived("nolt/git/push"));
  const Json sent = LastParams("nolt/git/push");
  EXPECT_EQ(workspaceText(sent, "remoteName"), "origin");
  // The head from the loaded status goes with the push, so the agent can tell when the branch has
  // moved since the user looked.
  EXPECT_EQ(workspaceText(sent, "expectedHead"), "0123456789abcdef0123456789abcdef01234567");
  ASSERT_TRUE(Idle());

  // The worktree's branch and base are checked the same way.
  agent().HandleResult("nolt/worktrees/list", Json{{"root", "/srv/shop"}, {"worktrees", Json::array()}});
  ASSERT_TRUE(Click("nav:worktrees"));
  ASSERT_TRUE(Idle());
  // The base field is filled in with the head from the git status.
  EXPECT_EQ(Form().base.Text(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_TRUE(Shows("Отдельных рабочих копий пока нет"));
  // One name is refused for its leading dash, the other for its space. In this form the check acts
  // on the create button itself, so no card opens.
  for (const char* bad : {"-b", "fix login"}) {
    Form().branch.SetText(bad);
    Frame();
    EXPECT_FALSE(Click("createWorktree")) << bad;
  }
  // The branch is valid from here on, so the base alone keeps the button dead.
  Form().branch.SetText("fix/login");
  Form().base.SetText("--orphan");
  Frame();
  EXPECT_TRUE(Shows("Коммит не может начинаться с «-»"));
  EXPECT_FALSE(Click("createWorktree"));
  // An abbreviated commit is accepted and sent as typed, not expanded to the full head.
  Form().base.SetText("0123456");
  agent().HandleResult("nolt/worktrees/create",
                       Json{{"id", "w1"}, {"path", "/srv/wt/fix"}, {"threadId", "wt-thread"}, {"status", "ready"}});
  ASSERT_TRUE(Click("createWorktree"));
  ASSERT_TRUE(Shows("Создать рабочую копию?"));
  ASSERT_TRUE(Click("confirmWorktree"));
  ASSERT_TRUE(Arrived("nolt/worktrees/create"));
  EXPECT_EQ(workspaceText(LastParams("nolt/worktrees/create"), "branch"), "fix/login");
  EXPECT_EQ(workspaceText(LastParams("nolt/worktrees/create"), "baseCommit"), "0123456");
  // The thread id from the answer is kept in the form once the worker's result has been applied.
  ASSERT_TRUE(testing::FramesUntil([&] { return Form().createdThread == "wt-thread" && !Form().busy; },
                                   [&](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
}

// Reordering works on the whole queue and sends the list's revision, 9, while a retry acts on one
// task and sends that task's own revision, 4 for "f". All four handlers return the same list, so
// the queue looks unchanged after each action and the later steps can rely on it.
TEST_F(WorkspaceSections, QueueMovesRetriesAndCancels) {
  const Json tasks{{"revision", 9},
                   {"tasks", Json::array({Json{{"id", "a"}, {"revision", 1}, {"status", "queued"}, {"text", "Первая"},
                                               {"sourceThreadId", kThread}},
                                          Json{{"id", "r"}, {"revision", 2}, {"status", "running"}, {"text", "Идёт"}},
                                          Json{{"id", "b"}, {"revision", 3}, {"status", "queued"}, {"text", "Вторая"},
                                               {"sourceThreadId", "other"}},
                                          Json{{"id", "f"}, {"revision", 4}, {"status", "failed"}, {"text", "Упала"},
                                               {"errorCode", "turn_failed"}}})}};
  agent().HandleResult("nolt/tasks/list", tasks);
  agent().HandleResult("nolt/tasks/reorder", tasks);
  agent().HandleResult("nolt/tasks/retry", tasks);
  agent().HandleResult("nolt/tasks/cancel", tasks);
  OpenPanel("queue");
  ASSERT_TRUE(Shows("Задачи · 4"));
  EXPECT_TRUE(Shows("Задача завершилась ошибкой"));
  // The first waiting task has no move-up; the running one does not count.
  Frame();
  EXPECT_FALSE(Click("up:a"));
  ASSERT_TRUE(Click("up:b"));
  ASSERT_TRUE(Arrived("nolt/tasks/reorder"));
  // The waiting tasks are "a" and "b", and moving "b" up gives b, a. The running "r" and the
  // failed "f" are not part of the order sent, although "r" stands between the two in the list.
  EXPECT_EQ(LastParams("nolt/tasks/reorder")["ids"], Json::array({"b", "a"}));
  EXPECT_EQ(LastParams("nolt/tasks/reorder")["revision"].get<double>(), 9);
  ASSERT_TRUE(Idle());
  // Another dialogue's task cannot be edited here.
  EXPECT_TRUE(Click("editTask:a"));
  EXPECT_EQ(Form().editingTaskID, "a");
  EXPECT_FALSE(Click("editTask:b"));
  ASSERT_TRUE(Click("cancelQueueEdit"));
  // Retry needs the tick.
  ASSERT_TRUE(Click("retry:f"));
  Frame();
  // A failed task may have done part of its work, so its retry card stays dead until ackUnknown is
  // ticked. The tick is then sent as acknowledgedUnknownOutcome.
  EXPECT_FALSE(Click("confirmTask:f"));
  ASSERT_TRUE(Click("ackUnknown"));
  ASSERT_TRUE(Click("confirmTask:f"));
  ASSERT_TRUE(Arrived("nolt/tasks/retry"));
  EXPECT_EQ(LastParams("nolt/tasks/retry")["acknowledgedUnknownOutcome"], Json(true));
  EXPECT_EQ(LastParams("nolt/tasks/retry")["revision"].get<double>(), 4);
  ASSERT_TRUE(Idle());
  // Cancel from the menu.
  ASSERT_TRUE(Click("more:a"));
  ASSERT_TRUE(Click("cancel:a"));
  ASSERT_TRUE(Shows("Отменить задачу до запуска?"));
  ASSERT_TRUE(Click("confirmTask:a"));
  ASSERT_TRUE(Arrived("nolt/tasks/cancel"));
  // The tick given for the retry does not carry over to this card; a queued task is cancelled
  // without one.
  EXPECT_EQ(LastParams("nolt/tasks/cancel")["acknowledgedUnknownOutcome"], Json(false));
  ASSERT_TRUE(Idle());
}

// An edit belongs to the task revision it was opened on. Opened at 1 with the record now at 2, it
// keeps the typed text but cannot be saved; reopening takes up revision 2, and the save sends
// that.
TEST_F(WorkspaceSections, StaleEditIsRefusedAndPutSendsTheRevision) {
  Json task{{"id", "a"}, {"revision", 1}, {"status", "queued"}, {"text", "Первая"}, {"sourceThreadId", kThread},
            {"model", "gpt-a"}};
  agent().HandleResult("nolt/tasks/list", Json{{"revision", 1}, {"tasks", Json::array({task})}});
  OpenPanel("queue");
  ASSERT_TRUE(Click("editTask:a"));
  Form().text.SetText("Первая, исправленная");
  // The server's record moves on: the edit is stale and cannot be saved.
  task["revision"] = 2;
  // The form's data is replaced directly, which stands for a newer list arriving while the editor
  // is open.
  Form().data = Json{{"revision", 2}, {"tasks", Json::array({task})}};
  Frame();
  EXPECT_TRUE(Shows("Задача изменилась на сервере. Ваш текст сохранён; откройте актуальную запись перед сохранением."));
  EXPECT_FALSE(Click("enqueue"));
  // Reopened on the current record it saves with that revision.
  ASSERT_TRUE(Click("editTask:a"));
  Form().text.SetText("Первая, исправленная");
  agent().HandleResult("nolt/tasks/put", Json{{"revision", 3}, {"tasks", Json::array({task})}});
  ASSERT_TRUE(Click("enqueue"));
  ASSERT_TRUE(Shows("Сохранить изменения задачи"));
  ASSERT_TRUE(Click("confirmQueue"));
  ASSERT_TRUE(Arrived("nolt/tasks/put"));
  const Json sent = LastParams("nolt/tasks/put");
  EXPECT_EQ(workspaceText(sent, "id"), "a");
  EXPECT_EQ(sent.at("revision").get<double>(), 2);
  EXPECT_EQ(workspaceText(sent, "text"), "Первая, исправленная");
  EXPECT_EQ(workspaceText(sent, "sourceThreadId"), kThread);
  ASSERT_TRUE(Idle());
  // A successful save also closes the edit, so text typed next does not go to task "a".
  EXPECT_TRUE(Form().editingTaskID.empty());
}


TEST_F(WorkspaceSections, CompactionStartsFromTheContextSection) {
  testpeer::InstallWorkspaceDemo(agent());
  OpenPanel("context");
  ASSERT_TRUE(Shows("Сжатие контекста"));
  ASSERT_TRUE(Click("compact"));
  ASSERT_EQ(Form().confirm, "compact");
  ASSERT_TRUE(Shows("Сжать историю этого диалога?"));
  EXPECT_EQ(Count("thread/compact/start"), 0u) << "the button alone sends nothing";
  ASSERT_TRUE(Click("confirmCompact"));
  ASSERT_TRUE(Arrived("thread/compact/start"));
  EXPECT_EQ(workspaceText(LastParams("thread/compact/start"), "threadId"), kThread);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Form().error.empty()) << Form().error;
  // The demo reports the compaction: the card says so and the button is live again.
  ASSERT_TRUE(testing::FramesUntil([&] { return Shows("Codex подтвердил сжатие контекста"); },
                                   [&](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
  EXPECT_TRUE(Click("compact"));
}

// A compaction whose outcome stayed open holds the next one until the user
// says the dialogue was checked.
TEST_F(WorkspaceSections, AnOpenCompactionOutcomeIsClearedByTheUser) {
  OpenPanel("context");
  agent().Handle("thread/compact/start", [](const rpc::Message&) { return testpeer::AgentReply::Drop(); });
  ASSERT_TRUE(Click("compact"));
  ASSERT_TRUE(Click("confirmCompact"));
  ASSERT_TRUE(BackOnline());
  Frame();
  // The dropped request leaves its own phase, "uncertain", which blocks another compaction even
  // after the link is back.
  ASSERT_EQ(Workspace().CompactPhase, "uncertain");
  EXPECT_TRUE(Shows("Результат прошлого сжатия неизвестен. Проверьте диалог; повторно запрос не отправлялся."));
  EXPECT_FALSE(Click("compact"));
  ASSERT_TRUE(Click("ackCompact"));
  ASSERT_TRUE(Shows("Разрешить новое сжатие?"));
  ASSERT_TRUE(Click("confirmAckCompact"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Workspace().CompactPhase, "idle");
  Frame();
  EXPECT_FALSE(Shows("Я проверил диалог"));
  EXPECT_TRUE(Click("compact"));
  // The count stays at 1: the reconnect did not repeat the request, and the last click opened a
  // card without confirming it.
  EXPECT_EQ(Count("thread/compact/start"), 1u);
}

// The chosen tier is stored together with the model it was chosen for and goes into turn/start as
// serviceTierForTurn. Choosing "inherit" clears it, and then the field is left out of the request
// altogether rather than sent empty.
TEST_F(WorkspaceSections, TierChosenInTheContextSectionGoesWithTheNextTurn) {
  agent().HandleResult(
      "model/list",
      Json{{"data", Json::array({Json{{"model", "gpt-a"},
                                      {"displayName", "GPT A"},
                                      {"serviceTiers", Json::array({Json{{"id", "priority"},
                                                                         {"name", "Приоритетный"},
                                                                         {"description", "Быстрее, дороже"}}})}}})}});
  agent().HandleResult("turn/start",
                       Json{{"turn", Json{{"id", "t-new"}, {"status", "inProgress"}, {"items", Json::array()}}}});
  OpenPanel("context");
  ASSERT_EQ(Form().model, "gpt-a");
  ASSERT_TRUE(Shows("Приоритетный"));
  ASSERT_TRUE(Click("tier:priority"));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Form().error.empty()) << Form().error;
  EXPECT_EQ(Workspace().SelectedTier, "priority");
  EXPECT_EQ(Workspace().TierModel, "gpt-a");
  ASSERT_TRUE(core_->Send(key(), "привет", "gpt-a", ""));
  EXPECT_EQ(workspaceText(LastParams("turn/start"), "serviceTierForTurn"), "priority");
  // Back to the server's setting: the next turn carries no tier.
  core::testing::SeedDialogue(*core_, server_);
  ASSERT_TRUE(Click("tier:inherit"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Workspace().SelectedTier, "");
  ASSERT_TRUE(core_->Send(key(), "ещё", "gpt-a", ""));
  EXPECT_FALSE(LastParams("turn/start").contains("serviceTierForTurn"));
}

TEST_F(WorkspaceSections, PluginInstalledAndUninstalledFromItsCard) {
  testpeer::InstallIntegrationsDemo(agent());
  OpenPanel("integrations");
  ASSERT_TRUE(Click("tab:plugins"));
  ASSERT_TRUE(Shows("Плагины · 1"));
  ASSERT_TRUE(Shows("Не установлен"));
  const std::string id = "acme@nolt-demo";
  auto until = [&](auto cond) {
    return testing::FramesUntil(cond, [&](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  };
  // Expanding reads the details; the actions wait for them.
  auto expand = [&] {
    // The count is taken before the click, so Arrived waits for a new read. On the second
    // expansion an earlier plugin/read has already been counted and would otherwise satisfy the
    // wait at once.
    const size_t reads = Count("plugin/read");
    EXPECT_TRUE(Click("pluginDetails:" + id));
    EXPECT_TRUE(Arrived("plugin/read", reads + 1));
    return until([&] { return Shows("Разработчик: Acme Labs"); });
  };
  ASSERT_TRUE(expand());
  EXPECT_TRUE(Shows("Hook: PostToolUse · acme-lint"));
  ASSERT_TRUE(Click("install:" + id));
  ASSERT_TRUE(Shows("Установить плагин «Acme»?"));
  EXPECT_EQ(Count("plugin/install"), 0u) << "the button alone sends nothing";
  ASSERT_TRUE(Click("confirmPlugin:" + id));
  ASSERT_TRUE(Arrived("plugin/install"));
  EXPECT_EQ(workspaceText(LastParams("plugin/install"), "pluginName"), "acme");
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Form().error.empty()) << Form().error;
  ASSERT_TRUE(until([&] { return Shows("Установлен"); }));
  // The reloaded catalog outdates the details: collapse, expand, then remove.
  ASSERT_TRUE(Click("pluginDetails:" + id));
  ASSERT_TRUE(expand());
  ASSERT_TRUE(Click("uninstall:" + id));
  ASSERT_TRUE(Shows("Удалить плагин «Acme»?"));
  ASSERT_TRUE(Click("confirmPlugin:" + id));
  ASSERT_TRUE(Arrived("plugin/uninstall"));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Form().error.empty()) << Form().error;
  ASSERT_TRUE(until([&] { return Shows("Не установлен"); }));
  // One request per confirmation: neither the catalog reloads nor the second expansion sent an
  // install or uninstall again.
  EXPECT_EQ(Count("plugin/install"), 1u);
  EXPECT_EQ(Count("plugin/uninstall"), 1u);
}

// An install whose outcome stayed open, and which the reloaded catalog does
// not settle, holds the plugin's actions until the user has looked.
TEST_F(WorkspaceSections, AnOpenPluginOutcomeIsClearedByTheUser) {
  testpeer::InstallIntegrationsDemo(agent());
  OpenPanel("integrations");
  ASSERT_TRUE(Click("tab:plugins"));
  const std::string id = "acme@nolt-demo";
  auto until = [&](auto cond) {
    return testing::FramesUntil(cond, [&](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  };
  ASSERT_TRUE(Click("pluginDetails:" + id));
  ASSERT_TRUE(until([&] { return Shows("Разработчик: Acme Labs"); }));
  // Set after the demo's handlers, so this one answers plugin/install. The catalog goes on coming
  // from the demo, which has no install to report.
  agent().Handle("plugin/install", [](const rpc::Message&) { return testpeer::AgentReply::Drop(); });
  ASSERT_TRUE(Click("install:" + id));
  ASSERT_TRUE(Click("confirmPlugin:" + id));
  ASSERT_TRUE(BackOnline());
  // The open outcome is recorded per plugin, under "plugin:" and its id.
  ASSERT_TRUE(Workspace().UncertainIntegrations.contains("plugin:" + id));
  ASSERT_TRUE(Click("reload"));
  ASSERT_TRUE(Idle());
  // The reload finishing is not enough: the acknowledgement is looked for once the catalog is no
  // longer stale. On failure the flags and the error are printed to show which condition held it
  // up.
  ASSERT_TRUE(until([&] { return Shows("Я проверил плагин") && !Workspace().Plugins.Stale; }))
      << Workspace().Plugins.Stale << Form().needsRefresh << Form().error;
  EXPECT_TRUE(Shows("Результат прошлого действия неизвестен. Обновите каталог; запрос не повторяется."));
  EXPECT_TRUE(Shows("Не установлен"));
  // The click is tried again over further frames until the button takes it.
  ASSERT_TRUE(until([&] { return Click("ackPlugin:" + id); }));
  ASSERT_TRUE(Idle());
  Frame();
  EXPECT_FALSE(Shows("Я проверил плагин"));
  EXPECT_FALSE(Workspace().UncertainIntegrations.contains("plugin:" + id));
}

// Walks from the parent's list of agents into a child's read-only dialogue, loads its older page
// and goes back. The parent is a dialogue of its own, not the fixture's key(), so it is put into
// the core and loaded here first.
TEST_F(WorkspaceSections, SubagentPagesOpenFromTheAgentsSection) {
  testpeer::InstallSubagentsDemo(agent());
  const std::string parent = core::ThreadKey(server_, testpeer::kSubagentsDialogue);
  {
    // An exclusive lock, because operator[] adds the thread to the map. The scope ends before
    // LoadHistory is called.
    std::unique_lock lock(core_->Mu);
    core::Thread& t = core_->Threads[parent];
    t.ServerID = server_;
    t.Data = Json{{"id", testpeer::kSubagentsDialogue}, {"name", "Аудит"}, {"cwd", "/srv/shop-backend"}};
  }
  core_->LoadHistory(parent, true);
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(parent);
    return h != core_->Histories.end() && h->second.Loaded;
  }, 60000ms));
  // The reviewer's dialogue in two pages, newest first.
  const auto before = agent().Handler("thread/turns/list");
  agent().Handle("thread/turns/list", [before](const rpc::Message& m) {
    auto p = m.Params.Parse();
    const Json params = p && p->is_object() ? *p : Json::object();
    if (StrAt(params, "threadId") != testpeer::kSubagentReviewer) return before(m);
    auto turn = [](const char* id, const char* type, const char* text) {
      // The two item types have different shapes: a user message holds its text in a content
      // array, the other type in a plain text field.
      Json item = std::string_view(type) == "userMessage"
                      ? Json{{"type", type}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}
                      : Json{{"type", type}, {"text", text}};
      return Json{{"id", id}, {"status", "completed"}, {"items", Json::array({item})}};
    };
    // The first request has no such cursor and gets rv-2 with nextCursor "older". Sending that
    // cursor back gets rv-1 with a null nextCursor, which ends the paging and removes the button
    // for earlier messages.
    if (StrAt(params, "cursor") == "older") {
      return testpeer::AgentReply::Result(
          Json{{"data", Json::array({turn("rv-1", "userMessage", "Проверь зависимости")})}, {"nextCursor", nullptr}});
    }
    return testpeer::AgentReply::Result(
        Json{{"data", Json::array({turn("rv-2", "agentMessage", "Устарели requests и urllib3")})},
             {"nextCursor", "older"}});
  });
  // OpenPanel cannot be used here, as it opens the section for key(). The selected dialogue is
  // switched too, so that it matches the one the panel is opened for.
  app_->selected = parent;
  {
    std::shared_lock lock(core_->Mu);
    openWorkspace(*app_, "agents", parent);
  }
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Shows("/root/reviewer")) << "the path until the child names itself";
  ASSERT_TRUE(Click(std::string("child:") + testpeer::kSubagentReviewer));
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Form().error.empty()) << Form().error;
  EXPECT_TRUE(Shows("Дочерний диалог · только просмотр"));
  EXPECT_TRUE(Shows("Ревьюер"));
  EXPECT_TRUE(Shows("Устарели requests и urllib3"));
  EXPECT_FALSE(Shows("Проверь зависимости"));
  ASSERT_TRUE(Click("olderChild"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(workspaceText(LastParams("thread/turns/list"), "cursor"), "older");
  EXPECT_TRUE(Shows("Проверь зависимости"));
  // The older page joins the newer one instead of replacing it.
  EXPECT_TRUE(Shows("Устарели requests и urllib3"));
  EXPECT_FALSE(Shows("Ранние сообщения")) << "no older page";
  ASSERT_TRUE(Click("backChild"));
  EXPECT_TRUE(Shows("Ревьюер")) << "the nickname the read recorded";
  EXPECT_FALSE(Shows("Дочерний диалог · только просмотр"));
}

}  // namespace
}  // namespace nolt::ui
