// The demo agent behind the loopback relay, driven by a real core through the
// real link: it lists its projects and dialogues, loads the long dialogue,
// streams an answer to a sent message, honours an interrupt, raises its
// approval and its question, and answers limits, reminders and the archive.
#include <algorithm>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "core/live/live_events.h"
#include "peer/peer_demo.h"
#include "peer/peer_demo_claude.h"
#include "peer/peer_demo_subagents.h"
#include "peer/peer_testpeer.h"
#include "platform/files.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/localpc/localpc_service.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"

namespace nolt::testpeer {
namespace {

using namespace std::chrono_literals;

using nolt::testing::Eventually;

class DemoPeerTest : public core::testing::DataDirTest {
 protected:
  explicit DemoPeerTest(DemoOptions options = DemoOptions{.piece_delay = 30ms, .approval_delay = 200ms})
      : demo_(peer_.agent(), options) {}
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    server_ = peer_.AddServer();
    TrustRelayInThisProcess(peer_.relay());
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    core_->SetWindowVisible(true);
    core_->Start();
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
    auto paired = core_->Pair(ctx, peer_.InvitationLink(server_), "Демо", [](std::string_view) {});
    cancel();
    ASSERT_TRUE(paired) << paired.error().Message();
    id_ = paired->ID;
  }
  void TearDown() override {
    demo_.Stop();
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  std::string Key(const std::string& thread) const { return core::ThreadKey(id_, thread); }
  template <class F>
  auto Read(F f) {
    std::shared_lock lock(core_->Mu);
    return f();
  }
  // The agent's text in the dialogue's last turn.
  std::string LastAnswer(const std::string& key) {
    return Read([&] {
      auto h = core_->Histories.find(key);
      if (h == core_->Histories.end() || h->second.Turns.empty()) return std::string();
      std::string text;
      for (const Json& item : h->second.Turns.back().value("items", Json::array())) {
        if (StrAt(item, "type") == "agentMessage") text = StrAt(item, "text");
      }
      return text;
    });
  }
  std::string LastStatus(const std::string& key) {
    return Read([&] {
      auto h = core_->Histories.find(key);
      return h == core_->Histories.end() || h->second.Turns.empty() ? std::string()
                                                                   : StrAt(h->second.Turns.back(), "status");
    });
  }
  bool HasRequest(std::string_view method) { return WaitingRequest(method).has_value(); }
  std::optional<core::Request> WaitingRequest(std::string_view method) {
    return Read([&]() -> std::optional<core::Request> {
      for (const auto& [k, r] : core_->Requests) {
        if (r.Method == method) return r;
      }
      return std::nullopt;
    });
  }
  // The types of the items of the dialogue's last turn, in order.
  std::vector<std::string> LastItemTypes(const std::string& key) {
    return Read([&] {
      std::vector<std::string> out;
      auto h = core_->Histories.find(key);
      if (h == core_->Histories.end() || h->second.Turns.empty()) return out;
      for (const Json& item : h->second.Turns.back().value("items", Json::array())) out.push_back(StrAt(item, "type"));
      return out;
    });
  }
  Status Send(const std::string& key, const std::string& text) {
    core_->SetDraftText(key, text);
    return core_->SendDraftSnapshot(key, "", "", nullptr, core_->CaptureDraft(key));
  }

  TestPeer peer_;
  DemoAgent demo_;
  PeerServer server_;
  std::unique_ptr<core::Core> core_;
  std::string id_;
};

TEST_F(DemoPeerTest, ListsProjectsDialoguesAndTheLongHistory) {
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.size(); }) >= 50; }));
  const size_t listed = Read([&] { return core_->Threads.size(); });
  EXPECT_GE(listed, 50u);
  EXPECT_LE(listed, 60u);
  std::vector<std::string> projects = Read([&] { return core_->VisibleProjects(id_); });
  std::sort(projects.begin(), projects.end());
  std::vector<std::string> want = DemoAgent::Projects();
  std::sort(want.begin(), want.end());
  EXPECT_EQ(projects, want);
  // The archive pass finds the archived ones.
  core_->RefreshArchive(id_);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return !core_->Archived.empty(); }); }));

  const std::string key = Key(DemoAgent::kLongDialogue);
  core_->View(key);
  core_->LoadHistory(key, true);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      auto h = core_->Histories.find(key);
      return h != core_->Histories.end() && h->second.Loaded && h->second.Turns.size() == 25;
    });
  }));
  const std::string all = Read([&] { return Json(core_->Histories.at(key).Turns).dump(); });
  for (const char* part : {"```python", "| Набор |", "commandExecution", "todoList", "1. "}) {
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }
}

