/*
 * Keeps a small set of executors with their pair requests, scenarios, jobs, rules and approvals,
 * and serves the management methods on it. Most changes go through one wrapper that locks the
 * store, applies the change and answers with a fresh snapshot. Where another handler is already
 * installed for a decision, a rule update or a job read, it is captured and called for what this
 * store doesn't own, so that handler has to be installed first. An optional base function adds the
 * other store's fields to the snapshot. The other store is entered either with no lock held or,
 * for base, under this store's lock, and it must not call back into this one.
 */
#include "peer/peer_demo_executors.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "remote/cloud/cloud_encoding.h"
#include "remote/executor/executor_checks.h"
#include "remote/executor/executor_records.h"

namespace nolt::testpeer {
namespace {

// Goes through the text form and back, so the JSON has exactly the field names and omissions of
// the record encoder. The text is expected to parse; the result is dereferenced unchecked.
template <class T>
Json encoded(const T& v) {
  return *ParseJson(executor::EncodeRecord(v));
}

// Methods ending in Locked expect mu to be held. build() doesn't lock, because it runs before a
// handler is registered. Executors are added but not erased, so the first one, the ready PC, can
// be taken with front().
struct executorsDemo {
  std::mutex mu;
  std::string thread;
  int64_t revision = 1;
  // Numbers jobs started by calls: "job-1", "job-2" and on. The seeded ids have a word in the
  // middle, such as "job-info-1", so the two can't meet.
  int64_t nextJob = 1;
  std::vector<executor::Executor> executors;
  std::vector<executor::PairRequest> requests;
  std::vector<executor::Scenario> scenarios;
  std::vector<executor::Job> jobs;
  std::vector<executor::GUISession> sessions;
  std::vector<executor::Approval> approvals;
  std::vector<executor::PrivilegedApproval> privileged;
  std::vector<executor::PrivilegedRule> privilegedRules;
  std::vector<executor::PrivilegedJob> privilegedJobs;
  std::vector<executor::ExecRule> execRules;
  std::vector<executor::SystemPowerShellRule> systemRules;
  // Enrolment of the protected service per executor.
  struct enrolment {
    // Goes from none to waiting, code and enrolled. An offer puts it back to waiting and a cancel
    // back to none, from whatever state it was in.
    std::string state = "none";
    int64_t expiresAt = 0;
    int64_t codeAt = 0;  // when the PC shows its code
  };
  // Keyed by executor id. An executor without an entry can't be enrolled and gets
  // "executor_not_found"; build() makes an entry for the laptop alone.
  std::map<std::string, enrolment> enrolments;
  // May be empty; then the snapshot shows this store's own command and SYSTEM PowerShell rules.
  std::function<Json()> base;

