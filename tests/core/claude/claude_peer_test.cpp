// Claude sessions and the runtime handoff through the real link against the
// loopback test peer, whose agent serves the Claude backend behind the same
// relay on its own tunnel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/task.h"
#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_claude.h"
#include "peer/peer_testpeer.h"
#include "platform/child_process.h"
#include "platform/process_info.h"
#include "remote/rpc/rpc_client.h"
#include "support/thread_names.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

constexpr const char* kChildDir = "NOLT_HANDOFF_CHILD_DIR";
constexpr const char* kChildLink = "NOLT_HANDOFF_CHILD_LINK";

Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }

// The agent's dialogue list ("t" in /srv/app) and reads of any Codex thread.
void InstallCodexThreads(testpeer::TestAgent& agent) {
  agent.Handle("thread/list", [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    const bool archived = p && p->is_object() && BoolAt(*p, "archived");
    Json data = Json::array();
    if (!archived) data.push_back(Json{{"id", "t"}, {"cwd", "/srv/app"}, {"updatedAt", 1'700'000'000}});
    return testpeer::AgentReply::Result(Json{{"data", data}});
  });
  agent.Handle("thread/read", [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    const std::string id = p ? StrAt(*p, "threadId") : "";
    return testpeer::AgentReply::Result(Json{{"thread", Json{{"id", id}, {"cwd", "/srv/app"}, {"turns", Json::array()}}}});
  });
}

bool Online(Core& core, const std::string& id) {
  std::shared_lock lock(core.Mu);
  auto h = core.hosts.find(id);
  auto c = core.Claude.find(id);
  return h != core.hosts.end() && h->second->Status == HostOnline && c != core.Claude.end() &&
         c->second->Status == "connected" && !c->second->Models.empty();
}

class ClaudePeerTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    server_ = peer_.AddServer();
    testpeer::TrustRelayInThisProcess(peer_.relay());
    InstallCodexThreads(peer_.agent());
    demo_ = testpeer::InstallClaudeDemo(peer_.agent());
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  // Pairs and waits until both connections of the server are up.
  void Connect() {
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    core_->SetWindowVisible(true);
    auto paired = core_->Pair(Context::Background(), peer_.InvitationLink(server_), "Стенд", nullptr);
    ASSERT_TRUE(paired) << paired.error().Message();
    id_ = paired->ID;
    ASSERT_TRUE(Eventually([&] { return Online(*core_, id_); }, 60000ms));
  }
  std::optional<ClaudeSession> Session(const std::string& key) {
    std::shared_lock lock(core_->Mu);
    return core_->ClaudeSessionLocked(key);
  }
  static std::vector<std::string> Texts(const ClaudeSession& s) {
    std::vector<std::string> out;
    for (const ClaudeEvent& e : s.Events) out.push_back(StrAt(e.Data.Parse().value_or(Json::object()), "text"));
    return out;
  }
  // A new session in /srv/app, made through the desktop's create.
  std::string Create() {
    auto ctl = core_->ClaudeController(id_);
    auto action = ctl->PrepareCreateWithModel("/srv/app", testpeer::ClaudeDemo::kDefaultModel, nullptr);
    EXPECT_TRUE(action) << action.error().text();
    if (!action) return "";
    auto done = ctl->Execute(Patience(), *action);
    EXPECT_TRUE(done) << done.error().text();
    auto s = (*action)->ResultSession();
    return s ? s->ID : "";
  }
  Status Send(const std::string& key, const std::string& text) {
    core_->SetClaudeDraft(key, text);
    return core_->SendClaudeDraft(Patience(), key);
  }
  void View(const std::string& key) {
    Go([core = core_.get(), key] { core->ViewClaude(key); });
  }

  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::shared_ptr<testpeer::ClaudeDemo> demo_;
  std::unique_ptr<Core> core_;
  std::string id_;
};

// A session made here takes a message and its answer; after the session's
// epoch starts its numbering again the next exchange follows in order.
TEST_F(ClaudePeerTest, MessagesReadBackInOrderAcrossAnEpoch) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string sid = Create();
  ASSERT_FALSE(sid.empty());
  const std::string key = ClaudeKey(id_, sid);
  View(key);
  ASSERT_TRUE(Send(key, "Первый вопрос"));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->ClaudeDraftLocked(key), "");
  }
  ASSERT_TRUE(Eventually([&] {
    auto s = Session(key);
    return s && s->Events.size() == 2 && s->Status == "ready";
  }));
  demo_->NewEpoch(sid);
  ASSERT_TRUE(Eventually([&] { return Session(key)->Epoch == 2; }));
  ASSERT_TRUE(Send(key, "Второй вопрос"));
  ASSERT_TRUE(Eventually([&] { return Session(key)->Events.size() == 4; }));
  EXPECT_EQ(Texts(*Session(key)), demo_->EventTexts(sid));
  EXPECT_EQ(Texts(*Session(key)), (std::vector<std::string>{"Первый вопрос", "Ответ Claude: Первый вопрос",
                                                            "Второй вопрос", "Ответ Claude: Второй вопрос"}));
  // The reference is saved for the sidebar.
  std::shared_lock lock(core_->Mu);
  ASSERT_TRUE(core_->state.ClaudeSessions.contains(key));
  EXPECT_EQ(StrAt(core_->state.ClaudeSessions.at(key), "cwd"), "/srv/app");
}

