#include "peer/peer_demo_executors.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "remote/cloud/cloud_encoding.h"
#include "remote/executor/executor_records.h"

namespace nolt::testpeer {
namespace {

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json paramsOf(const rpc::Message& m) {
  auto p = m.Params.Parse();
  return p && p->is_object() ? *p : Json::object();
}

template <class T>
Json encoded(const T& v) {
  return *ParseJson(executor::EncodeRecord(v));
}

struct executorsDemo {
  std::mutex mu;
  std::string thread;
  int64_t revision = 1;
  int64_t nextJob = 1;
  std::vector<executor::Executor> executors;
  std::vector<executor::PairRequest> requests;
  std::vector<executor::Scenario> scenarios;
  std::vector<executor::Job> jobs;
  std::vector<executor::GUISession> sessions;
  std::function<Json()> base;

  void build() {
    const int64_t now = unixNow();
    executor::Executor pc;
    pc.ID = "pc-demo-7f3a9c21d4e5";
    pc.PublicKey = cloud::Base64Encode(std::string(32, '\x11'), cloud::Base64Form::kRawURL);
    pc.Name = "Рабочий ПК";
    pc.Aliases = {"work", "офис"};
    pc.Info = {.Name = "Рабочий ПК", .Hostname = "WORK-PC", .OS = "Windows 11", .User = "anna",
               .ScreenState = "available"};
    pc.Permissions = {.Diagnostics = true, .Files = true, .Exec = false, .Screen = true, .GUI = true};
    pc.Revision = 3;
    pc.Generation = "g1";
    pc.BindingState = "approved";
    pc.ConnectionState = "online";
    pc.AccessEnabled = true;
    pc.LastSeenAt = now - 4;
    executors.push_back(pc);
    executor::Executor laptop = pc;
    laptop.ID = "laptop-02";
    laptop.Name = "Ноутбук";
    laptop.Aliases = {};
    laptop.Info = {.Name = "Ноутбук", .Hostname = "lt", .OS = "Ubuntu 24.04", .User = "anna", .ScreenState = "no_session"};
    laptop.Permissions = {.Diagnostics = true};
    laptop.ConnectionState = "offline";
    laptop.LastSeenAt = now - 7200;
    executors.push_back(laptop);

    executor::PairRequest r;
    r.ID = "pr-1";
    r.ExecutorID = "studio-pc";
    r.PublicKey = cloud::Base64Encode(std::string(32, '\x22'), cloud::Base64Form::kRawURL);
    r.Info = {.Name = "Студия", .Hostname = "STUDIO", .OS = "Windows 10", .User = "max"};
    r.State = "pending";
    r.Revision = 1;
    r.CreatedAt = now;
    r.ExpiresAt = now + 900;
    requests.push_back(r);

    executor::Scenario sc;
    sc.ID = "sc-1";
    sc.Name = "Проверка сайта";
    sc.Description = "Доступность сервера сборки";
    sc.Version = 2;
    sc.Operation = {.Kind = "network", .Resource = "build.local:443", .TimeoutSeconds = 0};
    scenarios.push_back(sc);

    executor::Job j;
    j.ID = "job-info-1";
    j.OperationID = "op-info";
    j.ExecutorID = pc.ID;
    j.ExecutorName = pc.Name;
    j.Operation = {.Kind = "info"};
    j.State = "succeeded";
    j.Revision = 2;
    j.CreatedAt = now - 300;
    jobs.push_back(j);

    executor::GUISession g;
    g.ID = "gs-demo";
    g.ExecutorID = pc.ID;
    g.ExecutorName = pc.Name;
    g.Generation = "g1";
    g.ThreadID = thread;
    g.Revision = 1;
    g.State = "pending";
    g.CreatedAt = now;
    g.ExpiresAt = now + 3600;
    sessions.push_back(g);
  }