TEST_F(DemoPeerTest, ASentMessageGetsAStreamedAnswerAndAnInterruptStopsIt) {
  const std::string key = Key(DemoAgent::kLongDialogue);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.contains(key); }); }));
  core_->View(key);
  core_->LoadHistory(key, true);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Histories[key].Loaded; }); }));

  const std::string asked = "Добавь тест на возврат";
  ASSERT_TRUE(Send(key, asked));
  const std::string answer = DemoAgent::AnswerText(asked);
  // Seen part-way, then whole.
  ASSERT_TRUE(Eventually([&] {
    const std::string now = LastAnswer(key);
    return !now.empty() && now.size() < answer.size() && answer.starts_with(now);
  })) << LastAnswer(key);
  ASSERT_TRUE(Eventually([&] { return LastAnswer(key) == answer && LastStatus(key) == "completed"; }))
      << LastAnswer(key);
  // Reasoning, a plan and an MCP call streamed in before the text.
  EXPECT_EQ(LastItemTypes(key),
            (std::vector<std::string>{"userMessage", "reasoning", "plan", "mcpToolCall", "agentMessage"}));

  // The next answer is stopped part-way.
  ASSERT_TRUE(Send(key, "Ещё раз, подробнее"));
  ASSERT_TRUE(Eventually([&] { return !LastAnswer(key).empty() && LastStatus(key) == "inProgress"; }));
  ASSERT_TRUE(Eventually([&] { return bool(core_->Interrupt(key)); }));
  ASSERT_TRUE(Eventually([&] { return LastStatus(key) == "interrupted"; })) << LastStatus(key);
  const std::string cut = LastAnswer(key);
  const std::string full = DemoAgent::AnswerText("Ещё раз, подробнее");
  EXPECT_LT(cut.size(), full.size());
  // "turn/completed" is the stream's last message, so the text seen with it
  // is final: a prefix of the answer, and no piece follows it.
  EXPECT_TRUE(full.starts_with(cut));
  EXPECT_EQ(LastAnswer(key), cut);
}

// The dialogue whose subagents the demo shows takes a message, streams its
// answer and stops a second one on an interrupt like any other; a reload
// keeps the subagents' turn before the new ones.
TEST_F(DemoPeerTest, TheSubagentsDialogueTakesAMessageAndAnInterrupt) {
  const std::string key = Key(kSubagentsDialogue);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.contains(key); }); }));
  core_->View(key);
  core_->LoadHistory(key, true);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] { return core_->Histories[key].Loaded && core_->subagentParents.contains(Key(kSubagentTests)); });
  }));

  const std::string asked = "Обнови requests и прогони тесты";
  ASSERT_TRUE(Send(key, asked));
  ASSERT_TRUE(Eventually([&] {
    return LastAnswer(key) == DemoAgent::AnswerText(asked) && LastStatus(key) == "completed";
  })) << LastAnswer(key) << " " << LastStatus(key);
  ASSERT_TRUE(Send(key, "Ещё раз, подробнее"));
  ASSERT_TRUE(Eventually([&] { return !LastAnswer(key).empty() && LastStatus(key) == "inProgress"; }));
  ASSERT_TRUE(Eventually([&] { return bool(core_->Interrupt(key)); }));
  ASSERT_TRUE(Eventually([&] { return LastStatus(key) == "interrupted"; })) << LastStatus(key);

  core_->LoadHistory(key, true);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      const core::History& h = core_->Histories[key];
      return h.Loaded && h.Turns.size() == 3;
    });
  }));
  const std::string first = Read([&] { return Json(core_->Histories[key].Turns.front()).dump(); });
  EXPECT_NE(first.find("spawnAgent"), std::string::npos);
  EXPECT_EQ(LastStatus(key), "interrupted");
}