// A receipt whose outcome is open leaves the composer text in place; once
// its check reports the outcome accepted, the same operation settles.
TEST_F(ClaudePeerTest, OpenReceiptLeavesTheDraft) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string sid = Create();
  const std::string key = ClaudeKey(id_, sid);
  demo_->SetReceiptStatus("unknown");
  core_->SetClaudeDraft(key, "Не потеряй меня");
  std::shared_ptr<ClaudeAction> open;
  Status st = core_->SendClaudeDraft(Patience(), key, &open);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "claude_outcome_open");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->ClaudeDraftLocked(key), "Не потеряй меня");
  }
  ASSERT_TRUE(open);
  EXPECT_EQ(Session(key)->Status, "unknown");
  demo_->SetReceiptStatus("accepted");
  auto ctl = core_->ClaudeController(id_);
  ASSERT_TRUE(ctl->RebindRetry(open, nullptr));
  auto checked = ctl->Execute(Patience(), open);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->OperationID, open->ID());
}

// A session whose reads the agent refuses keeps its error; the connection
// stays and the other sessions go on.
TEST_F(ClaudePeerTest, FailingSessionLeavesTheOthersAlone) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string broken = demo_->AddSession("/srv/infra", "Сломанная");
  ASSERT_TRUE(core_->RefreshClaude(id_));
  demo_->FailReads(broken, true);
  const std::string broken_key = ClaudeKey(id_, broken);
  View(broken_key);
  ASSERT_TRUE(Eventually([&] {
    auto s = Session(broken_key);
    return s && !s->ReadError.empty();
  })) << (Session(broken_key) ? "known" : "unknown") << " reads=" << demo_->Calls("nolt/claude/sessions/read");
  const std::string sid = Create();
  const std::string key = ClaudeKey(id_, sid);
  ASSERT_TRUE(Send(key, "Работаешь?"));
  // The running session is read on the ticks while the viewed one fails.
  ASSERT_TRUE(Eventually([&] { return Session(key)->Events.size() == 2; }));
  EXPECT_TRUE(Online(*core_, id_));
  EXPECT_EQ(demo_->Calls("nolt/claude/capabilities"), 1);
  EXPECT_EQ(Session(broken_key)->ReadError, "claude_session_broken");
}

#ifdef __linux__
// An online server holds a thread for each of its two readers (Codex and
// Claude) and no other: its keepalives, its event delivery and its Claude
// polling run on the clock and on short tasks of the shared pool.
TEST_F(ClaudePeerTest, AnOnlineServerHoldsItsTwoReadersAlone) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const auto readers = [] { return nolt::testing::ThreadsNamed(rpc::kReaderThreadName); };
  // The pool's workers not idle, all of them the readers once the start is over.
  const auto busy = [] {
    const PoolStats pool = GoPoolStats();
    return static_cast<int>(pool.threads - pool.idle);
  };
  const auto settled = [&](int servers) {
    return Eventually([&] { return readers() == 2 * servers && busy() == readers(); });
  };
  EXPECT_TRUE(settled(1)) << readers() << " readers, " << busy() << " busy";
  std::printf("1 server: %zu threads\n", platform::CountThreads().value_or(0));
  std::vector<std::string> ids{id_};
  for (int i = 0; i < 2; ++i) {
    auto paired = core_->Pair(Context::Background(), peer_.InvitationLink(peer_.AddServer()),
                              "Стенд " + std::to_string(i + 2), nullptr);
    ASSERT_TRUE(paired) << paired.error().Message();
    ids.push_back(paired->ID);
  }
  for (const std::string& id : ids) ASSERT_TRUE(Eventually([&] { return Online(*core_, id); }));
  EXPECT_TRUE(settled(3)) << readers() << " readers, " << busy() << " busy";
  std::printf("3 servers: %zu threads\n", platform::CountThreads().value_or(0));
}
#endif

