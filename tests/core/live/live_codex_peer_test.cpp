// The live model against the loopback test peer whose agent answers as
// Codex's app-server does: the handshake's notification, paged lists,
// approvals without their files, requests that only a decline keeps going,
// steer and read replies, item times in milliseconds, and methods the server
// lacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "core/live/live_history.h"
#include "peer/peer_testpeer.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

constexpr const char* kUnknownVariant =
    "Invalid request: unknown variant `thread/read`, expected one of `initialize`, `thread/start`";

class Toasts : public Notifier {
 public:
  void Notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    seen_.emplace_back(std::string(title), std::string(body));
  }
  std::vector<std::pair<std::string, std::string>> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

testpeer::AgentReply Unsupported(int64_t code) {
  return code == -32601 ? testpeer::AgentReply::NotFound() : testpeer::AgentReply::Error(-32600, kUnknownVariant);
}

class CodexPeerTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    server_ = peer_.AddServer();
    testpeer::TrustRelayInThisProcess(peer_.relay());
    // The dialogue "t" in /srv/app, listed by the refresh of every connection.
    peer_.agent().Handle("thread/list", [](const rpc::Message& m) {
      auto p = m.Params.Parse();
      const bool archived = p && p->is_object() && BoolAt(*p, "archived");
      Json data = Json::array();
      if (!archived) data.push_back(Json{{"id", "t"}, {"cwd", "/srv/app"}, {"updatedAt", 1'700'000'000}});
      return testpeer::AgentReply::Result(Json{{"data", data}});
    });
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  // Pairs with the printed link and waits until the server is online with
  // the dialogue listed.
  void Connect() {
    auto opened = Core::Open(nullptr, toasts_, OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    core_->SetWindowVisible(true);
    auto paired = core_->Pair(Context::Background(), peer_.InvitationLink(server_), "Стенд", nullptr);
    ASSERT_TRUE(paired) << paired.error().Message();
    id_ = paired->ID;
    ASSERT_TRUE(Eventually(
        [&] {
          std::shared_lock lock(core_->Mu);
          auto h = core_->hosts.find(id_);
          return h != core_->hosts.end() && h->second->Status == HostOnline && core_->Threads.contains(Key());
        },
        60000ms));
    session_ = peer_.agent().WaitCodexSession(Patience());
    ASSERT_TRUE(session_);
  }
  std::string Key() const { return ThreadKey(id_, "t"); }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  // The params of every call of method the agent received.
  std::vector<Json> Calls(std::string_view method) {
    std::vector<Json> out;
    for (const rpc::Message& m : peer_.agent().Received()) {
      if (m.Method != method) continue;
      auto p = m.Params.empty() ? Result<Json>(Json::object()) : m.Params.Parse();
      out.push_back(p ? *p : Json());
    }
    return out;
  }
  History HistoryOf() {
    std::shared_lock lock(core_->Mu);
    auto it = core_->Histories.find(Key());
    return it == core_->Histories.end() ? History{} : it->second;
  }
  std::string ThreadStatus() {
    std::shared_lock lock(core_->Mu);
    auto it = core_->Threads.find(Key());
    return it == core_->Threads.end() ? "" : threadStatusType(it->second.Data);
  }
  void SetTurns(Json turns, Json status) {
    std::unique_lock lock(core_->Mu);
    History& h = core_->Histories[Key()];
    h.Turns.clear();
    for (Json& t : turns) h.Turns.push_back(std::move(t));
    core_->Threads[Key()].Data.Set("status", std::move(status));
  }

  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::shared_ptr<Toasts> toasts_ = std::make_shared<Toasts>();
  std::unique_ptr<Core> core_;
  std::shared_ptr<testpeer::AgentSession> session_;
  std::string id_;
};

// The handshake's notification carries no params; the loaded dialogues and
// the models are read over every page.
TEST_F(CodexPeerTest, HandshakeAndPagedLists) {
  peer_.agent().Handle("thread/loaded/list", [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    const std::string cursor = p ? StrAt(*p, "cursor") : "";
    if (cursor.empty()) return testpeer::AgentReply::Result(Json{{"data", Json::array({"x"})}, {"nextCursor", "c2"}});
    return testpeer::AgentReply::Result(Json{{"data", Json::array({"t"})}, {"nextCursor", nullptr}});
  });
  peer_.agent().Handle("model/list", [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    if (p && StrAt(*p, "cursor") == "m2") return testpeer::AgentReply::Result(Json{{"data", Json::array({Json{{"model", "b"}}})}});
    return testpeer::AgentReply::Result(Json{{"data", Json::array({Json{{"model", "a"}}})}, {"nextCursor", "m2"}});
  });
  ASSERT_NO_FATAL_FAILURE(Connect());
  auto initialized = peer_.agent().WaitMessage(Patience(), "initialized");
  ASSERT_TRUE(initialized);
  EXPECT_TRUE(initialized->Params.empty()) << initialized->Params.str();

  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "thread/loaded/list", 2));
  EXPECT_EQ(StrAt(Calls("thread/loaded/list").at(1), "cursor"), "c2");
  // "t" was only on the second page; its subscription follows.
  ASSERT_TRUE(Eventually([&] {
    for (const Json& p : Calls("thread/resume")) {
      if (StrAt(p, "threadId") == "t") return true;
    }
    return false;
  }));

  {
    std::unique_lock lock(core_->Mu);
    core_->Models.erase(id_);  // the connection may have loaded them already
  }
  auto models = core_->LoadModels(id_);
  ASSERT_TRUE(models) << models.error().Message();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(StrAt((*models)[1], "model"), "b");
}

// A file-change approval without "changes" and "cwd" names the files of its
// item and the dialogue's folder; the two requests the desktop does not serve
// are declined in their own protocol's form and logged.
TEST_F(CodexPeerTest, ApprovalFilesFromTheItemAndDeclines) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const Json item = {{"type", "fileChange"},
                     {"id", "f1"},
                     {"status", "inProgress"},
                     {"changes", Json::array({Json{{"path", "src/a.cpp"}, {"kind", Json{{"type", "update"}}}, {"diff", "+x"}},
                                              Json{{"path", "b.txt"}, {"kind", Json{{"type", "add"}}}, {"diff", "y"}}})}};
  ASSERT_TRUE(session_->Notify("item/started", Json{{"threadId", "t"}, {"turnId", "u"}, {"item", item}}));
  const Json ask = {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "f1"}, {"reason", nullptr}, {"grantRoot", nullptr}};
  ASSERT_TRUE(session_->SendFrame(rpc::EncodeRequest(77, kMethodFileChangeApproval, RawJson::Of(ask))));
  ASSERT_TRUE(Eventually([&] {
    for (const auto& [title, body] : toasts_->Seen()) {
      if (body == "Изменения файлов: src/a.cpp, b.txt") return true;
    }
    return false;
  })) << (toasts_->Seen().empty() ? "" : toasts_->Seen().back().second);
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_EQ(core_->PendingRequests().size(), 1u);
    const FileChangeTarget target = core_->FileChangeTargetLocked(*core_->PendingRequests()[0]);
    EXPECT_EQ(target.paths, (std::vector<std::string>{"src/a.cpp", "b.txt"}));
    EXPECT_EQ(target.cwd, "/srv/app");
  }

  const struct {
    const char* method;
    Json result;
  } declines[] = {
      {"mcpServer/elicitation/request", Json{{"action", "decline"}}},
      {"item/permissions/requestApproval", Json{{"permissions", Json::object()}, {"scope", "turn"}}},
  };
  for (const auto& d : declines) {
    auto reply = session_->Request(Patience(), d.method, Json{{"threadId", "t"}, {"turnId", "u"}, {"itemId", "p"}});
    ASSERT_TRUE(reply) << d.method;
    EXPECT_FALSE(reply->Error.has_value()) << d.method;
    auto result = reply->Result.Parse();
    ASSERT_TRUE(result) << d.method;
    EXPECT_EQ(*result, d.result) << d.method;
  }
  std::shared_lock lock(core_->Mu);
  size_t logged = 0;
  for (const std::string& line : core_->Log) logged += line.find("отклонён") != std::string::npos;
  EXPECT_EQ(logged, 2u);
}