TEST_F(DemoPeerTest, RaisesAnApprovalAndAQuestionAndServesTheScreens) {
  ASSERT_TRUE(Eventually([&] { return HasRequest(core::kMethodCommandApproval); }));
  core_->View(Key(DemoAgent::kQuestionDialogue));
  core_->Refresh(id_);  // a refresh reads the viewed dialogue's questions
  ASSERT_TRUE(Eventually([&] { return HasRequest(core::kMethodQuestionsAnswer); }));

  // Accepting the approval finishes the waiting dialogue's turn.
  const core::Request approval = Read([&] {
    for (const auto& [k, r] : core_->Requests) {
      if (r.Method == core::kMethodCommandApproval) return r;
    }
    return core::Request{};
  });
  EXPECT_EQ(StrAt(approval.Params, "threadId"), DemoAgent::kApprovalDialogue);
  ASSERT_TRUE(core_->Answer(approval, Json{{"decision", "accept"}}));
  // Then a file change to approve and a tool's question, in a turn of their own.
  std::optional<core::Request> change;
  ASSERT_TRUE(Eventually([&] { return (change = WaitingRequest(core::kMethodFileChangeApproval)).has_value(); }));
  EXPECT_EQ(StrAt(change->Params, "threadId"), DemoAgent::kApprovalDialogue);
  ASSERT_TRUE(core_->Answer(*change, Json{{"decision", "accept"}}));
  std::optional<core::Request> input;
  ASSERT_TRUE(Eventually([&] { return (input = WaitingRequest(core::kMethodToolUserInput)).has_value(); }));
  EXPECT_EQ(input->Headline(), "Как проверить стенд после правки?");
  ASSERT_TRUE(core_->AnswerQuestion(*input, {{"check", "curl"}}));
  const std::string approval_key = Key(DemoAgent::kApprovalDialogue);
  ASSERT_TRUE(Eventually([&] {
    return LastStatus(approval_key) == "completed" && LastAnswer(approval_key).find("Проверка: curl") != std::string::npos;
  })) << LastAnswer(approval_key);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      auto t = core_->Threads.find(approval_key);
      return t != core_->Threads.end() && core::threadStatusType(t->second.Data) == "idle";
    });
  }));
  EXPECT_FALSE(HasRequest(core::kMethodFileChangeApproval));
  EXPECT_FALSE(HasRequest(core::kMethodToolUserInput));

  // Limits and reminders load without an error.
  core_->LoadLimits(id_);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      auto it = core_->Limits.find(id_);
      return it != core_->Limits.end() && !it->second.Loading && !it->second.Accounts.empty();
    });
  }));
  EXPECT_EQ(Read([&] { return core_->Limits.at(id_).Error; }), "");
  core_->LoadReminders(id_);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return !core_->Reminders().empty(); }); }));

}

TEST_F(DemoPeerTest, ServesTheModelDefaultTheApprovalsModeAndTheItemPages) {
  const std::string key = Key(DemoAgent::kLongDialogue);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.contains(key); }); }));
  auto chosen = core_->ResolveModelChoice(key, "", "");
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(*chosen, (std::pair<std::string, std::string>{"gpt-5-codex", "medium"}));

  auto mode = core_->DialogueAccess(id_, DemoAgent::kLongDialogue);
  ASSERT_TRUE(mode) << mode.error().Message();
  auto set = core_->setDialogueAccess(id_, DemoAgent::kLongDialogue, "full", *mode);
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set->Mode, "full");

  // The user's last message of the long dialogue, found over several pages.
  auto own = core_->FindLastOwnMessage(Context::WithTimeout(Context::Background(), 60s).first, key);
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_FALSE(own->TurnID.empty());
  EXPECT_EQ(StrAt(own->Item, "type"), "userMessage");
}

}  // namespace
}  // namespace nolt::testpeer