// A Codex dialogue moves to Claude and back; every reply passes the chain
// checks and the aliases of the longest chain are saved for each segment.
TEST_F(ClaudePeerTest, HandoffToClaudeAndBack) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  demo_->SetCodexThread("t", "/srv/app", {{"user", "Сделай отчёт"}, {"assistant", "Готово"}});
  const RuntimeHandoffRef codex{"codex", "t"};
  core_->SetDraftText(ThreadKey(id_, "t"), "продолжи с таблицей");

  auto run = [&](const RuntimeHandoffRef& source, const std::string& model) -> RuntimeHandoffLink {
    auto attempt = PrepareRuntimeHandoffSwitch(source, model, "");
    EXPECT_TRUE(attempt);
    auto client = core_->RuntimeHandoffClientFor(id_, source);
    EXPECT_TRUE(client) << client.error().Message();
    EXPECT_TRUE(core_->SaveRuntimeHandoffAttempt(id_, "high", *attempt));
    EXPECT_EQ(core_->RuntimeHandoffState().second.size(), 1u);
    auto link = client->Switch(Patience(), *attempt);
    EXPECT_TRUE(link) << link.error().Message();
    if (!link) return {};
    auto resolved = client->Resolve(Patience(), source);
    EXPECT_TRUE(resolved);
    EXPECT_EQ(resolved->Segments, link->Segments);
    const RuntimeHandoffRef target = link->Segments.back().Ref;
    EXPECT_TRUE(core_->LoadRuntimeHandoffTarget(Patience(), id_, target));
    auto history = client->RuntimeHandoffHistory(Patience(), source);
    EXPECT_TRUE(history) << history.error().Message();
    EXPECT_EQ(core_->CopyRuntimeHandoffDraft(id_, source, target), 1);
    EXPECT_TRUE(ConfirmsAttempt(*link, *attempt));
    EXPECT_TRUE(core_->FinishRuntimeHandoffAttempt(id_, *link, *attempt));
    EXPECT_TRUE(core_->RuntimeHandoffState().second.empty());
    return *link;
  };

  const RuntimeHandoffLink to_claude = run(codex, testpeer::ClaudeDemo::kDefaultModel);
  ASSERT_EQ(to_claude.Segments.size(), 2u);
  const RuntimeHandoffRef claude = to_claude.Segments.back().Ref;
  EXPECT_EQ(claude.Runtime, "claude-sdk");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->ClaudeDraftLocked(claude.DialogueKey(id_)), "продолжи с таблицей");
    EXPECT_TRUE(core_->ClaudeSessionLocked(claude.DialogueKey(id_)));
  }
  // The Claude side gets its own turn, then moves back to Codex.
  ASSERT_TRUE(Send(claude.DialogueKey(id_), "и добавь итоги"));
  core_->SetClaudeDraft(claude.DialogueKey(id_), "проверь цифры");
  const RuntimeHandoffLink back = run(claude, "gpt-5");
  ASSERT_EQ(back.Segments.size(), 3u);
  const RuntimeHandoffRef codex_again = back.Segments.back().Ref;
  EXPECT_EQ(codex_again.Runtime, "codex");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->Threads.contains(codex_again.DialogueKey(id_)));
    EXPECT_EQ(core_->DraftLocked(codex_again.DialogueKey(id_)).Text, "проверь цифры");
  }
  const auto aliases = core_->RuntimeHandoffState().first;
  ASSERT_EQ(aliases.size(), 3u);
  for (const RuntimeHandoffRef& r : {codex, claude, codex_again}) {
    const RuntimeHandoffAlias& a = aliases.at(r.DialogueKey(id_));
    EXPECT_EQ(a.Count, 3);
    EXPECT_EQ(a.Anchor, codex);
    EXPECT_EQ(a.Active, codex_again);
  }
}

