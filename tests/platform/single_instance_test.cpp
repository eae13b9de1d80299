/*
 * Exercises the channel through which a second start of the program reaches the copy already
 * running for the same data directory. Most tests take the channel with AcquireWithReply under a
 * directory name of their own, then send lines with Request or a raw socket, from this process or
 * from a forked one. The reply and command functions may run on other threads, so Seen gathers
 * what they receive under a mutex, and a test waits for late entries before it compares. The test
 * that uses up descriptors runs in a spawned copy of this program, let through by an environment
 * variable.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/task.h"
#include "platform/single_startup.h"

extern char** environ;

namespace nolt::single {
namespace {

// A data directory of its own per test (only its name matters to the channel).
std::string uniqueDataDir() {
  // The process id keeps names apart between test programs running at once, the counter between
  // the tests of one program.
  static std::atomic<int> n{0};
  return "/nonexistent/nolt-single-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// What a second process did.
struct Child {
  // The exit status, or -1 when the process did not end by exiting, as after a signal.
  int code = -1;
  std::string out;  // what it wrote to its output pipe
};

// Runs fn in a forked process that ends with fn's result; fn writes its
// findings to the given descriptor.
Child runChild(const std::function<int(int out)>& fn) {
  int pipefd[2];
  EXPECT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // could print the parent's pending output twice. It also keeps the child from returning into
    // the test framework.
    _exit(fn(pipefd[1]));
  }
  // Read reports the end only when no write end is left open, so keeping the parent's copy would
  // leave the loop below waiting for ever.
  close(pipefd[1]);
  Child c;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) c.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child that filled the pipe would block in write and
  // never exit.
  waitpid(pid, &status, 0);
  c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

void writeLine(int fd, const std::string& line) {
  const std::string l = line + "\n";
  (void)!write(fd, l.data(), l.size());
}

// Records the requests a running copy handles.
struct Seen {
  // Guards both lists; tests take it as well when they compare them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> replies;
  std::vector<std::string> commands;

  // The functions made here and in Command capture this, so a Seen must outlive the instance that
  // calls them. Declaring it before the instance does that, as locals are destroyed in reverse
  // order.
  ReplyFn Reply(std::string answer = "ok") {
    return [this, answer](std::string_view r) {
      std::lock_guard lock(mu);
      replies.emplace_back(r);
      cv.notify_all();
      return answer;
    };
  }
  CommandFn Command() {
    return [this](std::string_view r) {
      std::lock_guard lock(mu);
      commands.emplace_back(r);
      cv.notify_all();
    };
  }
  // Pass one of this object's own lists, since the mutex guards no others. The lock is gone on
  // return, so a caller locks again to compare. A failed ASSERT leaves only this function: the
  // test records the failure and goes on.
  void WaitFor(const std::vector<std::string>& list, size_t n) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= n; }));
  }
};

// A raw connection to a channel's socket, for peers that break the protocol.
int connectRaw(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure is zeroed and one byte is held back, so the copied path ends in a NUL.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // The caller owns the descriptor and closes it.
  return fd;
}

TEST(SingleInstancePipeName, DigestOfDirectoryAndUser) {
  struct Case {
    std::string dir;
    std::string user;
    std::string name;
  };
  // The literal names pin the digest: copies that computed it differently for the same folder and
  // user would not find each other. An empty user name is accepted and has a name of its own.
  const Case cases[] = {
      {"/home/u/.config/Nolt", "alice", "nolt-desktop-c306d153e4ecb4a9"},
      {"/home/u/.config/Nolt", "", "nolt-desktop-0a7ee6357a4fab97"},
      {"C:\\Users\\Иван\\AppData\\Roaming\\Nolt", "Иван", "nolt-desktop-2a4ce6a12d90e617"},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeName(c.dir, c.user), c.name) << c.dir;
  // No normalisation: another spelling of the same folder is another channel.
  EXPECT_NE(pipeName("/home/u/Nolt", "a"), pipeName("/home/u/Nolt/", "a"));
  EXPECT_NE(pipeName("/home/u/Nolt", "a"), pipeName("/home/u/Nolt", "b"));
}

TEST(SingleInstanceFolder, RuntimeDirElseTmpByUid) {
  const std::string fallback = "/tmp/nolt-" + std::to_string(geteuid());
  EXPECT_EQ(SocketFolder("/run/user/1000"), "/run/user/1000/nolt");
  EXPECT_EQ(SocketFolder(nullptr), fallback);
  EXPECT_EQ(SocketFolder(""), fallback);
  // A relative value would mean another folder for each working directory, so it is handled like
  // an unset one.
  EXPECT_EQ(SocketFolder("relative/dir"), fallback);
}

TEST(SingleInstanceFolder, OwnerOnlyFoldersOnly) {
  const std::string base = ::testing::TempDir() + "nolt-folder-" + std::to_string(getpid());
  std::filesystem::remove_all(base);
  ASSERT_TRUE(std::filesystem::create_directory(base));

  const std::string fresh = base + "/fresh";
  ASSERT_TRUE(EnsurePrivateFolder(fresh));
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsurePrivateFolder(fresh)) << "an existing good folder is kept";

  const std::string open = base + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // The umask can take bits away from mkdir's mode but not from chmod's, so this makes the folder
  // open to others under any umask.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  EXPECT_FALSE(EnsurePrivateFolder(open));

  const std::string link = base + "/link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  // The link's target passed above, so the refusal must come from looking at the link itself
  // rather than following it.
  EXPECT_FALSE(EnsurePrivateFolder(link));

  const std::string file = base + "/file";
  close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  EXPECT_FALSE(EnsurePrivateFolder(file));

  // Giving a folder to another owner takes root, so the ownership rule is tried only in such runs.
  if (geteuid() == 0) {
    const std::string foreign = base + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(EnsurePrivateFolder(foreign));
  }
  std::filesystem::remove_all(base);
}

TEST(SingleInstancePeer, OnlyTheSameUser) {
  const uid_t me = geteuid();
  EXPECT_TRUE(PeerAllowed(ucred{.pid = 1, .uid = me, .gid = 0}, me));
  EXPECT_FALSE(PeerAllowed(ucred{.pid = 1, .uid = me + 1, .gid = 0}, me));
  EXPECT_FALSE(PeerAllowed(ucred{.pid = 1, .uid = 0, .gid = 0}, 1000)) << "not even root";
}

TEST(SingleInstance, SecondProcessHandsShowToTheFirst) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto first = AcquireWithReply(dir, seen.Command(), seen.Reply());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_NE(*first, nullptr) << "with no running copy this process serves";

  const Child second = runChild([&](int) {
    // A fork carries over only the calling thread, so nothing serves in the child and the request
    // has to reach the parent through the socket.
    auto r = AcquireWithReply(dir, nullptr, nullptr);
    // Code 0 stands for a null instance in a successful result, meaning that a running copy took
    // the request; 1 means the child became the serving copy, 2 an error.
    if (!r) return 2;
    return *r == nullptr ? 0 : 1;
  });
  EXPECT_EQ(second.code, 0) << "the second start ends quietly";
  // The second process can have its answer before the command function has run, so the command is
  // awaited. The reply function ran before the answer, so its list needs no wait.
  seen.WaitFor(seen.commands, 1);
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.replies, std::vector<std::string>{"show"});
  EXPECT_EQ(seen.commands, std::vector<std::string>{"show"});
}

TEST(SingleInstance, UpdateHandOverThroughStartUp) {
  const std::string dir = uniqueDataDir();
  StartupReplies replies;
  auto inst = AcquireWithReply(dir, replies.CommandFunction(), replies.ReplyFunction());
  ASSERT_TRUE(inst && *inst);

  // One child sends all the requests in turn, so the answers come back in that order and can be
  // compared as one string.
  auto ask = [&](const std::vector<std::string>& requests) {
    return runChild([&](int out) {
      for (const std::string& r : requests) {
        Answer a = Request(dir, r);
        // A failure is written out as text, so it shows in the comparison instead of being lost
        // with the child.
        writeLine(out, a.status ? a.text : "error: " + a.status.error().Message());
      }
      return 0;
    }).out;
  };

  // While the core is being opened.
  EXPECT_EQ(ask({"show", "update-state", "quit-for-update", "restart"}),
            "ok\n"
            "{\"error\":\"starting\"}\n"
            "{\"error\":\"unsupported or starting\"}\n"
            "{\"error\":\"unsupported or starting\"}\n");

  std::atomic<int> shown{0};
  std::mutex quit_mu;
  std::condition_variable quit_cv;
  bool quit = false;
  // Until the functions are set, the update requests got "starting" errors while "show" already
  // got "ok". The same StartupReplies object goes on answering, so the channel is not taken anew.
  replies.BeginWiring();
  replies.SetInterface([&] { ++shown; }, [] { return true; });
  replies.SetQuit([&] {
    std::lock_guard lock(quit_mu);
    quit = true;
    quit_cv.notify_all();
  });
  replies.EndWiring();

  const std::string out = ask({"update-state", "quit-for-update"});
  const size_t lf = out.find('\n');
  ASSERT_NE(lf, std::string::npos) << out;
  // This string is built in the parent, so the process id in the answer must be that of the
  // serving copy, not of the child that asked.
  EXPECT_EQ(out.substr(0, lf),
            "{\"running\":true,\"visible\":true,\"pid\":" + std::to_string(getpid()) + "}");
  EXPECT_EQ(out.substr(lf + 1), "ok\n");
  // The quit function may have run before this point; the flag, checked under the mutex, keeps
  // such an early notification from being missed.
  std::unique_lock lock(quit_mu);
  EXPECT_TRUE(quit_cv.wait_for(lock, std::chrono::seconds(10), [&] { return quit; }))
      << "quit-for-update runs the quit function after its answer";
}

TEST(SingleInstance, ShowAnsweredOtherwiseFailsTheSecondStart) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto first = AcquireWithReply(dir, nullptr, seen.Reply("busy"));
  ASSERT_TRUE(first && *first);
  // The channel is held through its socket, not per process, so a second call in the same process
  // meets the first instance too.
  auto second = AcquireWithReply(dir, nullptr, nullptr);
  ASSERT_FALSE(second) << "the channel is taken";
  EXPECT_FALSE(second.error().Message().empty());
}

TEST(SingleInstance, EveryRequestOkWithoutReplyFunction) {
  const std::string dir = uniqueDataDir();
  auto inst = AcquireWithReply(dir, nullptr, nullptr);
  ASSERT_TRUE(inst && *inst);
  for (const char* r : {"update-state", "  anything \r"}) {
    Answer a = Request(dir, r);
    EXPECT_TRUE(a.status);
    EXPECT_EQ(a.text, "ok");
  }
}

TEST(SingleInstance, DirectoriesServeApartAndReleaseFreesTheChannel) {
  const std::string dir = uniqueDataDir();
  auto a = AcquireWithReply(dir, nullptr, nullptr);
  auto b = AcquireWithReply(dir + "/", nullptr, nullptr);
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(b && *b) << "another spelling of the folder is another copy";

  (*a)->Release();
  (*a)->Release();
  // The instance was released twice above, so a repeated Release has to do nothing.
  Answer gone = Request(dir, "show");
  EXPECT_FALSE(gone.status) << "nothing serves after Release";
  auto again = AcquireWithReply(dir, nullptr, nullptr);
  // The released object still exists here, so the channel was freed by Release and not by
  // destruction.
  ASSERT_TRUE(again && *again) << "the channel can be taken again";
}

TEST(SingleInstance, StaleSocketOfADeadCopyIsReplaced) {
  const std::string dir = uniqueDataDir();
  auto path = SocketPath(dir);
  ASSERT_TRUE(path);
  // A socket file that nobody serves, as a crashed copy leaves it.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path->copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Closing the socket does not remove the file that bind made; connections to it are now refused.
  close(fd);

  auto inst = AcquireWithReply(dir, nullptr, nullptr);
  ASSERT_TRUE(inst && *inst) << (inst ? "" : inst.error().Message());
  EXPECT_TRUE(Request(dir, "show").status);
}

TEST(SingleInstance, RequestCutBeforeItsLineFeed) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto inst = AcquireWithReply(dir, seen.Command(), seen.Reply());
  ASSERT_TRUE(inst && *inst);
  auto path = SocketPath(dir);
  ASSERT_TRUE(path);

  const int fd = connectRaw(*path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, " show", 5), 5);
  close(fd);  // no line feed, and nobody left to read the answer
  seen.WaitFor(seen.replies, 1);

  // A later request is served as usual; the cut one never reached its command.
  EXPECT_TRUE(Request(dir, "update-state").status);
  seen.WaitFor(seen.commands, 1);
  std::lock_guard lock(seen.mu);
  // The end of the stream ends the cut line: " show" is trimmed to "show" and reaches the reply
  // function, but only the later request has a command.
  EXPECT_EQ(seen.replies, (std::vector<std::string>{"show", "update-state"}));
  EXPECT_EQ(seen.commands, std::vector<std::string>{"update-state"});
}

TEST(SingleInstance, AnswerCutBeforeItsLineFeed) {
  const std::string dir = uniqueDataDir();
  auto path = SocketPath(dir);
  ASSERT_TRUE(path);
  // A peer that answers without a line feed and hangs up.
  const int ln = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path->copy(addr.sun_path, sizeof addr.sun_path - 1);
  // Bind fails when the path already exists, so anything left there goes first.
  unlink(path->c_str());
  ASSERT_EQ(bind(ln, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the thread and the request, so a connection made before accept runs
  // waits in the queue instead of being refused.
  ASSERT_EQ(listen(ln, 1), 0);
  std::thread peer([ln] {
    const int c = accept(ln, nullptr, nullptr);
    char buf[64];
    (void)!read(c, buf, sizeof buf);
    (void)!write(c, " partial ", 9);
    close(c);
  });
  Answer a = Request(dir, "update-state");
  // The thread still uses the listening socket in accept, so it is joined before the socket is
  // closed.
  peer.join();
  close(ln);
  unlink(path->c_str());
  // The bytes read so far are kept and trimmed, " partial " giving "partial", while the status
  // reports the failure; a caller has to look at both.
  EXPECT_EQ(a.text, "partial");
  EXPECT_FALSE(a.status) << "the end of the stream comes with the text";
}

TEST(SingleInstance, LongestRequestLine) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto inst = AcquireWithReply(dir, seen.Command(), seen.Reply());
  ASSERT_TRUE(inst && *inst);

  // The limit applies to the request text as passed in: exactly kMaxRequestLine characters are
  // served, one more is refused.
  Answer at_limit = Request(dir, std::string(kMaxRequestLine, 'a'));
  EXPECT_TRUE(at_limit.status);
  EXPECT_EQ(at_limit.text, "ok");

  Answer over = Request(dir, std::string(kMaxRequestLine + 1, 'a'));
  EXPECT_FALSE(over.status) << "refused without an answer";
  EXPECT_EQ(over.text, "");
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.replies.size(), 1u) << "the over-long line never reached the reply function";
}

// Waits up to 10 s for done(); false when it never held.
bool waitUntil(const std::function<bool()>& done) {
  // The steady clock keeps changes of the system time from moving the deadline. The condition runs
  // on the calling thread about every 5 ms, so it may update the caller's variables.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The highest descriptor number in use.
int highestFd() {
  int top = 2;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The descriptor that the listing itself uses appears here too, so the result can be a little
    // high.
    top = std::max(top, std::atoi(e.path().filename().c_str()));
  }
  return top;
}

// Lowers the soft descriptor limit for its scope.
class LowFdLimit {
 public:
  explicit LowFdLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &old_);
    // Only the soft limit changes. The hard one stays, so the destructor can raise the soft limit
    // again without privileges.
    rlimit low = old_;
    low.rlim_cur = soft;
    // A fatal assertion cannot be used in a constructor, so the outcome is kept for the test to
    // check through ok().
    ok_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~LowFdLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

constexpr const char* kFreshProcessEnv = "NOLT_SINGLE_FRESH_PROCESS";

// Runs in a process of its own (below): no other thread may be starting or
// ending while descriptors run out, as the sanitizers' own checks need some.
TEST(SingleInstanceFreshProcess, KeepsServingAfterRunningOutOfDescriptors) {
  // Only the presence of the variable counts, not its value.
  if (std::getenv(kFreshProcessEnv) == nullptr) GTEST_SKIP() << "runs inside SingleInstance.KeepsServing only";
  const std::string dir = uniqueDataDir();
  Seen seen;
  // The short timeout soon drops the silent connection made below, so it cannot hold up the last
  // request for long.
  auto inst =
      AcquireWithReply(dir, seen.Command(), seen.Reply(), ServeLimits{.timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(inst && *inst);
  auto path = SocketPath(dir);
  ASSERT_TRUE(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path->copy(addr.sun_path, sizeof addr.sun_path - 1);

  // Served once and its worker idle again: the accept task runs, and no thread
  // starts or ends while descriptors run out.
  ASSERT_TRUE(Request(dir, "show").status);
  seen.WaitFor(seen.commands, 1);
  BlockUntilGoIdle(1);

  int waiting = -1;
  {
    // The limit bounds descriptor numbers, not their count: with 20 as the highest, it becomes 52
    // and the numbers up to 51 can still be opened. Open descriptors stay valid and a few dozen
    // fillers use up the rest.
    LowFdLimit limit(highestFd() + 32);
    ASSERT_TRUE(limit.ok());
    // Every descriptor taken but one, which a connection then takes: the
    // running copy's accept finds none left.
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    // EMFILE is the limit of this process; any other error would mean that the loop stopped for a
    // different reason.
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(fillers.empty());
    close(fillers.back());
    fillers.pop_back();
    waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(waiting, 0);
    // A Unix stream connection succeeds once it is queued at the listener, before accept, so this
    // works although the serving side has no descriptor left for it.
    ASSERT_EQ(connect(waiting, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // The outcome is checked only after the fillers are closed, so a failure is not reported while
    // the process is out of descriptors.
    const bool failed = waitUntil([&] { return (*inst)->stats().accept_errors > 0; });
    for (int fd : fillers) close(fd);
    ASSERT_TRUE(failed) << "the accept never met the descriptor limit";
  }
  // Descriptors free again: the waiting connection times out, a real one is served.
  Answer a = Request(dir, "show");
  EXPECT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(a.text, "ok");
  // One command came from the request before the limit and one from this request; the waiting
  // connection sent nothing.
  seen.WaitFor(seen.commands, 2);
  close(waiting);
}

TEST(SingleInstance, KeepsServingAfterRunningOutOfDescriptors) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Without this variable the child would skip its test and still exit with 0, which would look
  // like a pass here.
  env.push_back(std::string(kFreshProcessEnv) + "=1");
  std::vector<char*> envp;
  // Pointers are taken only once env is complete, since a later push_back could move the strings
  // and leave them dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string filter = "--gtest_filter=SingleInstanceFreshProcess.KeepsServingAfterRunningOutOfDescriptors";
  const char* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
  pid_t pid = -1;
  // Spawning starts the program afresh, so unlike a plain fork it brings along none of this
  // process's memory or locks.
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's test failed";
}

TEST(SingleInstance, BoundsConnectionsServedAndTimesOutIdleOnes) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  constexpr size_t kMax = 2;
  auto inst = AcquireWithReply(dir, seen.Command(), seen.Reply(),
                               ServeLimits{.timeout = std::chrono::milliseconds(200), .max_serving = kMax});
  ASSERT_TRUE(inst && *inst);
  auto path = SocketPath(dir);
  ASSERT_TRUE(path);

  // Half-open connections: connected, never a byte sent.
  std::vector<int> idle;
  // Ten silent connections against a bound of two are worked off in pairs of 200 ms each, so the
  // request behind them waits for about five rounds, or one second.
  for (int i = 0; i < 10; ++i) {
    const int fd = connectRaw(*path);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  size_t most = 0;
  // The count is sampled, so the highest value seen is kept and compared with the bound at the
  // end.
  ASSERT_TRUE(waitUntil([&] {
    most = std::max(most, (*inst)->stats().serving);
    return most >= kMax;
  }));
  // A real request behind them is served once the idle ones time out.
  Answer a = Request(dir, "show");
  most = std::max(most, (*inst)->stats().serving);
  EXPECT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(a.text, "ok");
  EXPECT_EQ(most, kMax) << "never more than the bound at once";
  // Every idle connection was closed by the running copy, unanswered.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // A closed peer makes the descriptor readable, and the time limit here keeps the read below
    // from blocking for ever if it was not closed.
    ASSERT_EQ(poll(&p, 1, 10'000), 1);
    char c;
    // Zero is the end of the stream: the connection was closed without a byte of answer.
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
  }
  // A peer can see its connection closed a moment before the count drops, so zero is awaited
  // rather than read once.
  EXPECT_TRUE(waitUntil([&] { return (*inst)->stats().serving == 0; }));
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.replies, std::vector<std::string>{"show"});
}

TEST(SingleInstance, OtherUserCannotReachTheChannel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto inst = AcquireWithReply(dir, seen.Command(), seen.Reply());
  ASSERT_TRUE(inst && *inst);
  auto path = SocketPath(dir);
  ASSERT_TRUE(path);
  const Child other = runChild([&](int) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // This happens in the child, so the parent stays root, and code 2 keeps a failed switch apart
    // from a refused connection.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    const int fd = connectRaw(*path);
    return fd < 0 ? 0 : 1;
  });
  EXPECT_EQ(other.code, 0) << "the owner-only folder keeps other users out";
  std::lock_guard lock(seen.mu);
  EXPECT_TRUE(seen.replies.empty());
}

}  // namespace
}  // namespace nolt::single
