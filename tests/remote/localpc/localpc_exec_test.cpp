#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"
#include "remote/localpc/localpc_launcher.h"
#include "remote/localpc/localpc_service.h"
#include "remote/localpc/localpc_test_util.h"

namespace nolt::localpc {
namespace {

using namespace std::chrono_literals;
using test::GroupAlive;
using test::GroupGone;
using test::OpenPidFifo;
using test::ReadPid;
using test::TempDir;

Result<Json> Exec(const Context& ctx, const Json& params) {
  auto r = Handle(ctx, kExecMethod, RawJson::Of(params));
  if (!r) return Fail(r.error());
  return r->Parse();
}

Result<Json> Exec(const Json& params) { return Exec(Context::Background(), params); }

Json Sh(const std::string& script, std::vector<std::string> args = {}) {
  Json argv = Json::array({"sh", "-c", script});
  for (auto& a : args) argv.push_back(a);
  return Json{{"argv", argv}};
}

TEST(LocalExec, ResultMembersInOrder) {
  auto r = Handle(Context::Background(), kExecMethod,
                  RawJson::Of(Json{{"Argv", {"sh", "-c", "echo out; echo err >&2; exit 3"}}}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->bytes(),
            R"({"cancelled":false,"exitCode":3,"stderr":"err\n","stdout":"out\n","timedOut":false,"truncated":false})");
}

TEST(LocalExec, ArgvBounds) {
  std::vector<std::string> many(kMaxArgv, "x");
  many[0] = "true";
  auto ok = Exec(Json{{"argv", many}});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)["exitCode"], 0);

  many.push_back("x");
  const Json refused[] = {
      Json{{"argv", many}},
      Json{{"argv", Json::array()}},
      Json{{"argv", "ls"}},
      Json{{"cwd", "/"}},
      Json{{"argv", {"true"}}, {"timeoutSeconds", 1.5}},
      Json::array({"true"}),
  };
  for (const Json& params : refused) {
    auto r = Exec(params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().Message(), "укажите argv команды") << params.dump();
  }
  auto empty = Handle(Context::Background(), kExecMethod, RawJson());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "укажите argv команды");
}

TEST(LocalExec, WorkingDirectory) {
  TempDir dir;
  const std::string real = std::filesystem::canonical(dir.path()).string();
  Json params = Sh("pwd -P");
  params["cwd"] = real;
  auto r = Exec(params);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["stdout"], real + "\n");

  params["cwd"] = "relative/dir";
  auto rel = Exec(params);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().Message(), "cwd должен быть абсолютным путём");

  params["cwd"] = dir.File("missing");
  auto missing = Exec(params);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("No such file or directory"), std::string::npos);
}