  void build() {
    const int64_t now = UnixNow();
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
    // Starts as a copy of the PC, so what isn't overwritten below stays the same: the public key,
    // revision 3, generation, approved binding and enabled access.
    executor::Executor laptop = pc;
    laptop.ID = "laptop-02";
    laptop.Name = "Ноутбук";
    laptop.Aliases = {};
    laptop.Info = {.Name = "Ноутбук", .Hostname = "lt", .OS = "Ubuntu 24.04", .User = "anna", .ScreenState = "no_session"};
    // Assigning a whole record puts the unnamed permissions back to their defaults, which drops
    // the files, screen and GUI rights copied from the PC.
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

    // The jobs that follow are copied from the plain first job and not from one another, so the
    // error and thread set here don't leak into them. They share its executor and start at
    // revision 2.
    executor::Job failed = j;
    failed.ID = "job-net-2";
    failed.OperationID = "op-net";
    failed.Operation = {.Kind = "network", .Resource = "build.local:443"};
    failed.State = "failed";
    failed.Error = "operation failed";
    failed.ThreadID = thread;
    failed.CreatedAt = now - 200;
    jobs.push_back(failed);
    executor::Job unknown = j;
    unknown.ID = "job-git-3";
    unknown.OperationID = "op-git";
    unknown.Operation = {.Kind = "exec", .Argv = {"C:\\Program Files\\Git\\bin\\git.exe", "pull", "--ff-only"},
                         .Cwd = "C:\\src\\site", .TimeoutSeconds = 120};
    unknown.State = "unknown";
    unknown.Error = "executor restarted during the job";
    // 90000 seconds is 25 hours, which puts this job on an earlier day than the others.
    unknown.CreatedAt = now - 90000;
    jobs.push_back(unknown);
    executor::Job check = j;
    check.ID = "job-upd-4";
    check.OperationID = "op-upd";
    check.Operation = {.Kind = "update-check", .Resource = "https://updates.example/executor.json"};
    check.State = "succeeded";
    check.Result = RawJson::Of(Json{{"envelope", {{"version", "2.4.1"}, {"sha256", std::string(64, 'c')}}},
                                    {"actionHash", std::string(64, 'd')},
                                    {"publisherSignature", "verified"}});
    check.CreatedAt = now - 60;
    jobs.push_back(check);
    executor::Job waiting = j;
    waiting.ID = "job-cmd-5";
    waiting.OperationID = "op-cmd";
    waiting.Operation = {.Kind = "exec", .Argv = {"powershell.exe", "-File", "C:\\ops\\clean temp.ps1"},
                         .TimeoutSeconds = 120};
    // Must follow the assignment of Operation, as the hash covers it. The approval below takes the
    // same hash and the job's id, and the decide handler finds the job by that id.
    waiting.RequestHash = executor::ActionHash(waiting.Operation);
    waiting.State = "awaiting_approval";
    waiting.CreatedAt = now - 20;
    jobs.push_back(waiting);
    approvals.push_back(executor::Approval{.ID = "ea-1", .JobID = waiting.ID, .ExecutorID = pc.ID,
                                           .RequestHash = waiting.RequestHash, .Revision = 1, .ExpiresAt = now + 900,
                                           .State = "pending"});
    privilegedRules.push_back(executor::PrivilegedRule{
        .ID = "prule-1", .Revision = 2, .State = "active", .ExecutorID = pc.ID, .BrokerID = "broker-7c",
        .OwnerGeneration = "og-3", .ActionKind = "click", .TargetDomain = "elevated-ui"});
    privilegedJobs.push_back(executor::PrivilegedJob{.ID = "pjob-1", .ExecutorID = pc.ID, .State = "succeeded"});
    // An entry in state "none" is what makes the laptop open to an enrolment offer.
    enrolments[laptop.ID] = enrolment{};
    execRules.push_back(executor::ExecRule{.ID = "erule-1", .Revision = 1, .State = "active", .ExecutorID = pc.ID,
                                           .Generation = pc.Generation,
                                           .Argv = {"C:\\Tools\\backup.exe", "--target", "D:\\Архив"},
                                           .Uses = 3, .LastUsedAt = now - 600});
    executor::SystemPowerShellRule sys{.ID = "srule-1", .Revision = 1, .State = "active", .Mode = "system-background",
                                       .ExecutorID = pc.ID, .Generation = pc.Generation};
    // Set before the hash on the next line, which is computed from it; a changed script needs no
    // further edit.
    sys.Request = {.Script = "Get-Service wuauserv | Restart-Service", .TimeoutSeconds = 60};
    sys.PayloadHash = executor::SystemPowerShellHash(sys.Request);
    systemRules.push_back(sys);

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

  // A privileged approval of the ready PC, issued anew once the last expired.
  void refreshPrivilegedLocked(int64_t now) {
    // Keeps the current approval while it is pending and in time, and also once it was decided, so
    // a decision stays visible and no new one is issued after it. Issued at 1000, it expires at
    // 1060: a snapshot at 1059 keeps it, one at 1060 replaces it with "pa-1060".
    if (!privileged.empty() && (privileged.back().State != "pending" || privileged.back().Capability.ExpiresAt > now)) {
      return;
    }
    executor::PrivilegedApproval a;
    a.ID = "pa-" + std::to_string(now);
    a.Revision = 1;
    a.State = "pending";
    a.ExecutorName = executors.front().Name;
    a.Action = {.Kind = "click", .FrameID = "frame-51", .GeometryID = "geo-2", .WindowID = "uac-consent",
                .X = 640, .Y = 410, .Button = "left"};
    // c refers into a, so filling it fills the approval that is stored below.
    executor::PrivilegedCapability& c = a.Capability;
    c = {.Version = 2, .BrokerID = "broker-7c", .ExecutorID = executors.front().ID, .OwnerGeneration = "og-3",
         .Target = {.Domain = "secure-desktop", .SessionID = "1", .DesktopID = "Winlogon"}, .BootID = "boot-19",
         .ChallengeNonce = "nonce-" + std::to_string(now), .StopEpoch = 4, .JobID = "pjob-2", .IssuedAt = now,
         .ExpiresAt = now + 60};
    // The order matters: the action hash goes into the capability first, and the envelope hash is
    // then taken over the capability with that hash inside it.
    c.ActionHash = executor::PrivilegedActionHash(a.Action);
    a.EnvelopeHash = executor::PrivilegedApprovalHash(c, a.Action);
    // The list is replaced, so it holds one approval at most, and the id of an expired one is no
    // longer found after this.
    privileged = {a};
  }

  // Not const, because building a snapshot may issue the privileged approval. Before the first
  // snapshot there is none to decide on.
  Json snapshotLocked() {
    executor::Snapshot s;
    const int64_t now = UnixNow();
    refreshPrivilegedLocked(now);
    s.PrivilegedVersion = 2;
    s.PrivilegedPolicyVersion = 1;
    // The status is valid for three seconds from this snapshot, so a reader has to ask again to
    // keep seeing the service as ready.
    s.PrivilegedStatuses = {executor::PrivilegedStatus{.ExecutorID = executors.front().ID, .BrokerID = "broker-7c",
                                                       .State = "ready", .NativeReady = true,
                                                       .OwnerGeneration = "og-3", .BootID = "boot-19",
                                                       .Revision = 1, .CheckedAt = now, .ValidUntil = now + 3}};
    s.PrivilegedApprovals = privileged;
    s.PrivilegedRules = privilegedRules;
    s.PrivilegedJobs = privilegedJobs;
    s.Approvals = approvals;
    if (!base) {
      // Without the dialogue's demo, rules of this screen's own PC.
      s.ExecRulesVersion = 1;
      s.ExecRules = execRules;
      s.SystemPowerShellVersion = 1;
      s.SystemPowerShellRules = systemRules;
    }
    s.GUISessionsVersion = 1;
    s.GUISessions = sessions;
    s.Revision = revision;
    s.Executors = executors;
    s.Requests = requests;
    s.Jobs = jobs;
    s.Scenarios = scenarios;
    s.SnapshotAt = UnixNow();
    Json out = encoded(s);
    if (base) {
      const Json more = base();  // its own lock; never takes ours
      // Fields already filled on this side win; the other store supplies those that are absent,
      // null or 0, such as the rule versions left unset above when base is given. An empty array
      // counts as filled.
      for (const auto& [k, val] : more.items()) {
        // The two stores count their changes apart, so the sum rises when either one changes: 1
        // and 1 give 2, and a decision in the other store then gives 3.
        if (k == "revision") out["revision"] = revision + val.get<int64_t>();
        else if (!out.contains(k) || out[k].is_null() || (out[k].is_number() && out[k] == 0)) out[k] = val;
      }
    }
    return out;
  }

  // A narrower reply than the snapshot: sessions and executors alone, with nothing merged from
  // base and no store revision.
  Json guiLocked() const {
    Json list = Json::array();
    for (const auto& g : sessions) list.push_back(encoded(g));
    Json ex = Json::array();
    for (const auto& e : executors) ex.push_back(encoded(e));
    return Json{{"guiSessionsVersion", 1}, {"guiSessions", list}, {"executors", ex}, {"snapshotAt", UnixNow()}};
  }

  // A running job of the call's operation id, executor and dialogue.
  executor::Job& startJobLocked(const Json& p, const executor::Operation& op) {
    // The job starts as "running" without an approval. Nothing here finishes it by time: it stays
    // so until it is cancelled or, for a screen check, read.
    executor::Job j;
    j.ID = "job-" + std::to_string(nextJob++);
    j.OperationID = StrAt(p, "operationId");
    j.ExecutorID = StrAt(p, "executorId");
    j.ThreadID = StrAt(p, "threadId");
    j.Operation = op;
    j.State = "running";
    j.Revision = 1;
    j.CreatedAt = UnixNow();
    jobs.push_back(j);
    // Counted here, so the call and run handlers must not raise the revision again.
    revision += 1;
    // The reference points into the jobs vector and holds until the next job is appended, so
    // callers finish filling the job at once under the same lock.
    return jobs.back();
  }
  // Returns null for an unknown id. The pointer is into the vector and must not outlive the lock,
  // since approving a pair request can move the elements.
  executor::Executor* executorLocked(const std::string& id) {
    for (auto& e : executors) {
      if (e.ID == id) return &e;
    }
    return nullptr;
  }
};

}  // namespace

// The handlers share the store through a shared_ptr, which keeps it alive after this function
// returns. The thread is set before build(), which copies it into the failed job and the GUI
// session.
void InstallExecutorsDemo(TestAgent& agent, const std::string& thread_id, std::function<Json()> base) {
  auto demo = std::make_shared<executorsDemo>();
  demo->thread = thread_id;
  demo->base = std::move(base);
  demo->build();
  // Wraps a change as a handler. The change runs with mu held, so it must not lock, and raises the
  // revision itself. An empty string means success and answers with the new snapshot; other text
  // becomes the error code. A null change gives a plain read.
  auto snapshotReply = [demo](const std::function<std::string(executorsDemo&, const Json&)>& change) {
    return [demo, change](const rpc::Message& m) {
      const Json p = ParamsOf(m);
      std::lock_guard lock(demo->mu);
      const std::string code = change ? change(*demo, p) : "";
      if (!code.empty()) return AgentReply::Error(1, code);
      return AgentReply::Result(demo->snapshotLocked());
    };
  };
  agent.Handle("nolt/executors/list", snapshotReply(nullptr));
  // Touches no shared state and so takes no lock; just the expiry differs between calls, ten
  // minutes from each.
  agent.Handle("nolt/executors/invite", [](const rpc::Message&) {
    return AgentReply::Result(Json{{"url", "nolt-executor://pair?i=7Qx2mD9sKq4tV8wZ1bR6&relay=relay.example"},
                                   {"expiresAt", UnixNow() + 600},
                                   {"serverFingerprint", "SHA256:4f1c 9a7e 22b0 d5c3 8e6f 1a94 07bd e2c8"}});
  });
  // Turns a pair request into an executor with the diagnostics permission alone; AccessEnabled
  // stays at the record's default.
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
      e.LastSeenAt = UnixNow();
      d.executors.push_back(e);
      // The erase ends the use of it, so the fields are copied before and the loop is left right
      // after.
      d.requests.erase(it);
      d.revision += 1;
      return "";
    }
    return "pair_request_not_found";
  }));
  agent.Handle("nolt/executors/reject", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    // An id match is enough here; unlike approving, no revision is compared. The erased count
    // tells an unknown id from a removed one.
    const size_t n = std::erase_if(d.requests, [&](const auto& r) { return r.ID == StrAt(p, "requestId"); });
    if (n == 0) return "pair_request_not_found";
    d.revision += 1;
    return "";
  }));
  // Replaces the editable settings as a whole, not field by field, so a caller sends those it
  // wants to keep as well.
  agent.Handle("nolt/executors/update", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    executor::Executor* e = d.executorLocked(StrAt(p, "executorId"));
    if (e == nullptr) return "executor_not_found";
    if (e->Revision != NumAt(p, "revision")) return "stale_executor";
    e->Name = StrAt(p, "name");
    e->Aliases.clear();
    // The old aliases are already cleared, so a missing or non-array value leaves none. Elements
    // that aren't strings are skipped.
    if (const Json* a = Member(p, "aliases"); a != nullptr && a->is_array()) {
      for (const Json& x : *a) {
        if (x.is_string()) e->Aliases.push_back(x.get<std::string>());
      }
    }
    if (const Json* perms = Member(p, "permissions"); perms != nullptr) {
      // Permissions that don't decode leave the former ones in place, while the rest of the update
      // still applies.
      if (auto decoded = executor::DecodeRecord<executor::Permissions>(perms->dump())) e->Permissions = *decoded;
    }
    // An absent or non-boolean value switches access off. The presence check must come first, as a
    // const Json may not be indexed by a missing key.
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
    // The executor stays in the list, marked as revoked, with access off and a new revision.
    e->BindingState = "revoked";
    e->AccessEnabled = false;
    e->Revision += 1;
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/call", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    executor::Operation operation;
    if (const Json* op = Member(p, "operation"); op != nullptr) {
      // A missing operation or one that doesn't decode leaves the default record, and the job is
      // started with that.
      if (auto decoded = executor::DecodeRecord<executor::Operation>(op->dump())) operation = *decoded;
    }
    d.startJobLocked(p, operation);
    return "";
  }));
  agent.Handle("nolt/executors/scenarios/save", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    const Json* s = Member(p, "scenario");
    if (s == nullptr) return "invalid_scenario";
    auto sc = executor::DecodeRecord<executor::Scenario>(s->dump());
    if (!sc) return "invalid_scenario";
    // An empty id means a new scenario, which starts at version 1 whatever version was sent; after
    // the single seeded one the next id is "sc-2".
    if (sc->ID.empty()) {
      sc->ID = "sc-" + std::to_string(d.scenarios.size() + 1);
      sc->Version = 1;
      d.scenarios.push_back(*sc);
    } else {
      for (auto& x : d.scenarios) {
        if (x.ID != sc->ID) continue;
        if (x.Version != sc->Version) return "stale_scenario";
        // Raised before the copy, so the stored record has the new version: saving "sc-1" with
        // version 2 stores 3, and a second save still naming 2 is stale.
        sc->Version += 1;
        x = *sc;
      }
    }
    d.revision += 1;
    return "";
  }));
  agent.Handle("nolt/executors/scenarios/delete", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    // Deleting an id that isn't there also succeeds, so a repeated delete gives no error.
    std::erase_if(d.scenarios, [&](const auto& s) { return s.ID == StrAt(p, "scenarioId"); });
    d.revision += 1;
    return "";
  }));
  // A run of a saved scenario: a job with the scenario's operation and the
  // run's parameters applied.
  agent.Handle("nolt/executors/scenarios/run", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    const executor::Scenario* sc = nullptr;
    for (const auto& x : d.scenarios) {
      if (x.ID == StrAt(p, "scenarioId")) sc = &x;
    }
    if (sc == nullptr) return "scenario_not_found";
    // The run must name the version the caller saw, so a scenario edited in between isn't run in
    // its new form unnoticed.
    if (sc->Version != NumAt(p, "version")) return "stale_scenario";
    const executor::Executor* e = d.executorLocked(StrAt(p, "executorId"));
    if (e == nullptr) return "executor_not_found";
    executor::RunParameters run;
    if (const Json* params = ObjAt(p, "parameters"); params != nullptr && params->is_object()) {
      // Values keep their JSON form; parameters that are missing or not an object leave run empty.
      for (const auto& [k, v] : params->items()) run[k] = RawJson::Of(v);
    }
    // The result is a separate operation for the job; the saved scenario keeps its own.
    auto applied = executor::ApplyRunParameters(sc->Operation, run);
    if (!applied) return "invalid_operation";
    // Appends to jobs alone, so sc and e, which point into other vectors, are still good for the
    // lines below.
    executor::Job& j = d.startJobLocked(p, *applied);
    j.ExecutorName = e->Name;
    j.ScenarioID = sc->ID;
    j.ScenarioVersion = sc->Version;
    return "";
  }));
  agent.Handle("nolt/executors/gui/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(demo->guiLocked());
  });
  agent.Handle("nolt/executors/gui/decide", [demo](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    std::lock_guard lock(demo->mu);
    for (auto& g : demo->sessions) {
      // A session of another id or revision is passed over without an error; the reply then shows
      // the list unchanged.
      if (g.ID != StrAt(p, "sessionId") || g.Revision != NumAt(p, "revision")) continue;
      const std::string d = StrAt(p, "decision");
      // Whatever is neither "approve" nor "reject" revokes the session, which is also how an
      // active one is ended.
      g.State = d == "approve" ? "active" : d == "reject" ? "rejected" : "revoked";
      g.Revision += 1;
      g.ExpiresAt = 0;
    }
    return AgentReply::Result(demo->guiLocked());
  });
  // Decisions on the jobs of this screen; other approvals go to the handler
  // before unchanged. Rule changes answer with the whole list, which holds
  // the rules of the handler before.
  auto full = [demo](MethodHandler earlier) {
    return [demo, earlier](const rpc::Message& m) {
      if (earlier) {
        // Called before mu is taken, as it locks its own store. A reply that isn't a result goes
        // back as it is; a result is dropped, because the snapshot below already brings in the
        // changed rules through base.
        AgentReply r = earlier(m);
        if (r.kind != AgentReply::Kind::kResult) return r;
      }
      std::lock_guard lock(demo->mu);
      // With no handler before, the rules are this store's own. Both lists are tried, and the
      // seeded ids "erule-1" and "srule-1" differ, so one request touches one rule at most.
      if (!earlier) {
        const Json p = ParamsOf(m);
        auto apply = [&](auto& rules) {
          for (auto& r : rules) {
            if (r.ID != StrAt(p, "ruleId") || r.Revision != NumAt(p, "revision")) continue;
            r.State = StrAt(p, "decision") == "pause" ? "paused" : "revoked";
            r.Revision += 1;
          }
        };
        apply(demo->execRules);
        apply(demo->systemRules);
      }
      demo->revision += 1;
      return AgentReply::Result(demo->snapshotLocked());
    };
  };
  // Read before the Handle call below puts the new handler under the same name; afterwards it
  // would be the new one itself.
  MethodHandler decideBefore = agent.Handler("nolt/executors/approvals/decide");
  agent.Handle("nolt/executors/approvals/decide", [demo, decideBefore](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    {
      // The lock covers this block alone, so the handler before runs without it.
      std::lock_guard lock(demo->mu);
      for (executor::Approval& a : demo->approvals) {
        if (a.ID != StrAt(p, "approvalId")) continue;
        if (a.Revision != NumAt(p, "revision") || a.State != "pending") return AgentReply::Error(1, "stale_approval");
        // Only the exact word "approve" lets the job run; other decisions reject the approval and
        // cancel the job.
        const bool approve = StrAt(p, "decision") == "approve";
        a.State = approve ? "approved" : "rejected";
        a.Revision += 1;
        for (executor::Job& j : demo->jobs) {
          if (j.ID != a.JobID) continue;
          j.State = approve ? "running" : "cancelled";
          // The job's revision moves too, so a cancel that still names the one from before the
          // decision gets "stale_job". The seeded job goes from 2 to 3.
          j.Revision += 1;
        }
        demo->revision += 1;
        return AgentReply::Result(demo->snapshotLocked());
      }
    }
    return decideBefore ? decideBefore(m) : AgentReply::Error(1, "stale_approval");
  });
  // The argument is evaluated before Handle runs, so full receives the handler installed earlier.
  agent.Handle("nolt/executors/rules/update", full(agent.Handler("nolt/executors/rules/update")));
  agent.Handle("nolt/executors/system-powershell/rules/update",
               full(agent.Handler("nolt/executors/system-powershell/rules/update")));
  agent.Handle("nolt/executors/jobs/cancel", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    for (executor::Job& j : d.jobs) {
      if (j.ID != StrAt(p, "jobId")) continue;
      // The caller must name the job's current revision, which a decision or a finished screen
      // check raises.
      if (j.Revision != NumAt(p, "revision")) return "stale_job";
      j.State = "cancelled";
      j.Revision += 1;
      d.revision += 1;
      return "";
    }
    return "job_not_found";
  }));
  agent.Handle("nolt/executors/privileged/rules/update", snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
    for (executor::PrivilegedRule& r : d.privilegedRules) {
      if (r.ID != StrAt(p, "ruleId")) continue;
      if (r.Revision != NumAt(p, "revision")) return "stale_privileged_rule";
      // "pause" pauses the rule and other decisions revoke it. The rule stays in the list either
      // way, so counting the list for a new id works.
      r.State = StrAt(p, "decision") == "pause" ? "paused" : "revoked";
      r.Revision += 1;
      d.revision += 1;
      return "";
    }
    return "privileged_rule_not_found";
  }));
  agent.Handle("nolt/executors/privileged/approvals/decide",
               snapshotReply([](executorsDemo& d, const Json& p) -> std::string {
                 for (executor::PrivilegedApproval& a : d.privileged) {
                   if (a.ID != StrAt(p, "approvalId")) continue;
                   // The envelope hash must match besides the revision, which ties the decision to
                   // the exact action and capability that were shown.
                   if (a.Revision != NumAt(p, "revision") || a.EnvelopeHash != StrAt(p, "envelopeHash")) {
                     return "stale_privileged_approval";
                   }
                   const std::string decision = StrAt(p, "decision");
                   // "deny" denies and other values approve. Once the state is no longer pending,
                   // refreshPrivilegedLocked() leaves the approval in place.
                   a.State = decision == "deny" ? "denied" : "approved";
                   a.Revision += 1;
                   if (decision == "approve_always") {
                     // The permanent rule takes its bounds from the approval: the same executor,
                     // service, owner generation, kind of action and target domain. With one
                     // seeded rule it becomes "prule-2". It also records the approval and envelope
                     // it came from.
                     d.privilegedRules.push_back(executor::PrivilegedRule{
                         .ID = "prule-" + std::to_string(d.privilegedRules.size() + 1), .Revision = 1,
                         .State = "active", .ExecutorID = a.Capability.ExecutorID, .BrokerID = a.Capability.BrokerID,
                         .OwnerGeneration = a.Capability.OwnerGeneration, .ActionKind = a.Action.Kind,
                         .TargetDomain = a.Capability.Target.Domain, .CreatedFromApprovalID = a.ID,
                         .CreatedFromEnvelopeHash = a.EnvelopeHash});
                   }
                   d.revision += 1;
                   return "";
                 }
                 return "privileged_approval_not_found";
               }));
  // Enrolment: an offer waits 10 s for the service, which then shows the
  // code "K7Q2M9X4B8C1" on the PC.
  auto enrol = [demo](const std::function<std::string(executorsDemo::enrolment&, const Json&)>& change) {
    // Wraps an enrolment change much like snapshotReply, but answers with the view of one
    // executor's enrolment as it stands after the change.
    return [demo, change](const rpc::Message& m) {
      const Json p = ParamsOf(m);
      std::lock_guard lock(demo->mu);
      const std::string id = StrAt(p, "executorId");
      auto it = demo->enrolments.find(id);
      if (it == demo->enrolments.end()) return AgentReply::Error(1, "executor_not_found");
      executorsDemo::enrolment& e = it->second;
      const int64_t now = UnixNow();
      // No timer runs; the step happens at the next call of an enrolment method. After an offer at
      // 1000 a call at 1009 still sees "waiting" and one at 1010 sees "code". It comes before the
      // change, so a confirm works without a read in between.
      if (e.state == "waiting" && e.codeAt > 0 && now >= e.codeAt) e.state = "code";
      if (const std::string code = change ? change(e, p) : ""; !code.empty()) return AgentReply::Error(1, code);
      Json view = {{"executorId", id}, {"ownerKeyDigest", std::string("5f2c") + std::string(56, '0') + "a91e"},
                   {"state", e.state}};
      if (e.state == "waiting" || e.state == "code") view["expiresAt"] = e.expiresAt;
      // The view gives the first eight characters of the code; the last four have to be read off
      // the PC and sent to confirm.
      if (e.state == "code" || e.state == "enrolled") {
        view["codePrefix"] = "K7Q2M9X4";
        view["brokerId"] = "broker-lt-02";
        view["brokerFingerprint"] = "SHA256:9c41 77ab 03de 5e10 c2f8 6a3b 44d9 e07c";
      }
      return AgentReply::Result(view);
    };
  };
  agent.Handle("nolt/executors/privileged/enrollment/get", enrol(nullptr));
  agent.Handle("nolt/executors/privileged/enrollment/offer",
               enrol([](executorsDemo::enrolment& e, const Json&) -> std::string {
                 e.state = "waiting";
                 e.expiresAt = UnixNow() + 900;
                 e.codeAt = UnixNow() + 10;
                 return "";
               }));
  agent.Handle("nolt/executors/privileged/enrollment/cancel",
               enrol([](executorsDemo::enrolment& e, const Json&) -> std::string {
                 // A fresh record clears both times along with the state, so an old codeAt can't
                 // bring the code up later.
                 e = executorsDemo::enrolment{};
                 return "";
               }));
  agent.Handle("nolt/executors/privileged/enrollment/confirm",
               enrol([](executorsDemo::enrolment& e, const Json& p) -> std::string {
                 // Checked before the suffix, so a confirm that comes too early or after success
                 // gets "unavailable" and not "mismatch". A wrong suffix leaves the state at
                 // "code", and the user can try again.
                 if (e.state != "code") return "broker_enrollment_offer_unavailable";
                 if (StrAt(p, "codeSuffix") != "B8C1") return "broker_enrollment_code_mismatch";
                 e.state = "enrolled";
                 return "";
               }));
  // Jobs made here are read here (others by the handler before); a screen
  // check has finished by its first read, with a small fresh frame.
  MethodHandler earlier = agent.Handler("nolt/executors/jobs/get");
  agent.Handle("nolt/executors/jobs/get", [demo, earlier](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    {
      std::lock_guard lock(demo->mu);
      for (executor::Job& j : demo->jobs) {
        if (j.ID != StrAt(p, "jobId")) continue;
        // Only a screen check that is still running is finished here. Later reads find it
        // succeeded and return the same frame with the same times; other jobs are returned as
        // stored.
        if (j.Operation.Kind == executor::kKindScreen && j.State == "running") {
          // The length is passed because the data has zero bytes, at the first of which a plain C
          // string would end. It must be changed together with the data.
          static const std::string kFrame(
              "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03\x08\x06"
              "\x00\x00\x00\xb9\xea\xde\x81\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84\x19\x30"
              "\x18\x00\xa1\x79\x0b\xf5\x4d\xc4\x9a\x07\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
              74);
          const int64_t now = UnixNow();
          j.State = "succeeded";
          j.Revision += 1;
          j.FinishedAt = now;
          // Session and frame ids come from the job's id, so they stay distinct between jobs. The
          // frame expires 60 seconds after this first read, not after the job was made.
          j.Result = RawJson::Of(Json{{"sessionId", "screen-" + j.ID},
                                      {"frameId", "frame-" + j.ID},
                                      {"capturedAt", now},
                                      {"expiresAt", now + 60},
                                      {"state", "available"},
                                      {"width", 2},
                                      {"height", 3},
                                      {"data", cloud::Base64Encode(kFrame, cloud::Base64Form::kStd)},
                                      {"mime", "image/png"}});
          // This read changes the job, so the store's revision rises as it does for a change made
          // by a call.
          demo->revision += 1;
        }
        return AgentReply::Result(encoded(j));
      }
    }
    // Outside the block above, so mu is already free when the handler before takes its own lock.
    return earlier ? earlier(m) : AgentReply::Error(1, "job_not_found");
  });
}

}  // namespace nolt::testpeer
