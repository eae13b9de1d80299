// Live model tests: a core whose server is online over an in-memory
// transport to a scripted agent (a handler per method, every frame the
// desktop wrote kept), with events handed to the dispatch directly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/core_test_util.h"
#include "remote/rpc/rpc_client.h"
#include "remote/rpc/rpc_memory_transport.h"
#include "remote/rpc/rpc_message.h"
#include "support/eventually.h"

namespace nolt::core {

// Reaches the core's private parts for the live model tests.
class LiveTestPeer {
 public:
  static bool Event(Core& core, const std::string& id, int64_t generation, const std::shared_ptr<rpc::Client>& c,
                    const rpc::Message& m) {
    return core.handleEvent(id, generation, c, m);
  }
  static Status Refresh(Core& core, const std::string& id, bool after_project) {
    return core.refresh(id, after_project);
  }
  static Status ArchivePass(Core& core, const std::string& id, const std::shared_ptr<rpc::Client>& c,
                            int64_t generation, bool force) {
    return core.syncArchivedPass(id, c, generation, force);
  }
  static void WaitTasks(Core& core) { core.tasks_.Wait(); }
};

namespace testing {

using namespace std::chrono_literals;

using nolt::testing::Eventually;

// One answer of the scripted agent.
struct AgentAnswer {
  Json result;
  int64_t code = 0;  // non-zero: an error reply
  std::string message;
  bool silent = false;  // no reply at all

  static AgentAnswer Ok(Json v) { return {std::move(v)}; }
  static AgentAnswer Err(int64_t code, std::string message) { return {Json(), code, std::move(message)}; }
  static AgentAnswer NoReply() { return {Json(), 0, {}, true}; }
};

// The far side of the desktop's message client: answers calls by method and
// keeps every frame the desktop wrote.
class ScriptedAgent {
 public:
  using Handler = std::function<AgentAnswer(const Json& params)>;

  ScriptedAgent() : transport_(std::make_shared<rpc::test::MemoryTransport>()) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedAgent() {
    (void)transport_->Close();
    thread_.join();
    for (std::thread& w : workers_) w.join();
  }

  std::shared_ptr<rpc::test::MemoryTransport> transport() { return transport_; }

  void Handle(const std::string& method, Handler h) {
    std::lock_guard lock(mu_);
    handlers_[method] = std::move(h);
  }
  void Result(const std::string& method, Json v) {
    Handle(method, [v](const Json&) { return AgentAnswer::Ok(v); });
  }

  // Every frame the desktop wrote, decoded, in order.
  std::vector<Json> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // The params of every call of method.
  std::vector<Json> Calls(const std::string& method) {
    std::vector<Json> out;
    for (const Json& f : Frames()) {
      if (StrAt(f, "method") == method) out.push_back(f.contains("params") ? f["params"] : Json::object());
    }
    return out;
  }
  // Frames without a method: the desktop's answers to the agent's requests.
  std::vector<Json> Answers() {
    std::vector<Json> out;
    for (const Json& f : Frames()) {
      if (!f.contains("method")) out.push_back(f);
    }
    return out;
  }
  size_t FrameCount() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  bool WaitFrames(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return frames_.size() >= n; });
  }

 private:
  void Serve() {
    for (;;) {
      auto text = transport_->Recv();
      if (!text) return;
      auto parsed = ParseJson(*text);
      if (!parsed) continue;
      Handler h;
      {
        std::lock_guard lock(mu_);
        frames_.push_back(*parsed);
        cv_.notify_all();
        if (auto it = handlers_.find(StrAt(*parsed, "method")); it != handlers_.end()) h = it->second;
      }
      if (!parsed->contains("method") || !parsed->contains("id")) continue;
      const std::string id = WriteJson((*parsed)["id"]);
      const Json params = parsed->contains("params") ? (*parsed)["params"] : Json::object();
      // Each call is answered on a thread of its own, as a real agent serves
      // calls side by side.
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, h, id, params] { Answer(h, id, params); });
    }
  }
  void Answer(const Handler& h, const std::string& id, const Json& params) {
    AgentAnswer a = h ? h(params) : AgentAnswer::Err(-32601, "method not found");
    if (a.silent) return;
    if (a.code != 0) {
      transport_->Send(R"({"id":)" + id + R"(,"error":{"code":)" + std::to_string(a.code) + R"(,"message":)" +
                       WriteJson(Json(a.message)) + "}}");
    } else {
      transport_->Send(R"({"id":)" + id + R"(,"result":)" + WriteJson(a.result) + "}");
    }
  }

  std::shared_ptr<rpc::test::MemoryTransport> transport_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Handler> handlers_;
  std::vector<Json> frames_;
  std::vector<std::thread> workers_;  // guarded by mu_ while thread_ runs
  std::thread thread_;
};

