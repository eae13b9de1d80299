/*
 * Backs the workspace methods with a real git repository in a temporary folder and a task queue in
 * memory. The guarded handlers lock one WorkspaceDemo, make the repository on first use and then
 * run git commands; the queue handlers share that state but need no repository. A changing request
 * passes its checks first, then claims its operation id through fresh, and only then changes
 * something. Git replies carry a snapshot id that the client can send back, so a request based on
 * an outdated view is refused. The queue uses revisions for the same purpose.
 */
#include "peer/peer_demo_workspace.h"


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/context.h"
#include "platform/files.h"
#include "remote/localpc/localpc_launcher.h"

namespace nolt::testpeer {

namespace fs = std::filesystem;

namespace {

// For a single git command; a request that runs several can take longer.
constexpr Duration kGitLimit = std::chrono::seconds(30);
constexpr const char* kCart = "int total(int a, int b) { return a + b; }\n";
constexpr const char* kReadme = "# Магазин\n";

// With exit_code, an exit status of 1 is an answer too (its message goes to
// *message when given); any other failure fails with git's message.
Result<std::string> startGit(const std::string& dir, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}, int* exit_code = nullptr,
                             std::string* message = nullptr) {
  // A clean environment: nothing of the user's configuration, no prompts,
  // paths taken literally.
  localpc::Command cmd;
  // "env -i" starts git with nothing but the variables listed here, so results do not depend on
  // the machine's settings. The fixed author and committer let commits work without a configured
  // user.
  cmd.argv = {"/usr/bin/env",
              "-i",
              "PATH=/usr/bin:/bin",
              "HOME=/nonexistent",
              "LC_ALL=C",
              "GIT_CONFIG_GLOBAL=/dev/null",
              "GIT_CONFIG_NOSYSTEM=1",
              "GIT_TERMINAL_PROMPT=0",
              "GIT_LITERAL_PATHSPECS=1",
              "GIT_AUTHOR_NAME=Nolt Demo",
              "GIT_AUTHOR_EMAIL=demo@nolt.invalid",
              "GIT_COMMITTER_NAME=Nolt Demo",
              "GIT_COMMITTER_EMAIL=demo@nolt.invalid"};
  // Extra variables must stand before "git": env takes the first word without an equals sign as
  // the program to run.
  cmd.argv.insert(cmd.argv.end(), env.begin(), env.end());
  cmd.argv.insert(cmd.argv.end(), {"git", "-C", dir});
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  localpc::BoundedOutput out;
  localpc::BoundedOutput err;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kGitLimit);
  auto rc = localpc::ProcessLauncher().Run(ctx, cmd, out, err);
  cancel();
  // No exit status at all, for instance when the program could not be run. A non-zero status is
  // handled further down.
  if (!rc) return Fail("git " + (args.empty() ? std::string() : args[0]) + ": " + rc.error().Message());
  // Refused rather than returned, since callers parse the output and a cut list would look
  // complete.
  if (out.Truncated()) return Fail("git " + args[0] + ": output too long");
  // The message prefers what git wrote to stderr and falls back to stdout, then to the exit
  // status.
  std::string text = err.String().empty() ? out.String() : err.String();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.size() > 500) text.resize(500);
  text = "git " + args[0] + ": " + (text.empty() ? "exit " + std::to_string(*rc) : text);
  // Used where 1 is a normal outcome: "git diff --no-index" that finds differences, and a merge
  // that stops. Without exit_code, 1 is a failure like any other.
  if (exit_code != nullptr && (*rc == 0 || *rc == 1)) {
    *exit_code = *rc;
    if (message != nullptr) *message = text;
    return out.String();
  }
  if (*rc != 0) return Fail(text);
  return out.String();
}

// startGit once git has been seen to answer here.
Result<std::string> runGit(const std::string& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}, int* exit_code = nullptr,
                           std::string* message = nullptr) {
  if (!DemoGitRuns()) return Fail(kNoDemoGit);
  return startGit(dir, args, env, exit_code, message);
}

