#include "peer/peer_demo_workspace.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace nolt::testpeer {

namespace {

constexpr const char* kDemoRoot = "/srv/demo";

struct WorkspaceDemo {
  std::mutex mu;
  int snapshot = 1;
  std::map<std::string, bool> staged;  // path -> staged
  Json worktrees = Json::array();
  Json tasks = Json::array();
  int64_t revision = 1;
  int next = 1;
  std::set<std::string> operations;  // operation ids already applied
};

Json paramsOf(const rpc::Message& m) {
  auto p = m.Params.Parse();
  return p && p->is_object() ? *p : Json::object();
}

// Caller holds mu.
Json statusOf(WorkspaceDemo& d) {
  Json entries = Json::array();
  for (const auto& [path, staged] : d.staged) {
    entries.push_back(Json{{"path", path}, {"status", "modified"}, {"staged", staged}});
  }
  return Json{{"root", kDemoRoot},
              {"branch", "main"},
              {"head", "c0ffee" + std::to_string(d.snapshot)},
              {"snapshotId", "snap-" + std::to_string(d.snapshot)},
              {"entries", entries}};
}

Json queueOf(WorkspaceDemo& d) { return Json{{"revision", d.revision}, {"tasks", d.tasks}}; }

// Caller holds mu: false when the operation was applied before.
bool fresh(WorkspaceDemo& d, const Json& p) {
  const std::string op = StrAt(p, "operationId");
  return !op.empty() && d.operations.insert(op).second;
}

}  // namespace

void InstallWorkspaceDemo(TestAgent& agent) {
  auto demo = std::make_shared<WorkspaceDemo>();
  demo->staged = {{"src/cart.cpp", false}, {"README.md", false}};
  TestAgent* a = &agent;
  const AgentReply replayed = AgentReply::Error(-32000, "invalid_operation_id");

  agent.Handle("nolt/git/status", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(statusOf(*demo));
  });
  agent.Handle("nolt/git/diff", [demo](const rpc::Message& m) {
    std::lock_guard lock(demo->mu);
    const std::string path = StrAt(paramsOf(m), "path");
    return AgentReply::Result(
        Json{{"text", demo->staged.contains(path) ? "--- a/" + path + "\n+++ b/" + path + "\n" : ""},
             {"snapshotId", "snap-" + std::to_string(demo->snapshot)}});
  });
  auto mutateGit = [demo, replayed](const std::string& kind) {
    return [demo, replayed, kind](const rpc::Message& m) {
      const Json p = paramsOf(m);
      std::lock_guard lock(demo->mu);
      if (StrAt(p, "snapshotId") != "" && StrAt(p, "snapshotId") != "snap-" + std::to_string(demo->snapshot)) {
        return AgentReply::Error(-32000, "workspace_changed");
      }
      if (!fresh(*demo, p)) return replayed;
      if (kind == "stage") {
        const bool on = !BoolAt(p, "unstage");
        if (const Json* paths = ArrAt(p, "paths")) {
          for (const Json& path : *paths) {
            if (path.is_string() && demo->staged.contains(path.get<std::string>())) demo->staged[path] = on;
          }
        }
      } else if (kind == "commit") {
        std::erase_if(demo->staged, [](const auto& e) { return e.second; });
      }
      demo->snapshot += 1;
      return AgentReply::Result(statusOf(*demo));
    };
  };
  agent.Handle("nolt/git/stage", mutateGit("stage"));
  agent.Handle("nolt/git/commit", mutateGit("commit"));
  agent.Handle("nolt/git/push", mutateGit("push"));

  agent.Handle("nolt/worktrees/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(Json{{"root", kDemoRoot}, {"worktrees", demo->worktrees}});
  });
  agent.Handle("nolt/worktrees/create", [demo, replayed](const rpc::Message& m) {
    const Json p = paramsOf(m);
    std::lock_guard lock(demo->mu);
    if (!fresh(*demo, p)) return replayed;
    const std::string id = "wt-" + std::to_string(demo->next++);
    Json wt = Json{{"id", id},
                   {"path", std::string(kDemoRoot) + "-" + id},
                   {"threadId", StrAt(p, "threadId")},
                   {"branch", StrAt(p, "branch").empty() ? id : StrAt(p, "branch")},
                   {"status", "ready"}};
    demo->worktrees.push_back(wt);
    return AgentReply::Result(wt);
  });
  agent.Handle("nolt/worktrees/merge", [demo, replayed](const rpc::Message& m) {
    const Json p = paramsOf(m);
    std::lock_guard lock(demo->mu);
    if (!fresh(*demo, p)) return replayed;
    demo->snapshot += 1;
    return AgentReply::Result(Json{{"status", "merged"}, {"repository", statusOf(*demo)}});
  });

  agent.Handle("nolt/tasks/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(queueOf(*demo));
  });
  auto mutateQueue = [demo, a, replayed](const std::string& kind) {
    return [demo, a, replayed, kind](const rpc::Message& m) {
      const Json p = paramsOf(m);
      Json out;
      {
        std::lock_guard lock(demo->mu);
        if (const Json* rev = Member(p, "revision"); rev != nullptr && rev->is_number() &&
                                                     rev->get<int64_t>() != demo->revision) {
          return AgentReply::Error(-32000, "task_revision_changed");
        }
        if (!fresh(*demo, p)) return replayed;
        const std::string id = StrAt(p, "taskId");
        if (kind == "put") {
          Json task = Member(p, "task") != nullptr && Member(p, "task")->is_object() ? *Member(p, "task") : Json::object();
          task["id"] = "task-" + std::to_string(demo->next++);
          task["status"] = "queued";
          task["sourceThreadId"] = StrAt(p, "sourceThreadId");
          demo->tasks.push_back(task);
        } else {
          Json kept = Json::array();
          for (Json& t : demo->tasks) {
            if (StrAt(t, "id") == id) {
              if (kind == "cancel") continue;
              if (kind == "retry") t["status"] = "queued";
            }
            kept.push_back(t);
          }
          if (kind == "reorder") {
            for (size_t i = 1; i < kept.size(); ++i) {
              if (StrAt(kept[i], "id") == id) std::swap(kept[i - 1], kept[i]);
            }
          }
          demo->tasks = kept;
        }
        demo->revision += 1;
        out = queueOf(*demo);
      }
      a->NotifyAll("nolt/tasks/updated", Json{{"revision", out["revision"]}});
      return AgentReply::Result(out);
    };
  };
  for (const char* kind : {"put", "retry", "cancel", "reorder"}) {
    agent.Handle(std::string("nolt/tasks/") + kind, mutateQueue(kind));
  }

  agent.Handle("thread/compact/start", [a](const rpc::Message& m) {
    const std::string thread = StrAt(paramsOf(m), "threadId");
    // The compaction is reported at once, ahead of the reply.
    const Json item = Json{{"type", "contextCompaction"}, {"id", "compact-" + thread}};
    a->NotifyAll("item/started", Json{{"threadId", thread}, {"turnId", ""}, {"item", item}});
    a->NotifyAll("item/completed", Json{{"threadId", thread}, {"turnId", ""}, {"item", item}});
    a->NotifyAll("thread/compacted", Json{{"threadId", thread}, {"turnId", ""}});
    return AgentReply::Result(Json::object());
  });
}

}  // namespace nolt::testpeer