// A steer answered with {turnId}; a read that names the model inside the
// dialogue and times its items in milliseconds; a delivery found in the
// latest turns where the items cannot be listed.
TEST_F(CodexPeerTest, SteerReadAndDeliveryInCodexForm) {
  const Json answer = {{"type", "agentMessage"}, {"id", "m1"}, {"text", "готово"},
                       {"startedAtMs", 1'700'000'123'456LL}, {"completedAtMs", 1'700'000'130'000LL}};
  peer_.agent().HandleReply("thread/resume", testpeer::AgentReply::NotFound());
  peer_.agent().HandleReply("thread/turns/list", testpeer::AgentReply::NotFound());
  peer_.agent().HandleResult(
      "thread/read",
      Json{{"thread", Json{{"id", "t"}, {"model", "gpt-codex"}, {"status", Json{{"type", "idle"}}},
                           {"turns", Json::array({Json{{"id", "u0"}, {"status", "completed"}, {"items", Json::array({answer})}}})}}},
           {"readState", Json::object()}});
  peer_.agent().HandleResult("turn/steer", Json{{"turnId", "u"}});
  ASSERT_NO_FATAL_FAILURE(Connect());

  core_->LoadHistory(Key(), true);
  const History loaded = HistoryOf();
  EXPECT_EQ(loaded.Error, "");
  EXPECT_EQ(loaded.Model, "gpt-codex");
  ASSERT_EQ(loaded.Turns.size(), 1u);
  EXPECT_EQ(core_->IncomingMessageTime(Key(), loaded.Turns[0]["items"][0]), 1'700'000'123);

  // The running turn is known here; the thread's status is stale.
  SetTurns(Json::array({Json{{"id", "u"}, {"status", "inProgress"}, {"items", Json::array()}}}), Json{{"type", "idle"}});
  ASSERT_TRUE(core_->Send(Key(), "ещё", "", ""));
  EXPECT_EQ(StrAt(Calls("turn/steer").at(0), "expectedTurnId"), "u");
  EXPECT_EQ(ThreadStatus(), "active");

  // The delivery check: no item list, then the turn list, then the read.
  const Json own = {{"type", "userMessage"}, {"id", "q"}, {"clientId", "c-1"}};
  const Json turns = Json::array({Json{{"id", "u"}, {"status", "inProgress"}, {"items", Json::array({own})}}});
  SetTurns(Json::array(), Json{{"type", "active"}});
  peer_.agent().HandleReply("thread/items/list", Unsupported(-32600));
  peer_.agent().HandleResult("thread/turns/list", Json{{"data", turns}});
  EXPECT_TRUE(core_->delivered(Key(), "c-1"));
  EXPECT_FALSE(core_->delivered(Key(), "c-2"));
  peer_.agent().HandleReply("thread/turns/list", testpeer::AgentReply::NotFound());
  peer_.agent().HandleResult("thread/read", Json{{"thread", Json{{"id", "t"}, {"turns", turns}}}});
  EXPECT_TRUE(core_->delivered(Key(), "c-1"));
}

// A method the server lacks, whether answered -32601 or Codex's -32600
// "unknown variant", ends a history load and a stop with the text that asks
// to update the agent: never an empty dialogue, never the bare English reply.
TEST_F(CodexPeerTest, UnsupportedMethodsAskToUpdateTheAgent) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (int64_t code : {-32601, -32600}) {
    SCOPED_TRACE(code);
    for (const char* m : {"thread/resume", "thread/read", "thread/turns/list", "thread/items/list"}) {
      peer_.agent().HandleReply(m, Unsupported(code));
    }
    SetTurns(Json::array(), Json{{"type", "notLoaded"}});
    core_->LoadHistory(Key(), true);
    const History h = HistoryOf();
    EXPECT_EQ(h.Error, kUpdateAgentText);
    EXPECT_TRUE(h.Turns.empty());

    SetTurns(Json::array({Json{{"id", "u"}, {"status", "inProgress"}, {"items", Json::array()}}}),
             Json{{"type", "active"}});
    auto stopped = core_->Interrupt(Key());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Message(), kUpdateAgentText);
    EXPECT_TRUE(IsRPCError(stopped.error()));
  }
}

}  // namespace
}  // namespace nolt::core