// Toasts and chimes, in order.
class LiveNotifier : public Notifier, public Chimer {
 public:
  void Notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    toasts.push_back({std::string(title), std::string(body)});
  }
  void Chime(std::string_view kind) override {
    std::lock_guard lock(mu_);
    chimes.emplace_back(kind);
  }
  std::vector<std::pair<std::string, std::string>> Toasts() {
    std::lock_guard lock(mu_);
    return toasts;
  }
  std::vector<std::string> Chimes() {
    std::lock_guard lock(mu_);
    return chimes;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> toasts;
  std::vector<std::string> chimes;
};

inline constexpr const char* kServer = "s1";

// A core with one stored server "s1" online (generation 1) over a scripted
// agent. The client's calls and waits run on the real clock; the core's
// own time is the fake clock.
class LiveTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    clock_.Set(TimePoint(std::chrono::seconds(1'700'000'000)));
    auto opened = Core::Open(nullptr, notifier_, OpenOptions{&clock_, dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    client_ = fake_client_clock_ ? rpc::Client::New(agent_.transport(), clock_) : rpc::Client::New(agent_.transport());
    AttachServer(*core_);
  }
  // Stores the server "Сервер" in c, online (generation 1) over the
  // scripted agent's client.
  void AttachServer(Core& c) {
    std::unique_lock lock(c.Mu);
    Server s;
    s.ID = kServer;
    s.Name = "Сервер";
    c.state.Servers.push_back(s);
    auto host = std::make_shared<Host>();
    host->Status = HostOnline;
    host->Generation = 1;
    host->client = client_;
    c.hosts[kServer] = host;
  }
  void TearDown() override {
    LiveTestPeer::WaitTasks(*core_);
    core_->Shutdown();
    client_->Close();
    core_.reset();
    DataDirTest::TearDown();
  }

  static std::string Key(const std::string& thread) { return ThreadKey(kServer, thread); }

  // A notification handed to the dispatch as the connection task would.
  bool Event(const std::string& method, const Json& params, int64_t generation = 1) {
    rpc::Message m;
    m.Method = method;
    m.Params = RawJson::Of(params);
    return LiveTestPeer::Event(*core_, kServer, generation, client_, m);
  }
  // A request of the agent (raw id bytes).
  bool AgentRequest(const std::string& id, const std::string& method, const Json& params) {
    rpc::Message m;
    m.ID = RawJson::FromValid(id);
    m.Method = method;
    m.Params = RawJson::Of(params);
    return LiveTestPeer::Event(*core_, kServer, 1, client_, m);
  }
  void AddThread(const std::string& id, Json data = Json::object()) {
    std::unique_lock lock(core_->Mu);
    Thread t;
    t.ServerID = kServer;
    data["id"] = id;
    t.Data = std::move(data);
    core_->Threads[Key(id)] = std::move(t);
  }
  History HistoryOf(const std::string& thread) {
    std::shared_lock lock(core_->Mu);
    auto it = core_->Histories.find(Key(thread));
    return it == core_->Histories.end() ? History{} : it->second;
  }
  Host HostOf() {
    std::shared_lock lock(core_->Mu);
    return *core_->hosts.at(kServer);
  }
  void Settle() { LiveTestPeer::WaitTasks(*core_); }

  FakeClock clock_;
  bool fake_client_clock_ = false;  // set before SetUp: the client's time-outs run on clock_
  std::shared_ptr<LiveNotifier> notifier_ = std::make_shared<LiveNotifier>();
  ScriptedAgent agent_;
  std::shared_ptr<rpc::Client> client_;
  std::unique_ptr<Core> core_;
};

}  // namespace testing
}  // namespace nolt::core