namespace nolt::testpeer {
namespace {

TEST_F(DemoPeerTest, ServesExecutorApprovalsDecisionsRulesAndResults) {
  const std::string key = Key(DemoAgent::kLongDialogue);
  auto stored = [&](const std::string& id) {
    return Read([&]() -> std::optional<core::ExecutorApproval> {
      auto it = core_->ExecutorApprovals.find(core::ExecutorApprovalKey(id_, id));
      if (it == core_->ExecutorApprovals.end()) return std::nullopt;
      return it->second;
    });
  };
  // The connection's refresh loads the two waiting ones; opening the
  // dialogue pages in the rest of its history.
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->PendingExecutorApprovals().size(); }) == 2; }));
  core_->View(key);
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->ExecutorApprovalsFor(key).size(); }) == 6; }));
  EXPECT_EQ(Read([&] { return core_->ExecutorHistoryError(key); }), "");

  auto waiting = stored("demo-waiting");
  ASSERT_TRUE(waiting && waiting->AlwaysOffered());
  const core::DecisionStatus decided = core_->DecideExecutorApproval(*waiting, "approve_always");
  ASSERT_TRUE(decided) << decided.error().Text;
  EXPECT_EQ(stored("demo-waiting")->Outcome(0),
            "Постоянное разрешение сохранено. Команда отправлена на выполнение; результат появится отдельным статусом.");
  // The same card again: its record is no longer the stored one.
  EXPECT_EQ(core_->DecideExecutorApproval(*waiting, "approve").error().Text,
            "Запрос изменился или истёк. Проверьте действие заново");

  EXPECT_TRUE(core_->RevokeExecRule(*stored("demo-exec-rule")));
  EXPECT_TRUE(core_->RevokeExecRule(*stored("demo-exec-rule"))) << "already revoked";

  auto sps = stored("demo-sps");
  ASSERT_TRUE(sps);
  auto out = core_->ExecutorSystemPowerShellResult(*sps);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_NE(out->Stdout.find("Spooler"), std::string::npos);
  EXPECT_TRUE(core_->RevokeExecRule(*sps)) << "hands over to the SYSTEM rule";
}

// The long dialogue moves to Claude and back; the thread the switch back
// makes is one the demo's Codex side serves.
TEST_F(DemoPeerTest, ADialogueSwitchedToClaudeAndBackLoadsOnBothSides) {
  ASSERT_TRUE(Eventually([&] {
    auto ctl = core_->ClaudeController(id_);
    return ctl && ctl->Capabilities().has_value();
  }));
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
  auto hop = [&](const core::RuntimeHandoffRef& source, const std::string& model) -> core::RuntimeHandoffRef {
    auto attempt = core::PrepareRuntimeHandoffSwitch(source, model, "");
    EXPECT_TRUE(attempt);
    auto client = core_->RuntimeHandoffClientFor(id_, source);
    EXPECT_TRUE(client) << client.error().Message();
    if (!attempt || !client) return {};
    auto link = client->Switch(ctx, *attempt);
    EXPECT_TRUE(link) << link.error().Message();
    if (!link) return {};
    const core::RuntimeHandoffRef target = link->Segments.back().Ref;
    const Status loaded = core_->LoadRuntimeHandoffTarget(ctx, id_, target);
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return target;
  };
  const core::RuntimeHandoffRef claude = hop({"codex", DemoAgent::kLongDialogue}, ClaudeDemo::kDefaultModel);
  EXPECT_EQ(claude.Runtime, "claude-sdk");
  const core::RuntimeHandoffRef codex = hop(claude, "gpt-5-codex");
  EXPECT_EQ(codex.Runtime, "codex");
  EXPECT_TRUE(Read([&] { return core_->Threads.contains(Key(codex.ID)); }));
  cancel();
}

}  // namespace
}  // namespace nolt::testpeer

namespace nolt::testpeer {
namespace {

// Local access end to end: the switch registers this PC with the agent, the
// demo shows the PC it found in a dialogue of its own, and the agent's read
// and command run here, the command until the agent cancels it.
TEST_F(DemoPeerTest, LocalAccessRegistersThisPCAndServesTheAgentsRequests) {
  // After the first list, which would not hold the dialogue the demo adds.
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.contains(Key(DemoAgent::kLongDialogue)); }); }));
  core_->SetLocalAccess(id_, true);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
  // The connection registered it off; the switch registers it on, with this PC's description.
  Json info_sent;
  ASSERT_TRUE(Eventually([&] {
    for (const rpc::Message& m : peer_.agent().Received()) {
      const Json p = m.Params.Parse().value_or(Json());
      if (m.Method == "nolt/local/register" && BoolAt(p, "enabled") && ObjAt(p, "info") != nullptr) info_sent = p["info"];
    }
    return info_sent.is_object();
  }));
  EXPECT_EQ(StrAt(info_sent, "hostname"), localpc::Info().Hostname);

  const std::string local = Key("demo-local");
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.contains(local); }); }));
  EXPECT_EQ(Read([&] { return core_->hosts.at(id_)->LocalError; }), "");
  core_->LoadHistory(local, true);
  ASSERT_TRUE(Eventually([&] { return LastAnswer(local).starts_with("Вижу ваш ПК"); })) << LastAnswer(local);
  EXPECT_NE(LastAnswer(local).find(localpc::Info().Hostname), std::string::npos);

  auto session = peer_.agent().CodexSession();
  ASSERT_TRUE(session);
  const std::string file = platform::JoinPath(dir_, "local.txt");
  ASSERT_TRUE(platform::WriteFileAtomic(file, "строка с ПК"));
  auto read = session->RequestAs(ctx, "t-read", "nolt/local/read", Json{{"path", file}});
  ASSERT_TRUE(read && !read->Error) << (read ? read->Error->Message : read.error().Message());
  const Json got = read->Result.Parse().value_or(Json());
  EXPECT_EQ(cloud::Base64Decode(StrAt(got, "data"), cloud::Base64Form::kStd).value_or(""), "строка с ПК");
  EXPECT_TRUE(BoolAt(got, "eof"));

  // The command leaves a mark once it runs: a cancel before it starts is
  // answered with an error instead, nothing run.
  const std::string mark = platform::JoinPath(dir_, "exec-ran");