  Json snapshotLocked() const {
    executor::Snapshot s;
    s.GUISessionsVersion = 1;
    s.GUISessions = sessions;
    s.Revision = revision;
    s.Executors = executors;
    s.Requests = requests;
    s.Jobs = jobs;
    s.Scenarios = scenarios;
    s.SnapshotAt = unixNow();
    Json out = encoded(s);
    if (base) {
      const Json more = base();  // its own lock; never takes ours
      for (const auto& [k, val] : more.items()) {
        if (k == "revision") out["revision"] = revision + val.get<int64_t>();
        else if (!out.contains(k) || out[k].is_null() || (out[k].is_number() && out[k] == 0)) out[k] = val;
      }
    }
    return out;
  }

  Json guiLocked() const {
    Json list = Json::array();
    for (const auto& g : sessions) list.push_back(encoded(g));
    Json ex = Json::array();
    for (const auto& e : executors) ex.push_back(encoded(e));
    return Json{{"guiSessionsVersion", 1}, {"guiSessions", list}, {"executors", ex}, {"snapshotAt", unixNow()}};
  }

  executor::Executor* executorLocked(const std::string& id) {
    for (auto& e : executors) {
      if (e.ID == id) return &e;
    }
    return nullptr;
  }
};

}  // namespace

void InstallExecutorsDemo(TestAgent& agent, const std::string& thread_id, std::function<Json()> base) {
  auto demo = std::make_shared<executorsDemo>();
  demo->thread = thread_id;
  demo->base = std::move(base);
  demo->build();
  auto snapshotReply = [demo](const std::function<std::string(executorsDemo&, const Json&)>& change) {
    return [demo, change](const rpc::Message& m) {
      const Json p = paramsOf(m);
      std::lock_guard lock(demo->mu);
      const std::string code = change ? change(*demo, p) : "";
      if (!code.empty()) return AgentReply::Error(1, code);
      return AgentReply::Result(demo->snapshotLocked());
    };
  };
  agent.Handle("nolt/executors/list", snapshotReply(nullptr));
  agent.Handle("nolt/executors/invite", [](const rpc::Message&) {
    return AgentReply::Result(Json{{"url", "nolt-executor://pair?i=7Qx2mD9sKq4tV8wZ1bR6&relay=relay.example"},
                                   {"expiresAt", unixNow() + 600},
                                   {"serverFingerprint", "SHA256:4f1c 9a7e 22b0 d5c3 8e6f 1a94 07bd e2c8"}});
  });
  agent.Handle("nolt/executors/approve", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    for (auto it = d.requests.begin(); it != d.requests.end(); ++it) {
      if (it->ID != StrAt(p, "requestId")) continue;
      if (it->Revision != NumAt(p, "revision")) return "stale_pair_request";
      executor::Executor e;
      e.ID = it->ExecutorID;
      e.PublicKey = it->PublicKey;
      e.Name = it->Info.Name;
      e.Info = it->Info;
      e.Permissions.Diagnostics = true;
      e.Revision = 1;
      e.Generation = "g1";
      e.BindingState = "approved";
      e.ConnectionState = "online";
      e.LastSeenAt = unixNow();
      d.executors.push_back(e);
      d.requests.erase(it);
      d.revision += 1;
      return "";
    }
    return "pair_request_not_found";
  }));
  agent.Handle("nolt/executors/reject", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    const size_t n = std::erase_if(d.requests, [&](const auto& r) { return r.ID == StrAt(p, "requestId"); });
    if (n == 0) return "pair_request_not_found";
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/update", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    executor::Executor* e = d.executorLocked(StrAt(p, "executorId"));
    if (e == nullptr) return "executor_not_found";
    if (e->Revision != NumAt(p, "revision")) return "stale_executor";
    e->Name = StrAt(p, "name");
    e->Aliases.clear();
    if (const Json* a = Member(p, "aliases"); a != nullptr && a->is_array()) {
      for (const Json& x : *a) {
        if (x.is_string()) e->Aliases.push_back(x.get<std::string>());
      }
    }
    if (const Json* perms = Member(p, "permissions"); perms != nullptr) {
      if (auto decoded = executor::DecodeRecord<executor::Permissions>(perms->dump())) e->Permissions = *decoded;
    }
    e->AccessEnabled = Member(p, "accessEnabled") != nullptr && p["accessEnabled"].is_boolean() &&
                       p["accessEnabled"].get<bool>();
    e->Revision += 1;
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/revoke", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    executor::Executor* e = d.executorLocked(StrAt(p, "executorId"));
    if (e == nullptr) return "executor_not_found";
    if (e->Revision != NumAt(p, "revision")) return "stale_executor";
    e->BindingState = "revoked";
    e->AccessEnabled = false;
    e->Revision += 1;
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/call", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    executor::Job j;
    j.ID = "job-" + std::to_string(d.nextJob++);
    j.OperationID = StrAt(p, "operationId");
    j.ExecutorID = StrAt(p, "executorId");
    j.ThreadID = StrAt(p, "threadId");
    if (const Json* op = Member(p, "operation"); op != nullptr) {
      if (auto decoded = executor::DecodeRecord<executor::Operation>(op->dump())) j.Operation = *decoded;
    }
    j.State = "running";
    j.Revision = 1;
    j.CreatedAt = unixNow();
    d.jobs.push_back(j);
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/scenarios/save", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    const Json* s = Member(p, "scenario");
    if (s == nullptr) return "invalid_scenario";
    auto sc = executor::DecodeRecord<executor::Scenario>(s->dump());
    if (!sc) return "invalid_scenario";
    if (sc->ID.empty()) {
      sc->ID = "sc-" + std::to_string(d.scenarios.size() + 1);
      sc->Version = 1;
      d.scenarios.push_back(*sc);
    } else {
      for (auto& x : d.scenarios) {
        if (x.ID != sc->ID) continue;
        if (x.Version != sc->Version) return "stale_scenario";
        sc->Version += 1;
        x = *sc;
      }
    }
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/scenarios/delete", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    std::erase_if(d.scenarios, [&](const auto& s) { return s.ID == StrAt(p, "scenarioId"); });
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/gui/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(demo->guiLocked());
  });
  agent.Handle("nolt/executors/gui/decide", [demo](const rpc::Message& m) {
    const Json p = paramsOf(m);
    std::lock_guard lock(demo->mu);
    for (auto& g : demo->sessions) {
      if (g.ID != StrAt(p, "sessionId") || g.Revision != NumAt(p, "revision")) continue;
      const std::string d = StrAt(p, "decision");
      g.State = d == "approve" ? "active" : d == "reject" ? "rejected" : "revoked";
      g.Revision += 1;
      g.ExpiresAt = 0;
    }
    return AgentReply::Result(demo->guiLocked());
  });
  // Jobs made here are read here (others by the handler before); a screen
  // check has finished by its first read, with a small fresh frame.
  MethodHandler earlier = agent.Handler("nolt/executors/jobs/get");
  agent.Handle("nolt/executors/jobs/get", [demo, earlier](const rpc::Message& m) {
    const Json p = paramsOf(m);
    {
      std::lock_guard lock(demo->mu);
      for (executor::Job& j : demo->jobs) {
        if (j.ID != StrAt(p, "jobId")) continue;
        if (j.Operation.Kind == executor::kKindScreen && j.State == "running") {
          static const std::string kFrame(
              "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03\x08\x06"
              "\x00\x00\x00\xb9\xea\xde\x81\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84\x19\x30"
              "\x18\x00\xa1\x79\x0b\xf5\x4d\xc4\x9a\x07\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
              74);
          const int64_t now = unixNow();
          j.State = "succeeded";
          j.Revision += 1;
          j.FinishedAt = now;
          j.Result = RawJson::Of(Json{{"sessionId", "screen-" + j.ID},
                                      {"frameId", "frame-" + j.ID},
                                      {"capturedAt", now},
                                      {"expiresAt", now + 60},
                                      {"state", "available"},
                                      {"width", 2},
                                      {"height", 3},
                                      {"data", cloud::Base64Encode(kFrame, cloud::Base64Form::kStd)},
                                      {"mime", "image/png"}});
          demo->revision += 1;
        }
        return AgentReply::Result(encoded(j));
      }
    }
    return earlier ? earlier(m) : AgentReply::Error(1, "job_not_found");
  });
}

}  // namespace nolt::testpeer
