// A scripted agent for the draft and upload tests: it keeps drafts, uploaded
// files and user messages like the real agent does, serves them over an
// in-memory transport to a real message client, and takes faults per call.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/json/json_writer.h"
#include "core/core.h"
#include "core/drafts/drafts_upload.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/rpc/rpc_client.h"
#include "remote/rpc/rpc_memory_transport.h"

namespace nolt::core::draft_testing {

// What the agent does with one request instead of its own answer.
struct Fault {
  enum Kind { kNone, kNoReply, kError, kHangUp, kDrop, kResult } kind = kNone;
  int64_t code = 0;
  std::string message;
  Json result;

  static Fault NoReply() { return {kNoReply}; }
  static Fault Refuse(int64_t code, std::string message) { return {kError, code, std::move(message)}; }
  // The agent does the work, then the connection drops before the reply.
  static Fault HangUp() { return {kHangUp}; }
  // The connection drops before the agent sees the request.
  static Fault Drop() { return {kDrop}; }
  static Fault Answer(Json result) { return {kResult, 0, {}, std::move(result)}; }
};

class DraftAgent {
 public:
  struct Call {
    std::string method;
    Json params;
  };
  // Decides per request (n counts the calls of that method from 1).
  using FaultFn = std::function<Fault(const std::string& method, const Json& params, int n)>;

  explicit DraftAgent(Clock& clock) : clock_(clock) {}
  ~DraftAgent() { Disconnect(); }

  // A new connection: a message client over a fresh transport, served by a
  // peer task of its own. The agent's drafts and files stay.
  std::shared_ptr<rpc::Client> Connect() {
    Disconnect();
    auto transport = std::make_shared<rpc::test::MemoryTransport>();
    transport_ = transport;
    client_ = rpc::Client::New(transport, clock_);
    peer_ = std::thread([this, transport] { serve(*transport); });
    return client_;
  }
  // Ends the connection and waits for the peer task.
  void Disconnect() {
    if (client_) client_->Close();
    if (peer_.joinable()) peer_.join();
    client_.reset();
    transport_.reset();
  }
  std::shared_ptr<rpc::Client> client() const { return client_; }

  void SetFaults(FaultFn fn) {
    std::lock_guard lk(mu_);
    faults_ = std::move(fn);
  }