TEST(LocalExec, MissingProgramIsAnError) {
  auto r = Exec(Json{{"argv", {"nolt-no-such-program", "a"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "exec \"nolt-no-such-program\": No such file or directory");
}

TEST(LocalExec, NulInsideArgumentIsRefused) {
  auto r = Exec(Json{{"argv", {"echo", std::string("a\0b", 3)}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "exec \"echo\": Invalid argument");
}

// The program gets no standard input, none of the desktop's descriptors and
// default signal handling, whatever the desktop itself has set.
TEST(LocalExec, CleanProgramEnvironment) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 0);
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);

  auto r = Exec(Sh("cat; test -e /proc/$$/fd/" + std::to_string(leaked) +
                   " && echo leaked; yes | head -c 3"));
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(leaked);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["stdout"], "y\ny");
  EXPECT_EQ((*r)["stderr"], "");  // yes was ended by SIGPIPE, not told EPIPE
}

TEST(LocalExec, OutputBoundedPerStream) {
  struct Case {
    std::string script;
    std::string cut;    // the stream that overflowed
    std::string other;  // stays whole
    size_t length;
    bool truncated;
  };
  const Case cases[] = {
      {"head -c 100000 /dev/zero | tr '\\0' a; echo -n e >&2", "stdout", "stderr", kMaxStreamOutput, true},
      {"head -c 100000 /dev/zero | tr '\\0' a >&2; echo -n e", "stderr", "stdout", kMaxStreamOutput, true},
      {"head -c 65536 /dev/zero | tr '\\0' a; echo -n e >&2", "stdout", "stderr", kMaxStreamOutput, false},
  };
  for (const Case& c : cases) {
    auto r = Exec(Sh(c.script));
    ASSERT_TRUE(r) << r.error().Message();
    const std::string cut = (*r)[c.cut];
    EXPECT_EQ(cut, std::string(c.length, 'a')) << c.script;
    EXPECT_EQ((*r)[c.other], "e") << c.script;
    EXPECT_EQ((*r)["truncated"], c.truncated) << c.script;
    EXPECT_EQ((*r)["exitCode"], 0) << c.script;  // the writer was never blocked
  }
}

TEST(LocalExec, InvalidUtf8Replaced) {
  auto r = Handle(Context::Background(), kExecMethod, RawJson::Of(Sh("printf '\\377ok'")));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(r->bytes().find(R"("stdout":"\ufffdok")"), std::string_view::npos) << r->bytes();
}

TEST(LocalExec, EndedContextRunsNothing) {
  TempDir dir;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = Exec(ctx, Sh("touch \"$0\"", {dir.File("ran")}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
  EXPECT_FALSE(std::filesystem::exists(dir.File("ran")));
}

// The result of a running command; a command still running after 10 s fails
// the test and has its group killed, so that a fault shows as a failure
// rather than a hang.
Result<Json> Finish(std::future<Result<Json>>& running, pid_t pgid) {
  if (running.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the command did not end";
    ::kill(-pgid, SIGKILL);
  }
  return running.get();
}

// A command whose shell and background child stay until they are killed; the
// shell tells its id (the group's) through a FIFO.
struct LongCommand {
  TempDir dir;
  std::string fifo = dir.File("pid");
  int fifo_fd = OpenPidFifo(fifo);

  Json Params(std::string script = "sleep 60 & echo $$ > \"$0\"; wait") const { return Sh(script, {fifo}); }
};

TEST(LocalExec, TimeLimitEndsTheGroup) {
  struct Case {
    int64_t given;
    std::chrono::seconds limit;
  };
  const Case cases[] = {{0, 30s}, {-5, 30s}, {500, 120s}, {2, 2s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    FakeClock clock;
    LongCommand cmd;
    Json params = cmd.Params();
    params["timeoutSeconds"] = c.given;
    auto running = std::async(std::launch::async, [&] { return Exec(Context::Background(clock), params); });
    const pid_t pgid = ReadPid(cmd.fifo_fd);
    ASSERT_GT(pgid, 0);

    clock.Advance(c.limit - 1ms);
    EXPECT_TRUE(GroupAlive(pgid));
    clock.Advance(1ms);
    auto r = Finish(running, pgid);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)["timedOut"], true);
    EXPECT_EQ((*r)["cancelled"], false);
    EXPECT_EQ((*r)["exitCode"], -1);  // killed: no exit status
    EXPECT_TRUE(GroupGone(pgid));
  }
}

TEST(LocalExec, CancelEndsTheGroup) {
  FakeClock clock;
  LongCommand cmd;
  auto [ctx, cancel] = Context::WithCancel(Context::Background(clock));
  auto running = std::async(std::launch::async, [&, c = ctx] { return Exec(c, cmd.Params()); });
  const pid_t pgid = ReadPid(cmd.fifo_fd);
  ASSERT_GT(pgid, 0);

  cancel();
  auto r = Finish(running, pgid);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["cancelled"], true);
  EXPECT_EQ((*r)["timedOut"], false);
  EXPECT_TRUE(GroupGone(pgid));
}

// The shell ends at once but its background child keeps the output open.
constexpr const char* kLeavesChild = "sleep 60 & echo $$ > \"$0\"; echo done";

TEST(LocalExec, OutputAwaitedOnlyForTheGrace) {
  FakeClock clock;
  LongCommand cmd;
  auto running = std::async(std::launch::async, [&] { return Exec(Context::Background(clock), cmd.Params(kLeavesChild)); });
  const pid_t pgid = ReadPid(cmd.fifo_fd);
  ASSERT_GT(pgid, 0);

  clock.BlockUntilTimers(2);  // the time limit and the grace
  clock.Advance(kOutputGrace);
  auto r = Finish(running, pgid);
  ::kill(-pgid, SIGKILL);  // the child outlives a command that ended by itself
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["stdout"], "done\n");
  EXPECT_EQ((*r)["exitCode"], 0);
  EXPECT_EQ((*r)["timedOut"], false);
  EXPECT_TRUE(GroupGone(pgid));
}

TEST(LocalExec, CancelDuringTheGraceEndsTheGroup) {
  FakeClock clock;
  LongCommand cmd;
  auto [ctx, cancel] = Context::WithCancel(Context::Background(clock));
  auto running = std::async(std::launch::async, [&, c = ctx] { return Exec(c, cmd.Params(kLeavesChild)); });
  const pid_t pgid = ReadPid(cmd.fifo_fd);
  ASSERT_GT(pgid, 0);

  clock.BlockUntilTimers(2);
  cancel();
  auto r = Finish(running, pgid);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["cancelled"], true);
  EXPECT_EQ((*r)["exitCode"], 0);  // the shell itself had ended by itself
  EXPECT_TRUE(GroupGone(pgid));
}

}  // namespace
}  // namespace nolt::localpc