// Git ends ids with a newline, which must go before they are passed on as arguments.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A branch, commit or remote name that cannot pass for an option or split
// into two arguments.
bool safeName(std::string_view v) {
  if (v.empty() || v.front() == '-') return false;
  // Compared as unsigned, so bytes of non-ASCII letters count as above 0x20 where char is signed,
  // and a Cyrillic branch name passes.
  return std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// Tasks in these states have not started: they can be edited by putTask and moved by reorder.
bool waiting(const Json& task) {
  const std::string s = StrAt(task, "status");
  return s == "queued" || s == "scheduled";
}

std::string hex64(uint64_t v) {
  // Sixteen hex digits and the closing null.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// FNV-1a, taking the running hash as its start so that several texts can be chained into one
// value.
uint64_t fnv(uint64_t h, std::string_view s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One changed file with git's two status letters: index for what is staged, worktree for what is
// not. A space means unchanged on that side, and '?' on both marks an untracked file.
struct Entry {
  std::string path;
  std::string orig;  // the former name of a moved file
  char index = ' ';
  char worktree = ' ';
};

struct RepoStatus {
  std::string branch;
  std::string head;
  std::string upstream;
  int64_t ahead = 0;
  int64_t behind = 0;
  std::vector<Entry> entries;
  // Identifies the state the rest was read from; clients send it back as snapshotId.
  std::string snapshot;
};

}  // namespace

// Asks git for its version once. Wine starts the Linux program detached,
// without our pipes or its exit status: no answer comes back there, and no
// other git command is started.
bool DemoGitRuns() {
  // A function-local static is initialised once, also when several threads arrive together. The
  // check must use startGit: runGit calls DemoGitRuns and would enter this initialisation again.
  static const bool runs = [] {
    auto tmp = platform::TempFolder();
    if (!tmp) return false;
    auto version = startGit(*tmp, {"--version"});
    // The text is checked, not just the success, because a detached start can report success with
    // no output.
    return version && version->starts_with("git version ");
  }();
  return runs;
}

// State shared by the handlers and WorkspaceDemoHandle. The git part stays unmade until ready is
// called; the queue works from the start.
struct WorkspaceDemo {
  // What the demo remembers of a worktree it created. The current branch and head are asked from
  // git when the trees are listed.
  struct Tree {
    std::string id;
    std::string path;
    std::string branch;
    std::string thread;
  };

  // Guards the members below. Git handlers hold it while git runs, so their requests are carried
  // out one after another.
  std::mutex mu;
  std::string base;  // the temporary folder; empty until made
  std::string repo;
  std::string remote;
  std::string broken;  // why the repository could not be made
  bool made = false;
  std::vector<Tree> trees;
  Json tasks = Json::array();
  // Counts changes of the queue as a whole; each task also has a revision of its own.
  int64_t revision = 1;
  // Numbers worktrees and tasks together, so "wt-1" may be followed by "task-2".
  int next = 1;
  std::set<std::string> operations;  // operation ids already applied

  ~WorkspaceDemo() {
    std::error_code ec;
    // Also clears a repository that was only partly made, since base is set before the first git
    // command. The worktrees lie under base too and go with it.
    if (!base.empty()) fs::remove_all(base, ec);
  }

  // Caller holds mu. Makes the repository on first use; a failure stays.
  Status ready() {
    if (made) return Ok();
    // The first failure is repeated on later calls without a new attempt, which would leave
    // another temporary folder behind.
    if (!broken.empty()) return Fail(broken);
    Status st;
    // The filesystem calls in make can throw; caught here, such a failure is remembered like one
    // of git's.
    try {
      st = make();
    } catch (const std::exception& e) {
      st = Fail(std::string(e.what()));
    }
    if (!st) broken = st.error().Message();
    made = st.has_value();
    return st;
  }

  Status make() {
    auto tmp = platform::TempFolder();
    if (!tmp) return Fail(tmp.error());
    // This local hides the member of the same name, which only ready sets, after make has
    // returned.
    auto made = platform::MakePrivateFolder(*tmp, "nolt-peer-git-");
    if (!made) return Fail(made.error());
    base = *made;
    repo = base + "/repo";
    remote = base + "/origin.git";
    auto write = [&](const std::string& rel, const std::string& text) {
      fs::create_directories(fs::path(repo + "/" + rel).parent_path());
      std::ofstream(repo + "/" + rel, std::ios::binary | std::ios::trunc) << text;
    };
    // Run from base, because the repository folder does not exist until the first step makes it.
    std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {base, {"init", "-q", "-b", "main", "--", repo}},
        {base, {"init", "-q", "--bare", "-b", "main", "--", remote}},
    };
    for (const auto& [dir, args] : steps) {
      if (auto r = runGit(dir, args); !r) return Fail(r.error());
    }
    write("src/cart.cpp", kCart);
    write("README.md", kReadme);
    // The push with -u sets the upstream, so that status can report it together with the ahead and
    // behind counts.
    steps = {
        {repo, {"add", "-A", "--", "."}},
        {repo, {"commit", "-q", "-m", "Корзина"}},
        {repo, {"remote", "add", "--", "origin", remote}},
        {repo, {"push", "-q", "-u", "--", "origin", "refs/heads/main:refs/heads/main"}},
    };
    for (const auto& [dir, args] : steps) {
      if (auto r = runGit(dir, args); !r) return Fail(r.error());
    }
    // Left unstaged on purpose of the next steps: both files differ from the commit, so the first
    // status lists each with a space for the index and 'M' for the worktree.
    write("src/cart.cpp", std::string(kCart) + "int discount(int total) { return total / 10; }\n");
    write("README.md", std::string(kReadme) + "\nКорзина со скидкой.\n");
    return Ok();
  }

  Result<RepoStatus> status(const std::string& dir) {
    // With -z, records end in a null byte and paths are not quoted, so spaces and non-ASCII names
    // come through as they are.
    auto raw = runGit(dir, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
    if (!raw) return Fail(raw.error());
    // The status names a modified file without hashing its worktree text. The diff makes a second
    // edit of the same file change the snapshot too.
    auto diff = runGit(dir, {"diff", "--no-ext-diff", "--no-color", "--binary"});
    if (!diff) return Fail(diff.error());
    RepoStatus s;
    std::vector<std::string> records;
    for (size_t at = 0; at < raw->size();) {
      size_t end = raw->find('\0', at);
      if (end == std::string::npos) end = raw->size();
      records.push_back(raw->substr(at, end - at));
      at = end + 1;
    }
    // The path after n space-separated fields.
    auto after = [](const std::string& r, int n) {
      size_t at = 0;
      for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = r.find(' ', at);
        if (at != std::string::npos) ++at;
      }
      return at == std::string::npos ? std::string() : r.substr(at);
    };
    // Porcelain v2 writes '.' for an unchanged side, while the reply uses a space.
    auto side = [](char c) { return c == '.' ? ' ' : c; };
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string& r = records[i];
      if (r.starts_with("# branch.oid ")) {
        s.head = r.substr(13);
      } else if (r.starts_with("# branch.head ")) {
        // A detached head is reported as an empty branch name.
        s.branch = r.substr(14) == "(detached)" ? "" : r.substr(14);
      } else if (r.starts_with("# branch.upstream ")) {
        s.upstream = r.substr(18);
      } else if (r.starts_with("# branch.ab ")) {
        long long a = 0, b = 0;
        // The signs are part of the pattern, so "+2 -1" gives ahead 2 and behind 1, both
        // non-negative.
        if (std::sscanf(r.c_str() + 12, "+%lld -%lld", &a, &b) == 2) {
          s.ahead = a;
          s.behind = b;
        }
      } else if (r.size() > 4 && (r[0] == '1' || r[0] == '2' || r[0] == 'u')) {
        // The path follows 8 fields in an ordinary record, 9 in a moved one, which adds a score,
        // and 10 in an unmerged one. The letters at positions 2 and 3 are the index and worktree
        // sides.
        Entry e{after(r, r[0] == '1' ? 8 : r[0] == '2' ? 9 : 10), "", side(r[2]), side(r[3])};
        // A moved file has its former path in the next record. It is consumed here, or the loop
        // would take it for a record of its own.
        if (r[0] == '2' && i + 1 < records.size()) e.orig = records[++i];
        s.entries.push_back(std::move(e));
      } else if (r.starts_with("? ")) {
        s.entries.push_back(Entry{r.substr(2), "", '?', '?'});
      }
    }
    // Covers head, branch, staged object ids and the unstaged diff, so a change in one of them
    // gives a different id and outdated requests are refused.
    s.snapshot = "snap-" + hex64(fnv(fnv(14695981039346656037ull, *raw), *diff));
    return s;
  }

  Json statusJson(const RepoStatus& s) const {
    Json entries = Json::array();
    for (const Entry& e : s.entries) {
      entries.push_back(
          Json{{"path", e.path}, {"index", std::string(1, e.index)}, {"worktree", std::string(1, e.worktree)}});
    }
    return Json{{"root", repo},         {"snapshotId", s.snapshot}, {"branch", s.branch}, {"head", s.head},
                {"upstream", s.upstream}, {"ahead", s.ahead},         {"behind", s.behind}, {"entries", entries}};
  }

  Json queue() const { return Json{{"revision", revision}, {"tasks", tasks}}; }

  // An empty id matches nothing, so putTask without an id makes a new task. The pointer leads into
  // tasks and must not be kept across a push_back.
  Json* task(const std::string& id) {
    for (Json& t : tasks) {
      if (!id.empty() && StrAt(t, "id") == id) return &t;
    }
    return nullptr;
  }

  // The worktrees as git lists them, by folder: head and branch.
  Result<std::map<std::string, std::pair<std::string, std::string>>> gitTrees() {
    auto raw = runGit(repo, {"worktree", "list", "--porcelain", "-z"});
    if (!raw) return Fail(raw.error());
    std::map<std::string, std::pair<std::string, std::string>> out;
    std::string path;
    for (size_t at = 0; at < raw->size();) {
      size_t end = raw->find('\0', at);
      if (end == std::string::npos) end = raw->size();
      const std::string line = raw->substr(at, end - at);
      at = end + 1;
      if (line.starts_with("worktree ")) {
        std::error_code ec;
        // Brought to canonical form because the temporary folder may be reached through a symbolic
        // link; listTrees does the same with its side.
        path = fs::weakly_canonical(line.substr(9), ec).string();
        // Adds the tree at once, so one with a detached head is listed too, with an empty branch.
        // The lines that follow belong to this path.
        out[path];
      } else if (line.starts_with("HEAD ")) {
        out[path].first = line.substr(5);
      } else if (line.starts_with("branch refs/heads/")) {
        out[path].second = line.substr(18);
      }
    }
    return out;
  }
};