#ifdef _WIN32
  const Json argv = Json::array({"cmd", "/c", "echo x>" + mark + "& ping -n 90 127.0.0.1"});
#else
  const Json argv = Json::array({"/bin/sh", "-c", "echo x > \"$0\"; sleep 90", mark});
#endif
  Result<rpc::Message> ran = Fail("not run");
  std::thread exec([&] {
    ran = session->RequestAs(ctx, "t-exec", "nolt/local/exec", Json{{"argv", argv}, {"timeoutSeconds", 100}});
  });
  // Cancelled once it runs here.
  EXPECT_TRUE(Eventually([&] {
    auto info = platform::Inspect(mark);
    return info && info->kind == platform::PathKind::kFile;
  }));
  ASSERT_TRUE(session->Notify("nolt/local/cancel", Json{{"id", "t-exec"}}));
  exec.join();
  ASSERT_TRUE(ran && !ran->Error) << (ran ? ran->Error->Message : ran.error().Message());
  const Json result = ran->Result.Parse().value_or(Json());
  EXPECT_TRUE(BoolAt(result, "cancelled"));
  EXPECT_FALSE(BoolAt(result, "timedOut"));

  // The info the agent asks for itself, and a request once access is off.
  auto info = session->RequestAs(ctx, "t-info", "nolt/local/info", Json::object());
  ASSERT_TRUE(info && !info->Error);
  EXPECT_EQ(StrAt(info->Result.Parse().value_or(Json()), "user"), localpc::Info().User);
  core_->SetLocalAccess(id_, false);
  auto off = session->RequestAs(ctx, "t-off", "nolt/local/info", Json::object());
  ASSERT_TRUE(off);
  ASSERT_TRUE(off->Error);
  EXPECT_EQ(off->Error->Message, "Доступ к этому ПК отключён в настройках сервера");
  cancel();
}

// More dialogues than a page holds.
class DemoManyTest : public DemoPeerTest {
 protected:
  DemoManyTest() : DemoPeerTest(DemoOptions{.dialogues = 250, .piece_delay = 30ms, .approval_delay = 600s}) {}
};

TEST_F(DemoManyTest, TheListComesInPagesOfTheAskedSizeAndTheCoreReadsEveryPage) {
  const MethodHandler list = peer_.agent().Handler("thread/list");
  auto call = [&](const Json& params) {
    rpc::Message m;
    m.Method = "thread/list";
    m.Params = RawJson::Of(params);
    return list(m);
  };
  auto ids = [](const Json& data) {
    std::vector<std::string> out;
    for (const Json& t : data) out.push_back(StrAt(t, "id"));
    return out;
  };
  // Without a limit: everything in one page.
  const Json whole = call(Json::object()).result.Parse().value();
  const std::vector<std::string> all = ids(whole["data"]);
  ASSERT_GT(all.size(), 200u);
  EXPECT_TRUE(whole["nextCursor"].is_null());
  for (const int limit : {100, 7}) {
    std::vector<std::string> paged;
    Json cursor;
    int pages = 0;
    do {
      Json params{{"limit", limit}};
      if (!cursor.is_null()) params["cursor"] = cursor;
      const AgentReply reply = call(params);
      ASSERT_EQ(reply.kind, AgentReply::Kind::kResult) << reply.message;
      const Json page = reply.result.Parse().value();
      // The first page also carries the subagents' parent dialogue.
      EXPECT_LE(page["data"].size(), size_t(limit) + (pages == 0 ? 1 : 0));
      for (const std::string& id : ids(page["data"])) paged.push_back(id);
      cursor = page["nextCursor"];
      ++pages;
    } while (!cursor.is_null() && paged.size() <= all.size());
    EXPECT_EQ(paged, all) << limit;
  }
  EXPECT_EQ(call(Json{{"limit", 100}, {"cursor", "garbage"}}).kind, AgentReply::Kind::kError);

  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      return std::all_of(all.begin(), all.end(), [&](const std::string& id) { return core_->Threads.contains(Key(id)); });
    });
  }));
}

