/*
 * Starts a small helper program, kept in the same folder as the test program, and checks through
 * its pipes and exit status what StartChild, Child and Pipe do. A test builds its options with
 * Helper, asks for the streams it wants as pipes, drains them and then calls Wait for the status.
 * Helper modes that hang have to be finished with EndTree before Wait, as they do not exit by
 * themselves. ReadToEnd reads on a second task bounded by kPatience, so a stream that never ends
 * fails the test instead of blocking it. The last test works on a bare pipe without a child.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/os_name.h"
#include "platform/process_info.h"
#include "support/eventually.h"

namespace nolt::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: only a fault reaches it.
constexpr auto kPatience = 60s;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed ProgramPath is only
// recorded and the path is built from an empty string; the error itself is never dereferenced.
std::string HelperPath() {
  auto self = ProgramPath();
  EXPECT_TRUE(self) << self.error().Message();
  return JoinPath(FolderOf(self ? *self : std::string()), ExecutableName("nolt-test-child"));
}

// The program's path becomes argv[0] and args follow it, so args[0] is the helper's mode: {"exit",
// "7"} makes it exit with status 7. Streams, folder and environment keep their defaults until the
// test sets them.
ChildOptions Helper(std::vector<std::string> args) {
  ChildOptions o;
  o.argv = {HelperPath()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

// Reads p to its end on a task of its own; a read still blocked after the
// deadline is cancelled and reported.
std::string ReadToEnd(Pipe& p) {
  auto all = std::async(std::launch::async, [&p]() -> std::string {
    std::string got;
    char buf[4096];
    for (;;) {
      Result<size_t> n = p.Read(buf, sizeof buf);
      // The error becomes part of the returned text, so the caller's comparison fails and shows
      // both what had arrived and why the reading stopped.
      if (!n) return got + "<" + n.error().Message() + ">";
      if (*n == 0) return got;
      got.append(buf, *n);
    }
  });
  // Cancel has to come before get, which waits for the task without a limit. The task holds p by
  // reference, and get also makes sure that it has finished with p before this function returns.
  if (all.wait_for(kPatience) != std::future_status::ready) p.Cancel();
  return all.get();
}

// Reads from p until text has arrived (or the stream ends).
std::string ReadUntil(Pipe& p, std::string_view text) {
  std::string got;
  char buf[256];
  // The search covers everything read so far, because the text may arrive split, as "star" and
  // then "ted". Bytes that follow it in the same read are returned too.
  while (got.find(text) == std::string::npos) {
    Result<size_t> n = p.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  return got;
}

TEST(ChildProcess, ExitStatusAndOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"print", "a \"quoted\" \\\\ text\\"}, 0, "a \"quoted\" \\\\ text\\"},
      {{"exit", "7"}, 7, ""},
      {{"exit", "0"}, 0, ""},
  };
  for (const Case& c : cases) {
    ChildOptions o = Helper(c.args);
    o.out = ChildStream::kPipe;
    auto child = StartChild(o);
    ASSERT_TRUE(child) << child.error().Message();
    // The output is drained before Wait: a child blocked on a full pipe could not exit, and Wait
    // would then not return.
    EXPECT_EQ(ReadToEnd(*(*child)->out), c.out) << c.args[0];
    auto status = (*child)->Wait();
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(*status, c.status) << c.args[0];
    // Only out was asked for as a pipe, so the child object has no end for the other two streams.
    EXPECT_EQ((*child)->in, nullptr);
    EXPECT_EQ((*child)->err, nullptr);
  }
}

TEST(ChildProcess, InputReachesTheChild) {
  ChildOptions o = Helper({"echo"});
  o.in = ChildStream::kPipe;
  o.out = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  // More than a pipe buffer, so the two directions must move together.
  std::string big(300 * 1024, 'x');
  // Letters at uneven distances make a lost or swapped block visible: offset 0 gets 'a', 997 gets
  // 'j' (997 % 26 is 9) and 1994 gets 's'.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = 'a' + static_cast<char>(i % 26);
  // The input is closed even when the write failed. Otherwise the helper would go on waiting for
  // more, its output would not end and ReadToEnd would use up its whole patience.
  auto writing = std::async(std::launch::async, [&] {
    Status st = (*child)->in->Write(big, std::chrono::steady_clock::now() + kPatience);
    (*child)->in.reset();  // the end of its input
    return st;
  });
  EXPECT_EQ(ReadToEnd(*(*child)->out), big);
  Status written = writing.get();
  EXPECT_TRUE(written) << written.error().Message();
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST(ChildProcess, FurtherPipesAreDescriptorsThreeAndFour) {
  ChildOptions o = Helper({"pipes"});
  // The directions are the child's: it reads descriptor 3, so the test writes extra[0], and it
  // writes descriptor 4, so the test reads extra[1].
  o.extra = {ChildPipe::kIn, ChildPipe::kOut};
  o.err = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_EQ((*child)->extra.size(), 2u);
  // Eight bytes fit into the pipe at once, so this write needs no second task while nobody is
  // reading the other end yet.
  Status st = (*child)->extra[0]->Write("{\"id\":1}", std::chrono::steady_clock::now() + kPatience);
  ASSERT_TRUE(st) << st.error().Message();
  (*child)->extra[0].reset();
  EXPECT_EQ(ReadToEnd(*(*child)->extra[1]), "{\"id\":1}");
  EXPECT_EQ(ReadToEnd(*(*child)->err), "done");
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// Whatever the system's code pages, the child reads its arguments as sent.
TEST(ChildProcess, ArgumentsArriveAsUtf8) {
  // The emoji needs two UTF-16 units on Windows, and the quotes and backslashes have to survive
  // the quoting of a command line.
  const std::vector<std::string> args = {
      "Привет, мир", "C:\\Пользователи\\Я\\Nolt данные", "nolt://pair?ключ=1&x=\"2\"", "😀 ☃ ü", "", "plain",
  };
  ChildOptions o = Helper({"args"});
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  // The bar after each argument makes the empty one visible: the text ends in "||plain|", and a
  // dropped argument would leave a single bar there.
  std::string want;
  for (const std::string& a : args) want += a + "|";
  EXPECT_EQ(ReadToEnd(*(*child)->out), want);
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST(ChildProcess, EnvironmentSetOverOurs) {
  // POSIX putenv keeps this very array in the environment instead of a copy, so it must be
  // writable and outlive the test.
  static char ours[] = "NOLT_CHILD_OURS=old";
  ASSERT_EQ(::putenv(ours), 0);
  // Windows matches a name without case: the lower-case one replaces ours.
  const std::string replaced = OSName() == "windows" ? "nolt_child_ours" : "NOLT_CHILD_OURS";
  // PATH is not among the variables set below, so its value shows that the rest of our environment
  // is still passed on.
  ChildOptions o = Helper({"env", "NOLT_CHILD_OURS", "NOLT_CHILD_NEW", "PATH"});
  o.env = {{replaced, "new"}, {"NOLT_CHILD_NEW", "значение с пробелом; \"x\""}};
  o.out = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  EXPECT_EQ(ReadToEnd(*(*child)->out), "new|значение с пробелом; \"x\"|" + EnvironmentValue("PATH") + "|");
  EXPECT_TRUE((*child)->Wait());

  // An empty name, a name with "=" and a zero byte in a value or a name cannot be written as
  // NAME=value: "A=B" set to "x" would read back as A with the value "B=x". The explicit length 3
  // keeps the zero byte inside the string.
  const std::vector<std::pair<std::string, std::string>> refused[] = {
      {{"", "x"}}, {{"A=B", "x"}}, {{"A", std::string("x\0y", 3)}}, {{std::string("A\0B", 3), "x"}}};
  for (const auto& env : refused) {
    ChildOptions bad = Helper({"exit", "0"});
    bad.env = env;
    EXPECT_FALSE(StartChild(bad)) << env[0].first;
  }
}

TEST(ChildProcess, RunsInTheGivenFolder) {
  auto dir = MakePrivateFolder(fs::temp_directory_path().string(), "nolt-child-");
  ASSERT_TRUE(dir) << dir.error().Message();
  ChildOptions o = Helper({"cwd"});
  o.cwd = *dir;
  o.out = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  const std::string printed = ReadToEnd(*(*child)->out);
  std::error_code ec;
  // The same folder may be spelled differently, for example when the temporary folder is reached
  // through a link, so the folders are compared and not their names.
  EXPECT_TRUE(fs::equivalent(printed, *dir, ec)) << printed << " vs " << *dir;
  // The child has to be gone before the removal: Windows does not delete a folder that is the
  // current one of a running process.
  EXPECT_TRUE((*child)->Wait());
  fs::remove_all(*dir, ec);
}

TEST(ChildProcess, CancelWakesABlockedRead) {
  ChildOptions o = Helper({"hang"});
  o.out = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  Pipe& out = *(*child)->out;
  auto reading = std::async(std::launch::async, [&out] {
    char buf[16];
    return out.Read(buf, sizeof buf);
  });
  // Nothing makes sure that the read has begun by now. Cancel may come first, and the read must
  // then end with the same error.
  out.Cancel();
  ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
  Result<size_t> got = reading.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kCanceled)) << got.error().Message();
  EXPECT_TRUE(out.Cancelled());
  char buf[16];
  Result<size_t> ready = out.ReadReady(buf, sizeof buf);  // still usable: nothing there
  ASSERT_TRUE(ready) << ready.error().Message();
  EXPECT_EQ(*ready, 0u);
  (*child)->EndTree();
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
}

// The grandchild shares the child's output: the stream ends only when both
// are gone.
TEST(ChildProcess, EndTreeEndsWhatTheChildStarted) {
  ChildOptions o = Helper({"tree"});
  o.out = ChildStream::kPipe;
  auto child = StartChild(o);
  ASSERT_TRUE(child) << child.error().Message();
  // The helper writes this only after its own child has started, so from here on EndTree has two
  // processes to end.
  ASSERT_EQ(ReadUntil(*(*child)->out, "started"), "started");
  (*child)->EndTree();
  // If the grandchild lived on, the read would block until it is cancelled and return an error
  // text in angle brackets instead of nothing.
  EXPECT_EQ(ReadToEnd(*(*child)->out), "");
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  (*child)->EndTree();  // after Wait: harmless
}

// Running until ended: ended but not yet waited for counts as gone too.
TEST(ChildProcess, RunningUntilEnded) {
  auto child = StartChild(Helper({"hang"}));
  ASSERT_TRUE(child) << child.error().Message();
  const int pid = (*child)->Pid();
  EXPECT_TRUE(ProcessRunning(pid));
  (*child)->EndTree();
  // The process may take a moment to go after EndTree, so the check is repeated until it holds.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return !ProcessRunning(pid); }));
  ASSERT_TRUE((*child)->Wait());
  EXPECT_FALSE(ProcessRunning(pid));
  // For POSIX kill, 0 means the caller's own group and -1 every process it may signal; here
  // neither may count as a running process.
  EXPECT_FALSE(ProcessRunning(0));
  EXPECT_FALSE(ProcessRunning(-1));
}

// Children started at once on several threads get only their own streams:
// the output of the one ended reaches its end while the others run on.
TEST(ChildProcess, ChildrenStartedAtOnceHoldOnlyTheirOwnStreams) {
  constexpr int kChildren = 4;
  std::vector<std::future<Result<std::unique_ptr<Child>>>> starting;
  for (int i = 0; i < kChildren; ++i) {
    starting.push_back(std::async(std::launch::async, [] {
      ChildOptions o = Helper({"hang"});
      o.out = ChildStream::kPipe;
      o.err = ChildStream::kPipe;
      return StartChild(o);
    }));
  }
  std::vector<std::unique_ptr<Child>> children;
  // All the children are collected before the first is ended, so the others are still running
  // while its streams are read.
  for (auto& s : starting) {
    auto child = s.get();
    ASSERT_TRUE(child) << child.error().Message();
    children.push_back(std::move(*child));
  }
  for (int ended = 0; ended < kChildren; ++ended) {
    SCOPED_TRACE(ended);
    Child& child = *children[ended];
    child.EndTree();
    EXPECT_EQ(ReadToEnd(*child.out), "");
    EXPECT_EQ(ReadToEnd(*child.err), "");
    auto status = child.Wait();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
  }
}

TEST(ChildProcess, MissingProgramFails) {
  for (const std::string& program : {std::string("nolt-no-such-program"), HelperPath() + "-missing"}) {
    ChildOptions o;
    o.argv = {program, "x"};
    auto child = StartChild(o);
    ASSERT_FALSE(child) << program;
    // rfind with position 0 tests only the start of the message; the reason that follows depends
    // on the system.
    EXPECT_EQ(child.error().Message().rfind("exec \"" + program + "\": ", 0), 0u) << child.error().Message();
  }
  ChildOptions none;
  EXPECT_FALSE(StartChild(none));
  // A C string stops at its first zero byte, so this argument could reach the child only as "a";
  // the start is refused instead.
  ChildOptions nul = Helper({std::string("a\0b", 3)});
  EXPECT_FALSE(StartChild(nul));
}

TEST(ChildProcess, PipeWriteEndsAtTheDeadlineOrOnCancel) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe) << pipe.error().Message();
  // r and w refer to the two ends inside *pipe, so the reset of w further down drops the pipe's
  // real writing end.
  auto& [r, w] = *pipe;
  const std::string big(4 * 1024 * 1024, 'x');  // far more than the pipe holds
  // Nobody reads yet, so the write cannot finish and has to give up when the 50 ms are over.
  Status late = w->Write(big, std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrorKind::kDeadline)) << late.error().Message();

  auto writing = std::async(std::launch::async, [&w, &big] { return w->Write(big, std::chrono::steady_clock::now() + kPatience); });
  w->Cancel();
  ASSERT_EQ(writing.wait_for(kPatience), std::future_status::ready);
  Status cancelled = writing.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCanceled)) << cancelled.error().Message();

  // What the pipe took (Linux: a buffer full; Windows: none of a cancelled
  // write) is read without waiting, then the stream ends.
  char buf[1024];
  Result<size_t> n = r->ReadReady(buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string(buf, *n), std::string(*n, 'x'));
  // Without this the loop below would wait for more bytes once the pipe is empty, as a stream ends
  // only when its last writer is gone.
  w.reset();
  size_t total = *n;
  for (;;) {
    Result<size_t> more = r->Read(buf, sizeof buf);
    ASSERT_TRUE(more) << more.error().Message();
    if (*more == 0) break;
    EXPECT_EQ(std::string(buf, *more), std::string(*more, 'x'));
    total += *more;
  }
  // Even both writes together delivered less than one whole text, so neither of the reported
  // failures hides a complete write.
  EXPECT_LT(total, big.size());
}

}  // namespace
}  // namespace nolt::platform