namespace {

// Bad parameters get JSON-RPC's invalid-params code. The helpers below share -32000, so clients
// tell those refusals apart by the message.
AgentReply invalid(std::string text) { return AgentReply::Error(-32602, std::move(text)); }
AgentReply failed(const Error& e) { return AgentReply::Error(-32000, e.Message()); }
AgentReply changed() { return AgentReply::Error(-32000, "workspace_changed"); }
AgentReply taskRequest() { return AgentReply::Error(-32000, "invalid_task_request"); }
AgentReply taskConflict() { return AgentReply::Error(-32000, "task_revision_conflict"); }
AgentReply replayed() { return AgentReply::Error(-32000, "invalid_operation_id"); }

// Caller holds mu: false when the operation was applied before.
bool fresh(WorkspaceDemo& d, const Json& p) {
  const std::string op = StrAt(p, "operationId");
  // The insert both tests and claims the id, so call this after the other checks: a request
  // refused earlier can then be sent again with the same id. A missing id is refused as well.
  return !op.empty() && d.operations.insert(op).second;
}

// The string members of p[key]; none when it is not an array of strings.
std::optional<std::vector<std::string>> strings(const Json& p, std::string_view key) {
  std::vector<std::string> out;
  const Json* a = Member(p, key);
  // An absent member gives an empty list, which callers read as "nothing chosen", unlike the empty
  // optional for a malformed one.
  if (a == nullptr) return out;
  if (!a->is_array()) return std::nullopt;
  for (const Json& v : *a) {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A name member: empty when absent; none when it is not a safe name.
std::optional<std::string> nameAt(const Json& p, std::string_view key) {
  const Json* v = Member(p, key);
  if (v == nullptr || (v->is_string() && v->get_ref<const std::string&>().empty())) return std::string();
  if (!v->is_string() || !safeName(v->get_ref<const std::string&>())) return std::nullopt;
  return v->get<std::string>();
}

// A handler that answers an error instead of throwing, and makes the
// repository before its first use.
MethodHandler guarded(const std::shared_ptr<WorkspaceDemo>& demo,
                      std::function<AgentReply(WorkspaceDemo&, const Json&)> body) {
  return [demo, body = std::move(body)](const rpc::Message& m) {
    try {
      const Json p = ParamsOf(m);
      // Held through ready and body, which is what the "Caller holds mu" notes rely on. An
      // exception releases it on the way out.
      std::lock_guard lock(demo->mu);
      if (auto st = demo->ready(); !st) return failed(st.error());
      return body(*demo, p);
    } catch (const std::exception& e) {
      return AgentReply::Error(-32603, e.what());
    }
  };
}

// Caller holds mu: the current status, refused when the caller's snapshot
// is given and no longer holds.
Result<RepoStatus> current(WorkspaceDemo& d, const Json& p, bool* stale) {
  auto s = d.status(d.repo);
  if (!s) return s;
  // Without a snapshotId the request is taken as it is: stale stays false.
  const std::string seen = StrAt(p, "snapshotId");
  *stale = !seen.empty() && seen != s->snapshot;
  return s;
}

AgentReply stage(WorkspaceDemo& d, const Json& p) {
  auto paths = strings(p, "paths");
  if (!paths) return invalid("paths must be file names");
  const std::string mode = StrAt(p, "mode");
  // Two ways to ask for the same thing: the mode, or a boolean member.
  const bool off = mode == "unstage" || BoolAt(p, "unstage");
  if (!mode.empty() && mode != "stage" && mode != "unstage") return invalid("mode must be stage or unstage");
  bool stale = false;
  auto s = current(d, p, &stale);
  if (!s) return failed(s.error());
  if (stale) return changed();
  if (!fresh(d, p)) return replayed();
  // An empty list would make "git add -A --" take the whole tree, so git is not run and the reply
  // is just the current status.
  if (!paths->empty()) {
    // "restore --staged" changes the index alone and keeps the file's text. "add -A" also stages
    // the removal of a deleted path.
    std::vector<std::string> args = off ? std::vector<std::string>{"restore", "--staged", "--"}
                                        : std::vector<std::string>{"add", "-A", "--"};
    args.insert(args.end(), paths->begin(), paths->end());
    if (auto r = runGit(d.repo, args); !r) return failed(r.error());
  }
  // Read again so the reply carries the new snapshot, which the client needs for its next request.
  auto after = d.status(d.repo);
  return after ? AgentReply::Result(d.statusJson(*after)) : failed(after.error());
}

// Commits the staged changes of the chosen paths (all staged ones when none
// is chosen) through a separate index, so the rest stays staged and no
// unstaged change is taken.
AgentReply commit(WorkspaceDemo& d, const Json& p) {
  bool stale = false;
  auto s = current(d, p, &stale);
  if (!s) return failed(s.error());
  if (stale) return changed();
  auto paths = strings(p, "paths");
  if (!paths) return invalid("paths must be file names");
  const std::string message = StrAt(p, "message");
  if (trimmed(message).empty()) return invalid("the commit message is empty");
  const std::set<std::string> chosen(paths->begin(), paths->end());
  std::vector<std::string> take;
  for (const Entry& e : s->entries) {
    // Only paths with something staged count; untracked and unmerged ones are left out even when
    // they were chosen.
    if (e.index == ' ' || e.index == '?' || e.index == 'U') continue;
    if (!chosen.empty() && !chosen.contains(e.path)) continue;
    take.push_back(e.path);
    // A staged move is a new path plus a removed one. Taking both keeps the old name from staying
    // in the commit.
    if (!e.orig.empty()) take.push_back(e.orig);
  }
  if (take.empty()) return invalid("no staged file among the chosen ones");
  if (!fresh(d, p)) return replayed();
  const std::string index = d.base + "/commit-index";
  std::error_code ec;
  // An index left by an attempt that failed halfway must not leak into this commit.
  fs::remove(index, ec);
  const std::vector<std::string> env = {"GIT_INDEX_FILE=" + index};
  // The separate index starts as the last commit, so paths that are not taken enter the new tree
  // unchanged.
  if (auto r = runGit(d.repo, {"read-tree", "HEAD"}, env); !r) return failed(r.error());
  for (const std::string& path : take) {
    // Run without env, so it reads the real index: the staged version of the file, not the text on
    // disk.
    auto line = runGit(d.repo, {"ls-files", "-s", "-z", "--", path});
    if (!line) return failed(line.error());
    // "<mode> <object> <stage>\t<path>", or nothing for a staged removal.
    std::vector<std::string> args = {"update-index", "--force-remove", "--", path};
    // An entry is rewritten for --cacheinfo: "100644 abc 0", a tab and "a.cpp" become
    // "100644,abc,a.cpp". With no output, the removal prepared above stands.
    if (const size_t tab = line->find('\t'); tab != std::string::npos && tab > 0) {
      const std::string info = line->substr(0, tab);
      const size_t sp = info.find(' ');
      const size_t sp2 = info.find(' ', sp + 1);
      if (sp == std::string::npos || sp2 == std::string::npos) return failed(Error::New("bad index entry"));
      args = {"update-index", "--add", "--cacheinfo",
              info.substr(0, sp) + "," + info.substr(sp + 1, sp2 - sp - 1) + "," + path};
    }
    // With env, so only the separate index is changed.
    if (auto r = runGit(d.repo, args, env); !r) return failed(r.error());
  }
  auto tree = runGit(d.repo, {"write-tree"}, env);
  // Removed before the result is looked at, so a failed write-tree leaves no file behind.
  fs::remove(index, ec);
  if (!tree) return failed(tree.error());
  auto made = runGit(d.repo, {"commit-tree", trimmed(*tree), "-p", s->head, "-m", message});
  if (!made) return failed(made.error());
  // Passing the old head makes git refuse the update if HEAD has moved meanwhile. The real index
  // is not touched: committed paths now equal HEAD, and the others stay staged.
  if (auto r = runGit(d.repo, {"update-ref", "-m", "commit", "HEAD", trimmed(*made), s->head}); !r) {
    return failed(r.error());
  }
  auto after = d.status(d.repo);
  return after ? AgentReply::Result(d.statusJson(*after)) : failed(after.error());
}

AgentReply push(WorkspaceDemo& d, const Json& p) {
  auto branch = nameAt(p, "branch");
  auto remote = nameAt(p, "remoteName");
  if (!branch || branch->empty()) return invalid("the branch name is not valid");
  if (!remote || remote->empty()) return invalid("the remote name is not valid");
  auto remotes = runGit(d.repo, {"remote"});
  if (!remotes) return failed(remotes.error());
  // The newlines on both sides force a whole-line match, so "orig" is not found in a list that
  // holds "origin".
  if (("\n" + *remotes).find("\n" + *remote + "\n") == std::string::npos) return invalid("no such remote");
  bool stale = false;
  auto s = current(d, p, &stale);
  if (!s) return failed(s.error());
  const std::string head = StrAt(p, "expectedHead");
  // Only the checked-out branch can be pushed, and only from the head the client saw.
  if (stale || (!head.empty() && head != s->head) || *branch != s->branch) return changed();
  if (!fresh(d, p)) return replayed();
  const std::string ref = "refs/heads/" + *branch;
  // Full ref names on both sides, so a tag with the branch's name cannot be meant instead.
  if (auto r = runGit(d.repo, {"push", "-q", "-u", "--", *remote, ref + ":" + ref}); !r) return failed(r.error());
  auto after = d.status(d.repo);
  return after ? AgentReply::Result(d.statusJson(*after)) : failed(after.error());
}

AgentReply diff(WorkspaceDemo& d, const Json& p) {
  const std::string path = StrAt(p, "path");
  if (path.empty()) return invalid("the path is missing");
  bool stale = false;
  auto s = current(d, p, &stale);
  if (!s) return failed(s.error());
  if (stale) return changed();
  const bool staged = StrAt(p, "mode") == "staged";
  // Plain "git diff" prints nothing for an untracked file, so it has to be recognised here.
  const bool untracked = std::any_of(s->entries.begin(), s->entries.end(),
                                     [&](const Entry& e) { return e.path == path && e.index == '?'; });
  // An untracked file's diff is its whole text (git answers 1 for "differs").
  std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff"};
  if (staged) args.push_back("--cached");
  if (!staged && untracked) args.push_back("--no-index");
  args.insert(args.end(), {"--", path});
  // Put just before the path, giving "-- /dev/null path": the file is compared with an empty one
  // and shows up as all added.
  if (!staged && untracked) args.insert(args.end() - 1, "/dev/null");
  // Passing rc makes exit status 1 acceptable; its value is not needed afterwards.
  int rc = 0;
  auto text = runGit(d.repo, args, {}, &rc);
  if (!text) return failed(text.error());
  return AgentReply::Result(Json{{"text", *text}, {"snapshotId", s->snapshot}});
}

AgentReply listTrees(WorkspaceDemo& d) {
  auto known = d.gitTrees();
  if (!known) return failed(known.error());
  Json out = Json::array();
  for (const WorkspaceDemo::Tree& t : d.trees) {
    std::error_code ec;
    auto it = known->find(fs::weakly_canonical(t.path, ec).string());
    // A tree git no longer lists is still returned, as "unavailable", with the branch it was
    // created with.
    const bool here = it != known->end();
    out.push_back(Json{{"id", t.id},
                       {"path", t.path},
                       {"threadId", t.thread},
                       {"branch", here ? it->second.second : t.branch},
                       {"head", here ? it->second.first : ""},
                       {"status", here ? "ready" : "unavailable"}});
  }
  return AgentReply::Result(Json{{"root", d.repo}, {"worktrees", out}});
}

AgentReply createTree(WorkspaceDemo& d, const Json& p) {
  auto branch = nameAt(p, "branch");
  auto base = nameAt(p, "baseCommit");
  if (!branch) return invalid("the branch name is not valid");
  if (!base) return invalid("the base commit is not valid");
  // The counter moves on only after the checks, so a refused request does not use up a number.
  const std::string id = "wt-" + std::to_string(d.next);
  if (branch->empty()) *branch = id;
  // Git itself decides whether the name can be a branch; nameAt has only ruled out options and
  // blanks.
  if (auto r = runGit(d.repo, {"check-ref-format", "--branch", *branch}); !r) return invalid(r.error().Message());
  // "^{commit}" resolves a tag to its commit and rejects other objects; no base means HEAD. The id
  // found here is used for both the worktree and the reply.
  auto sha = runGit(d.repo, {"rev-parse", "-q", "--verify", "--end-of-options",
                             (base->empty() ? std::string("HEAD") : *base) + "^{commit}"});
  if (!sha) return invalid("no such commit");
  bool stale = false;
  auto s = current(d, p, &stale);
  if (!s) return failed(s.error());
  if (stale) return changed();
  if (!fresh(d, p)) return replayed();
  // Advanced before git runs, so a failed attempt does not share its folder name with the next
  // one.
  d.next += 1;
  const std::string path = d.base + "/worktrees/" + id;
  if (auto r = runGit(d.repo, {"worktree", "add", "-q", "-b", *branch, "--", path, trimmed(*sha)}); !r) {
    return failed(r.error());
  }
  d.trees.push_back({id, path, *branch, StrAt(p, "threadId")});
  return AgentReply::Result(Json{{"id", id},
                                 {"path", path},
                                 {"threadId", StrAt(p, "threadId")},
                                 {"branch", *branch},
                                 {"head", trimmed(*sha)},
                                 {"status", "ready"}});
}

AgentReply mergeTree(WorkspaceDemo& d, const Json& p) {
  const std::string id = StrAt(p, "worktreeId");
  auto tree = std::find_if(d.trees.begin(), d.trees.end(), [&](const auto& t) { return t.id == id; });
  if (tree == d.trees.end()) return invalid("no such worktree");
  bool stale = false;
  auto s = current(d, p, &stale);
  if (!s) return failed(s.error());
  // Read in the worktree's own folder, while the snapshot checked above belongs to the main
  // repository, the target of the merge.
  auto source = d.status(tree->path);
  if (!source) return failed(source.error());
  const std::string target_head = StrAt(p, "expectedTargetHead");
  const std::string source_head = StrAt(p, "expectedSourceHead");
  if (stale || (!target_head.empty() && target_head != s->head) ||
      (!source_head.empty() && source_head != source->head)) {
    return changed();
  }
  // Only commits are merged, so open changes would be missing without notice. Untracked files
  // count as well.
  if (!source->entries.empty()) return AgentReply::Error(-32000, "the worktree has uncommitted changes");
  if (!fresh(d, p)) return replayed();
  int rc = 0;
  std::string why;
  // Merges the commit that was just checked, not the branch name. "--no-ff" makes a merge commit
  // even where the branch could simply be moved forward.
  auto merged = runGit(d.repo,
                       {"merge", "-q", "--no-edit", "--no-ff", "-m", "Merge branch '" + tree->branch + "'", "--",
                        source->head},
                       {}, &rc, &why);
  if (!merged) return failed(merged.error());
  // Status 1 has several causes, so the unmerged paths decide: if there are some, these are
  // conflicts and the reply is a result.
  if (rc != 0) {
    auto unmerged = runGit(d.repo, {"diff", "--name-only", "--diff-filter=U", "-z"});
    if (!unmerged) return failed(unmerged.error());
    Json paths = Json::array();
    for (size_t at = 0; at < unmerged->size();) {
      size_t end = unmerged->find('\0', at);
      if (end == std::string::npos) end = unmerged->size();
      if (end > at) paths.push_back(unmerged->substr(at, end - at));
      at = end + 1;
    }
    // Without unmerged paths git refused for another reason, and its message, kept in why, is the
    // answer.
    if (paths.empty()) return AgentReply::Error(-32000, why);
    return AgentReply::Result(Json{{"status", "conflicts"}, {"paths", paths}});
  }
  auto after = d.status(d.repo);
  if (!after) return failed(after.error());
  return AgentReply::Result(Json{{"status", "merged"}, {"repository", d.statusJson(*after)}});
}

// Queue changes: each returns the new queue, or the refusal.
AgentReply putTask(WorkspaceDemo& d, const Json& p) {
  const Json* due = Member(p, "dueAt");
  if (due != nullptr && (!due->is_number() || due->get<double>() < 0)) return taskRequest();
  // An absent dueAt becomes 0, which queues the task at once; a positive one schedules it.
  const int64_t due_at = due == nullptr ? 0 : due->get<int64_t>();
  const int64_t revision = NumAt(p, "revision");
  Json* task = d.task(StrAt(p, "id"));
  if (task != nullptr) {
    // The client must send the revision it last saw: an edit based on 2 is refused once the task
    // is at 3.
    if (NumAt(*task, "revision") != revision) return taskConflict();
    if (!waiting(*task) || StrAt(*task, "sourceThreadId") != StrAt(p, "sourceThreadId")) return taskRequest();
  } else if (revision != 0) {
    // A new task is announced with revision 0. Another number means the client is editing a task
    // that is not in the queue.
    return taskConflict();
  }
  if (!fresh(d, p)) return replayed();
  if (task == nullptr) {
    const std::string id = StrAt(p, "id").empty() ? "task-" + std::to_string(d.next++) : StrAt(p, "id");
    // Starts at 0 because the shared lines below add 1, so a new task is first seen with revision
    // 1.
    d.tasks.push_back(Json{{"id", id}, {"revision", 0}, {"sourceThreadId", StrAt(p, "sourceThreadId")},
                           {"threadId", ""}, {"errorCode", ""}});
    // Taken after the push_back, as growing the array may move its elements.
    task = &d.tasks.back();
  }
  (*task)["revision"] = NumAt(*task, "revision") + 1;
  (*task)["status"] = due_at > 0 ? "scheduled" : "queued";
  (*task)["text"] = StrAt(p, "text");
  (*task)["dueAt"] = due_at;
  (*task)["afterTurnId"] = StrAt(p, "afterTurnId");
  (*task)["model"] = StrAt(p, "model");
  (*task)["effort"] = StrAt(p, "effort");
  // Only tells the wrapper in InstallWorkspaceDemo that the change was applied; the wrapper builds
  // the real reply from the queue.
  return AgentReply::Result(Json());
}

AgentReply retryOrCancel(WorkspaceDemo& d, const Json& p, bool retry) {
  Json* task = d.task(StrAt(p, "id"));
  if (task == nullptr) return taskRequest();
  if (NumAt(*task, "revision") != NumAt(p, "revision")) return taskConflict();
  const std::string status = StrAt(*task, "status");
  if (retry) {
    if (status != "needs_confirmation" && status != "failed" && status != "blocked") return taskRequest();
    // A task whose outcome is unknown may already have done its work, so running it again needs an
    // explicit acknowledgement.
    if (StrAt(*task, "errorCode") == "unknown_outcome" && !BoolAt(p, "acknowledgedUnknownOutcome")) {
      return taskRequest();
    }
  } else if (!waiting(*task) && status != "blocked" && status != "needs_confirmation") {
    return taskRequest();
  }
  if (!fresh(d, p)) return replayed();
  (*task)["status"] = retry ? "queued" : "cancelled";
  (*task)["errorCode"] = "";
  (*task)["revision"] = NumAt(*task, "revision") + 1;
  return AgentReply::Result(Json());
}

AgentReply reorder(WorkspaceDemo& d, const Json& p) {
  const Json* rev = Member(p, "revision");
  // Checked against the revision of the whole queue, not of a task, since the order depends on all
  // of them.
  if (rev == nullptr || !rev->is_number() || rev->get<int64_t>() != d.revision) {
    return AgentReply::Error(-32000, "task_revision_changed");
  }
  auto ids = strings(p, "ids");
  if (!ids) return taskRequest();
  std::vector<std::string> now;
  for (const Json& t : d.tasks) {
    if (waiting(t)) now.push_back(StrAt(t, "id"));
  }
  // Comparing sorted copies demands exactly the waiting ids: a missing, unknown or repeated one is
  // refused. That is also why d.task(id) below cannot be null.
  std::vector<std::string> sorted_ids = *ids;
  std::sort(sorted_ids.begin(), sorted_ids.end());
  std::vector<std::string> sorted_now = now;
  std::sort(sorted_now.begin(), sorted_now.end());
  if (sorted_ids != sorted_now) return taskRequest();
  if (!fresh(d, p)) return replayed();
  // The waiting tasks take the new order in the places waiting tasks held.
  std::vector<Json> moved;
  // Copied out first, because the loop below overwrites the same elements.
  for (const std::string& id : *ids) moved.push_back(*d.task(id));
  size_t next = 0;
  for (Json& t : d.tasks) {
    // With A queued, B failed and C queued, the ids C, A give C, B, A: B keeps its place. Each
    // slot is tested before it is overwritten.
    if (waiting(t)) t = moved[next++];
  }
  return AgentReply::Result(Json());
}

}  // namespace

Result<std::string> WorkspaceDemoHandle::Root() {
  std::lock_guard lock(demo_->mu);
  // Makes the repository if no request has done so yet, so the path can be used straight away.
  if (auto st = demo_->ready(); !st) return Fail(st.error());
  return demo_->repo;
}

bool WorkspaceDemoHandle::SetTaskState(const std::string& id, const std::string& status,
                                       const std::string& error_code) {
  // Sets a status without the checks the queue methods make, so tests can reach states such as
  // "failed" that no handler sets. Both revisions go up, which makes requests based on the earlier
  // state conflict, but no notification is sent.
  std::lock_guard lock(demo_->mu);
  Json* task = demo_->task(id);
  if (task == nullptr) return false;
  (*task)["status"] = status;
  (*task)["errorCode"] = error_code;
  (*task)["revision"] = NumAt(*task, "revision") + 1;
  demo_->revision += 1;
  return true;
}

Result<std::string> DemoGit(const std::string& dir, const std::vector<std::string>& args) {
  // Works on the given folder with the same clean environment and does not take mu.
  return runGit(dir, args);
}

std::shared_ptr<WorkspaceDemoHandle> InstallWorkspaceDemo(TestAgent& agent) {
  auto demo = std::make_shared<WorkspaceDemo>();
  // A plain pointer kept by the handlers, so the agent has to outlive them.
  TestAgent* a = &agent;

  agent.Handle("nolt/git/status", guarded(demo, [](WorkspaceDemo& d, const Json&) {
                 auto s = d.status(d.repo);
                 return s ? AgentReply::Result(d.statusJson(*s)) : failed(s.error());
               }));
  agent.Handle("nolt/git/diff", guarded(demo, diff));
  agent.Handle("nolt/git/stage", guarded(demo, stage));
  agent.Handle("nolt/git/commit", guarded(demo, commit));
  agent.Handle("nolt/git/push", guarded(demo, push));
  agent.Handle("nolt/worktrees/list", guarded(demo, [](WorkspaceDemo& d, const Json&) { return listTrees(d); }));
  agent.Handle("nolt/worktrees/create", guarded(demo, createTree));
  agent.Handle("nolt/worktrees/merge", guarded(demo, mergeTree));

  // Not wrapped in guarded: the queue needs no repository and so works where git does not run.
  agent.Handle("nolt/tasks/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(demo->queue());
  });
  using QueueChange = AgentReply (*)(WorkspaceDemo&, const Json&);
  // Lambdas without captures convert to the plain function type, so they fit in one table with the
  // named functions.
  const std::pair<const char*, QueueChange> changes[] = {
      {"nolt/tasks/put", putTask},
      {"nolt/tasks/retry", [](WorkspaceDemo& d, const Json& p) { return retryOrCancel(d, p, true); }},
      {"nolt/tasks/cancel", [](WorkspaceDemo& d, const Json& p) { return retryOrCancel(d, p, false); }},
      {"nolt/tasks/reorder", reorder},
  };
  for (const auto& [method, change] : changes) {
    agent.Handle(method, [demo, a, change](const rpc::Message& m) {
      Json out;
      try {
        const Json p = ParamsOf(m);
        std::lock_guard lock(demo->mu);
        AgentReply refused = change(*demo, p);
        // A refusal leaves before the queue's revision is raised, and sessions are not notified.
        if (refused.kind == AgentReply::Kind::kError) return refused;
        demo->revision += 1;
        // Copied under the lock, so the reply and the notification carry the revision of this very
        // change.
        out = demo->queue();
      } catch (const std::exception& e) {
        return AgentReply::Error(-32603, e.what());
      }
      // Sent after the lock is released. It holds only the revision, so other clients fetch the
      // queue with "nolt/tasks/list".
      a->NotifyAll("nolt/tasks/updated", Json{{"revision", out["revision"]}});
      return AgentReply::Result(out);
    });
  }

  agent.Handle("thread/compact/start", [a](const rpc::Message& m) {
    const std::string thread = StrAt(ParamsOf(m), "threadId");
    // The compaction is reported at once, ahead of the reply.
    const Json item = Json{{"type", "contextCompaction"}, {"id", "compact-" + thread}};
    a->NotifyAll("item/started", Json{{"threadId", thread}, {"turnId", ""}, {"item", item}});
    a->NotifyAll("item/completed", Json{{"threadId", thread}, {"turnId", ""}, {"item", item}});
    a->NotifyAll("thread/compacted", Json{{"threadId", thread}, {"turnId", ""}});
    return AgentReply::Result(Json::object());
  });
  // The handle shares the state with the handlers, so the temporary folder stays until both are
  // gone.
  return std::make_shared<WorkspaceDemoHandle>(demo);
}

}  // namespace nolt::testpeer