// The pages the core reads through the link carry each dialogue as the agent
// holds it now: the record "thread/read" gives, and after a change made
// elsewhere, the changed one.
TEST_F(DemoManyTest, ListedDialoguesAreTheAgentsRecordsAsTheyNowAre) {
  auto call = [&](const char* method, const Json& params) {
    rpc::Message m;
    m.Method = method;
    m.Params = RawJson::Of(params);
    return peer_.agent().Handler(method)(m);
  };
  auto record = [&](const std::string& id) {
    Json thread = call("thread/read", Json{{"threadId", id}}).result.Parse().value_or(Json::object())["thread"];
    if (thread.is_object()) thread.erase("turns");
    return thread;
  };
  std::vector<std::string> all;
  const Json whole = call("thread/list", Json::object()).result.Parse().value();
  for (const Json& t : whole["data"]) all.push_back(StrAt(t, "id"));
  ASSERT_GT(all.size(), 200u);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      return std::all_of(all.begin(), all.end(), [&](const std::string& id) { return core_->Threads.contains(Key(id)); });
    });
  }));
  for (const std::string& id : all) {
    const Json want = record(id);
    EXPECT_TRUE(Read([&] { return core_->Threads.at(Key(id)).Data == want; }))
        << id << ": " << Read([&] { return core_->Threads.at(Key(id)).Data.dump(); }) << " != " << want.dump();
  }

  const std::string renamed = all[all.size() / 2];
  ASSERT_EQ(call("thread/name/set", Json{{"threadId", renamed}, {"name", "Переименован на сервере"}}).kind,
            AgentReply::Kind::kResult);
  core_->Refresh(id_);
  EXPECT_TRUE(Eventually([&] {
    return Read([&] { return core_->Threads.at(Key(renamed)).Data.Text("name") == "Переименован на сервере"; });
  }));
  EXPECT_EQ(Read([&] { return core_->Threads.at(Key(renamed)).Data == record(renamed); }), true);
}

// Changes made elsewhere reach the desktop through their notifications.
class DemoElsewhereTest : public DemoPeerTest {
 protected:
  DemoElsewhereTest()
      : DemoPeerTest(DemoOptions{.piece_delay = 5ms, .approval_delay = 600s, .elsewhere_delay = 300ms}) {}
};

TEST_F(DemoElsewhereTest, PinsANameAnUnarchivedDialogueAndLimitsComeFromTheServer) {
  ASSERT_TRUE(core::testing::WaitServerOnline(*core_, id_));
  core_->LoadLimits(id_);
  auto used = [&] {
    return Read([&]() -> double {
      auto it = core_->Limits.find(id_);
      if (it == core_->Limits.end() || it->second.Loading || it->second.Accounts.empty()) return -1;
      return it->second.Accounts[0].Groups[0].Windows[0].UsedPercent;
    });
  };
  const std::string pinned = Key(DemoAgent::kLongDialogue);
  ASSERT_TRUE(Eventually([&] {
    return Read([&] { return std::ranges::find(core_->state.Pinned, pinned) != core_->state.Pinned.end(); });
  }));
  ASSERT_TRUE(Eventually([&] {
    return Read([&] {
      auto it = core_->state.Names.find(core::ProjectKey(id_, "/srv/infra"));
      return it != core_->state.Names.end() && it->second == "Инфраструктура";
    });
  }));
  // The first archived dialogue of the demo comes back to the list.
  ASSERT_TRUE(Eventually([&] { return Read([&] { return core_->Threads.contains(Key("demo-11")); }); }));
  ASSERT_TRUE(Eventually([&] { return used() == 58; })) << used();
}

}  // namespace
}  // namespace nolt::testpeer