  std::vector<Call> Calls(const std::string& method) {
    std::lock_guard lk(mu_);
    std::vector<Call> out;
    for (const Call& c : calls_) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }
  size_t Count(const std::string& method) { return Calls(method).size(); }
  // Blocks until n requests of the method have arrived.
  void WaitCalls(const std::string& method, size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] {
      size_t k = 0;
      for (const Call& c : calls_) k += c.method == method;
      return k >= n;
    });
  }

  // The agent's own draft of a thread, as it lists it; null when none.
  Json HeldDraft(const std::string& thread) {
    std::lock_guard lk(mu_);
    auto it = drafts_.find(thread);
    return it == drafts_.end() ? Json() : it->second;
  }
  // Puts a draft on the agent as another device would.
  void PutRemoteDraft(const std::string& thread, const std::string& id, const std::string& text,
                      Json files = Json::array()) {
    std::lock_guard lk(mu_);
    storeLocked(thread, id, text, std::move(files));
  }
  int64_t revision() {
    std::lock_guard lk(mu_);
    return revision_;
  }
  // The user messages that turns carried: client id by thread.
  std::vector<std::string> Delivered(const std::string& thread) {
    std::lock_guard lk(mu_);
    return messages_[thread];
  }
  // The bytes received of an uploaded file.
  std::string FileBytes(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = files_.find(id);
    return it == files_.end() ? std::string() : it->second.data;
  }

  static std::string FilePath(const std::string& thread, const std::string& id, const std::string& name) {
    return "/srv/nolt/attachments/" + thread + "/u1/" + id + "/content/" + name;
  }

 private:
  struct Upload {
    std::string thread, name, mime, sha256;
    int64_t bytes = 0;
    std::string data;
    bool complete = false;
  };

  void serve(rpc::test::MemoryTransport& t) {
    for (;;) {
      auto frame = t.Recv();
      if (!frame) return;
      auto msg = ParseJson(*frame);
      if (!msg || !msg->contains("id") || !msg->contains("method")) continue;
      const std::string method = StrAt(*msg, "method");
      const Json params = msg->contains("params") ? (*msg)["params"] : Json::object();
      Fault fault;
      FaultFn faults;
      int n = 0;
      {
        std::lock_guard lk(mu_);
        calls_.push_back({method, params});
        for (const Call& c : calls_) n += c.method == method;
        faults = faults_;
        cv_.notify_all();
      }
      if (faults) fault = faults(method, params, n);  // may block: outside the lock
      Json reply = Json::object();
      reply["id"] = (*msg)["id"];
      switch (fault.kind) {
        case Fault::kNoReply:
          continue;
        case Fault::kHangUp:
          answer(method, params);  // the agent did the work; the reply is lost
          t.HangUp(Error::Transport("соединение разорвано"));
          return;
        case Fault::kDrop:
          t.HangUp(Error::Transport("соединение разорвано"));
          return;
        case Fault::kError:
          reply["error"] = Json{{"code", fault.code}, {"message", fault.message}};
          break;
        case Fault::kResult:
          reply["result"] = fault.result;
          break;
        case Fault::kNone: {
          auto r = answer(method, params);
          if (r) {
            reply["result"] = *r;
          } else {
            reply["error"] = Json{{"code", -32601}, {"message", "method not found"}};
          }
          break;
        }
      }
      t.Send(WriteJson(reply));
    }
  }

  // The agent's own answers; nullopt for an unknown method.
  std::optional<Json> answer(const std::string& method, const Json& p) {
    std::lock_guard lk(mu_);
    if (method == "nolt/drafts/list") {
      Json list = Json::array();
      for (const auto& [thread, d] : drafts_) list.push_back(d);
      return Json{{"revision", revision_}, {"drafts", list}};
    }
    if (method == "nolt/drafts/put") {
      const std::string thread = StrAt(p, "threadId");
      if (p.contains("clearId")) {
        auto it = drafts_.find(thread);
        if (it != drafts_.end() && (StrAt(it->second, "id") != StrAt(p, "clearId") ||
                                    NumAt(it->second, "revision") != NumAt(p, "clearRevision"))) {
          return Json{{"revision", revision_}, {"draft", it->second}, {"conflict", true}};
        }
        if (it != drafts_.end()) drafts_.erase(it);
        revision_ += 1;
        return Json{{"revision", revision_}, {"draft", nullptr}, {"conflict", false}};
      }
      Json files = Json::array();
      for (const Json& f : p["files"]) {
        const std::string id = StrAt(f, "id");
        auto up = files_.find(id);
        if (up == files_.end()) continue;
        files.push_back(Json{{"id", id},
                             {"name", up->second.name},
                             {"mime", up->second.mime},
                             {"bytes", up->second.bytes},
                             {"sha256", up->second.sha256},
                             {"path", FilePath(up->second.thread, id, up->second.name)},
                             {"available", up->second.complete}});
      }
      Json d = storeLocked(thread, StrAt(p, "id"), StrAt(p, "text"), files);
      return Json{{"revision", revision_}, {"draft", d}};
    }
    if (method == "nolt/attachments/capabilities") return Json{{"version", 1}, {"transcription", false}};
    if (method == "nolt/attachments/begin") {
      const std::string id = StrAt(p, "id");
      Upload& up = files_[id];
      if (up.complete) return Json{{"complete", true}, {"sha256", up.sha256}, {"path", FilePath(up.thread, id, up.name)}};
      up.thread = StrAt(p, "threadId");
      up.name = StrAt(p, "name");
      up.mime = StrAt(p, "mime");
      up.sha256 = StrAt(p, "sha256");
      up.bytes = NumAt(p, "bytes");
      return Json{{"complete", false}, {"offset", static_cast<int64_t>(up.data.size())}};
    }
    if (method == "nolt/attachments/chunk") {
      Upload& up = files_[StrAt(p, "id")];
      auto data = cloud::Base64Decode(StrAt(p, "data"), cloud::Base64Form::kStd);
      if (data && NumAt(p, "offset") == static_cast<int64_t>(up.data.size())) up.data += *data;
      return Json{{"offset", static_cast<int64_t>(up.data.size())}};
    }
    if (method == "nolt/attachments/finish") {
      const std::string id = StrAt(p, "id");
      Upload& up = files_[id];
      up.complete = Sha256Hex(up.data) == up.sha256 && static_cast<int64_t>(up.data.size()) == up.bytes;
      return Json{{"complete", up.complete}, {"sha256", Sha256Hex(up.data)}, {"path", FilePath(up.thread, id, up.name)}};
    }
    if (method == "nolt/attachments/cancel") return Json::object();
    if (method == "turn/start" || method == "turn/steer") {
      messages_[StrAt(p, "threadId")].push_back(StrAt(p, "clientUserMessageId"));
      return Json{{"turn", {{"id", "turn-" + std::to_string(messages_.size())}, {"status", "inProgress"}}}};
    }
    if (method == "thread/items/list") {
      Json data = Json::array();
      for (const std::string& id : messages_[StrAt(p, "threadId")]) {
        data.push_back(Json{{"item", {{"type", "userMessage"}, {"clientId", id}}}});
      }
      return Json{{"data", data}, {"nextCursor", nullptr}};
    }
    return std::nullopt;
  }

  Json storeLocked(const std::string& thread, const std::string& id, const std::string& text, Json files) {
    if (text.empty() && files.empty()) {
      drafts_.erase(thread);
      revision_ += 1;
      return Json();
    }
    revision_ += 1;
    Json d{{"threadId", thread}, {"id", id}, {"text", text}, {"files", std::move(files)},
           {"revision", revision_}, {"updated", 1704067200}};
    drafts_[thread] = d;
    return d;
  }

  Clock& clock_;
  std::shared_ptr<rpc::test::MemoryTransport> transport_;
  std::shared_ptr<rpc::Client> client_;
  std::thread peer_;

  std::mutex mu_;
  std::condition_variable cv_;
  FaultFn faults_;
  std::vector<Call> calls_;
  int64_t revision_ = 0;
  std::map<std::string, Json> drafts_;  // by thread
  std::map<std::string, Upload> files_;
  std::map<std::string, std::vector<std::string>> messages_;  // client ids by thread
};