// The child of HandoffAttemptSurvivesAKilledProcess: pairs, saves a switch
// attempt, sends it, and waits to be killed before it can finish it.
TEST(ClaudeHandoffChild, SavesAttemptAndDies) {
  const char* dir = std::getenv(kChildDir);
  const char* link = std::getenv(kChildLink);
  if (dir == nullptr || link == nullptr) GTEST_SKIP() << "runs inside HandoffAttemptSurvivesAKilledProcess only";
  SetVaultProtection([](const std::string& d) {
    return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(d + "/secrets.key"));
  });
  auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir});
  ASSERT_TRUE(opened);
  auto core = std::move(*opened);
  core->SetWindowVisible(true);
  auto paired = core->Pair(Context::Background(), link, "Стенд", nullptr);
  ASSERT_TRUE(paired) << paired.error().Message();
  ASSERT_TRUE(Eventually([&] { return Online(*core, paired->ID); }, 60000ms));
  const RuntimeHandoffRef source{"codex", "t"};
  auto attempt = PrepareRuntimeHandoffSwitch(source, testpeer::ClaudeDemo::kDefaultModel, "");
  ASSERT_TRUE(attempt);
  ASSERT_TRUE(core->SaveRuntimeHandoffAttempt(paired->ID, "high", *attempt));
  auto client = core->RuntimeHandoffClientFor(paired->ID, source);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Switch(Patience(), *attempt));
  // Whole or not at all: the parent reads it as soon as it appears.
  testing::WriteFileText(std::string(dir) + "/../sent.tmp", attempt->OperationID());
  std::filesystem::rename(std::string(dir) + "/../sent.tmp", std::string(dir) + "/../sent");
  for (;;) std::this_thread::sleep_for(1s);
}

// A process killed after sending a switch leaves the attempt on disk; the
// next process retries it with the same operation, which the agent answers
// with the chain it committed, and the attempt is finished.
TEST_F(ClaudePeerTest, HandoffAttemptSurvivesAKilledProcess) {
  auto self = platform::ProgramPath();
  ASSERT_TRUE(self) << self.error().Message();
  platform::ChildOptions o;
  o.argv = {*self, "--gtest_filter=ClaudeHandoffChild.SavesAttemptAndDies"};
  o.env = {{kChildDir, dir_}, {kChildLink, peer_.InvitationLink(server_)}};
  auto child = platform::StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  const std::string sent = base_ + "/sent";
  const bool ready = Eventually([&] { return std::filesystem::exists(sent); }, 90000ms);
  (*child)->EndTree();
  (void)(*child)->Wait();
  ASSERT_TRUE(ready);
  const std::string op = testing::ReadFileText(sent);

  auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(opened);
  core_ = std::move(*opened);
  auto [aliases, pending] = core_->RuntimeHandoffState();
  ASSERT_EQ(pending.size(), 1u);
  const RuntimeHandoffPending saved = pending.begin()->second;
  EXPECT_EQ(saved.OperationID, op);
  EXPECT_EQ(saved.Effort, "high");
  id_ = saved.Server;
  core_->SetWindowVisible(true);
  core_->Start();
  ASSERT_TRUE(Eventually([&] { return Online(*core_, id_); }, 60000ms));
  auto attempt = saved.Attempt();
  ASSERT_TRUE(attempt);
  auto client = core_->RuntimeHandoffClientFor(id_, saved.Source);
  ASSERT_TRUE(client);
  auto link = client->Switch(Patience(), *attempt);
  ASSERT_TRUE(link) << link.error().Message();
  EXPECT_TRUE(ConfirmsAttempt(*link, *attempt));
  ASSERT_TRUE(core_->FinishRuntimeHandoffAttempt(id_, *link, *attempt));
  core_->Shutdown();
  core_.reset();
  // What the finished switch recorded is on disk for the next start.
  auto again = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(again);
  auto [after_aliases, after_pending] = (*again)->RuntimeHandoffState();
  EXPECT_TRUE(after_pending.empty());
  EXPECT_EQ(after_aliases.size(), 2u);
}

}  // namespace
}  // namespace nolt::core