// The core's turn send, played against the scripted agent: the intent, then
// "turn/start" through the server's client; delivery is looked up on the agent.
class AgentTurns : public TurnSender {
 public:
  explicit AgentTurns(Core& core) : core_(core) {}

  Status sendInputIdentityWithIntent(const std::string& key, std::vector<Json> items, const std::string& model,
                                     Duration timeout, const std::string& effort, const std::string& client_id,
                                     const std::function<Status()>& intent) override {
    auto c = core_.client(std::string(SplitKey(key).first));
    if (!c) return Fail(c.error());
    if (intent) {
      if (auto st = intent(); !st) return st;
    }
    std::function<void()> before;
    {
      std::lock_guard lk(mu_);
      before = before_call_;
    }
    if (before) before();
    Json params{{"threadId", std::string(SplitKey(key).second)}, {"clientUserMessageId", client_id},
                {"input", items}};
    if (!model.empty()) params["model"] = model;
    if (!effort.empty()) params["effort"] = effort;
    {
      std::lock_guard lk(mu_);
      sent_.push_back(params);
    }
    auto r = c->client->CallTimeout("turn/start", RawJson::Of(params), timeout);
    if (!r) return Fail(r.error());
    return Ok();
  }
  Status sendWithImagesAsText(const std::string& key, const std::string& text, const std::vector<std::string>& images,
                              const std::string& model, const std::string& effort) override {
    std::vector<Json> items;
    if (!text.empty()) items.push_back(TextItem(text));
    for (const std::string& png : images) items.push_back(InlinePNGItem(png));
    return sendInputIdentityWithIntent(key, items, model, std::chrono::seconds(45), effort, "fresh", nullptr);
  }
  bool delivered(const std::string& key, const std::string& client_id) override {
    auto c = core_.client(std::string(SplitKey(key).first));
    if (!c) return false;
    Json params{{"threadId", std::string(SplitKey(key).second)}, {"sortDirection", "desc"}, {"limit", 12}};
    auto r = c->client->CallTimeout("thread/items/list", RawJson::Of(params), std::chrono::seconds(20));
    if (!r) return false;
    auto page = r->Parse();
    if (!page) return false;
    for (const Json& e : (*page)["data"]) {
      if (StrAt(e["item"], "clientId") == client_id) return true;
    }
    return false;
  }
  // Runs just before each turn is sent (after the intent).
  void BeforeCall(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    before_call_ = std::move(fn);
  }
  // The params of every turn sent.
  std::vector<Json> Sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  Core& core_;
  std::mutex mu_;
  std::vector<Json> sent_;
  std::function<void()> before_call_;
};

}  // namespace nolt::core::draft_testing

#include <filesystem>
#include <shared_mutex>

#include "core/core_test_util.h"

namespace nolt::core::draft_testing {

// A core with one paired server "s1" and its state file, the scripted agent
// and the turn send played against it.
class DraftCoreTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    testing::WriteFileText(path_, R"({"servers":[{"id":"s1","name":"Сервер"}]})");
    OpenCore();
  }
  void TearDown() override {
    agent_.Disconnect();
    core_.reset();
    DataDirTest::TearDown();
  }
  void OpenCore() {
    auto c = Core::Open(nullptr, nullptr, OpenOptions{&clock_, dir_});
    ASSERT_TRUE(c) << c.error().Message();
    core_ = std::move(*c);
    turns_ = std::make_shared<AgentTurns>(*core_);
    core_->SetTurnSender(turns_);
  }
  // The process ends without a shutdown and starts again on the same files.
  void Crash() {
    agent_.Disconnect();
    core_.reset();
    OpenCore();
  }
  // The server comes online over a new connection to the agent, as the
  // connection life leaves it: a new generation, support marks cleared.
  void GoOnline() {
    auto client = agent_.Connect();
    std::unique_lock lock(core_->Mu);
    auto& host = core_->hosts.at("s1");
    host->client = client;
    host->Status = HostOnline;
    host->Generation += 1;
    host->draftSupported = false;
    host->draftUnsupported = false;
    for (auto& [key, d] : core_->state.Drafts) {
      if (SplitKey(key).first != "s1") continue;
      for (DraftFile& f : d.Files) f.Error.clear();
    }
  }
  // Online, and the first sync pass of the connection found the draft methods.
  void GoOnlineWithDrafts() {
    GoOnline();
    core_->syncDrafts("s1");
    std::shared_lock lock(core_->Mu);
    ASSERT_TRUE(core_->hosts.at("s1")->draftSupported);
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string p = base_ + "/files/" + name;
    testing::WriteFileText(p, bytes);
    return p;
  }

  FakeClock clock_;
  DraftAgent agent_{clock_};
  std::unique_ptr<Core> core_;
  std::shared_ptr<AgentTurns> turns_;
  const std::string key_ = ThreadKey("s1", "thr-1");
};

}  // namespace nolt::core::draft_testing
