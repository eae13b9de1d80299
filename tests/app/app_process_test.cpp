// The nolt binary as a child process: command line, version, fatal start-up
// errors, the single-instance hand-over and the update hand-over.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_update.h"
#include "base/context.h"
#include "core/core.h"
#include "core/core_log.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "platform/single_instance.h"

extern char** environ;

namespace nolt::app {
namespace {

namespace fs = std::filesystem;

// Upper bound for a child to reach a state; never the measure of a test.
constexpr auto kPatience = std::chrono::seconds(60);

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until cond holds; false after kPatience.
bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// A temporary home for the program: data, configuration and runtime folders.
class AppProcess : public ::testing::Test {
 protected:
  struct Child {
    pid_t pid = -1;
    fs::path out, err;
  };
  struct Done {
    int code = -1;
    std::string out, err;
  };

  void SetUp() override {
    char tmpl[] = "/tmp/nolt-app-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    data_ = root_ / "data" / "Nolt";
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    env_["NOLT_DESKTOP_STATE"] = data_.string();
    env_["XDG_CONFIG_HOME"] = (root_ / "config").string();
    env_["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    env_["HOME"] = root_.string();
    // The program's socket is found through the same runtime folder.
    setenv("XDG_RUNTIME_DIR", env_["XDG_RUNTIME_DIR"].c_str(), 1);
    // The vault's key lives in the data directory, for this process too: a
    // session bus that cannot be reached. Left unset, the bus library would
    // autolaunch one through X, forking the threaded program; under the
    // sanitizer such a child can stay stuck, spinning, after the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  }

  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts nolt with args under the test's environment (a session bus that cannot be reached).
  Child start(const std::vector<std::string>& args) {
    Child c;
    const int n = spawned_++;
    c.out = root_ / ("out" + std::to_string(n));
    c.err = root_ / ("err" + std::to_string(n));
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv = *e;
      const size_t eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    for (const auto& [k, v] : env_) env[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{NOLT_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&c.pid, NOLT_BINARY, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    running_.push_back(c.pid);
    return c;
  }

  Done wait(const Child& c) {
    Done d;
    int status = 0;
    if (waitpid(c.pid, &status, 0) == c.pid) {
      std::erase(running_, c.pid);
      d.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    d.out = readFile(c.out);
    d.err = readFile(c.err);
    return d;
  }

  Done run(const std::vector<std::string>& args) { return wait(start(args)); }

  // The running instance's state once it has finished starting.
  std::optional<UpdateState> readyState() {
    std::optional<UpdateState> state;
    eventually([&] {
      const single::Answer a = single::Request(data_.string(), "update-state");
      if (a.status) state = DecodeUpdateState(a.text);
      return state && state->running;
    });
    return state;
  }

  std::string log() { return readFile(data_ / std::string(core::kLogFileName)); }

  static bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }
  // A refused start shows a message box where a display exists; these
  // children have none, so they end at once.
  void withoutDisplay() {
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
  }

  fs::path root_, data_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> running_;
  int spawned_ = 0;
};

std::string versionLine() {
  return "Nolt Desktop 0.1.74 " + std::string(core::PlatformOS()) + "/" + std::string(core::PlatformArch()) + "\n";
}

TEST_F(AppProcess, VersionInEverySpellingPrintsOneLineAndTouchesNothing) {
  for (const char* arg : {"--version", "-version", "-version=true", "--version=1"}) {
    SCOPED_TRACE(arg);
    const Done d = run({arg});
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.out, versionLine());
    EXPECT_FALSE(fs::exists(data_));
  }
}

TEST_F(AppProcess, CommandLineErrorsExitTwoWithUsageAndHelpExitsZero) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-version=maybe"}, 2, "invalid boolean value \"maybe\" for -version"},
      {{"---version"}, 2, "bad flag syntax: ---version"},
      {{"-h"}, 0, "Usage of nolt:"},
      {{"--help"}, 0, "Usage of nolt:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Done d = run(c.args);
    EXPECT_EQ(d.code, c.code);
    EXPECT_NE(d.err.find(c.says), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("  -prepare-update\n    \treport running/window state and stop an existing instance for update"),
              std::string::npos);
    EXPECT_TRUE(d.out.empty());
    EXPECT_FALSE(fs::exists(data_));
  }
  // "-version=false" is a switch turned off: the flag parses and start-up runs on.
  const Done off = run({"-version=false", "--prepare-update"});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.out, "");
}

TEST_F(AppProcess, UnusableDataDirectoryIsFatal) {
  fs::create_directories(data_.parent_path());
  std::ofstream(data_.parent_path() / "file") << "x";
  env_["NOLT_DESKTOP_STATE"] = (data_.parent_path() / "file" / "Nolt").string();
  withoutDisplay();
  const Done d = run({});
  EXPECT_EQ(d.code, 1);
  const size_t at = d.err.find("Nolt: каталог данных: ");
  ASSERT_NE(at, std::string::npos) << d.err;
  EXPECT_EQ(d.err.find('\n', at), d.err.size() - 1) << "one line, the last";
}

// A damaged state file or vault stops the start with its message, logged,
// and both files stay as they were.
TEST_F(AppProcess, DamagedStateFileOrVaultIsFatalAndLogged) {
  struct Case {
    const char* state;
    const char* vault;  // nullptr: no vault
    const char* error;  // the message's start
  };
  const Case cases[] = {
      {"{not json", nullptr, "файл состояния повреждён: "},
      {"null", nullptr, "файл состояния повреждён: ожидается объект"},
      {R"({"version":1,"settings":{}})", nullptr, "файл состояния повреждён: нет поля \"servers\""},
      {R"({"servers":[{"id":"srv1"}]})", "", "хранилище секретов повреждено: файл пуст"},
  };
  for (const Case& c : cases) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    std::ofstream(data_ / "state.json") << c.state;
    if (c.vault != nullptr) std::ofstream(data_ / "secrets.bin") << c.vault;
    withoutDisplay();
    const Done d = run({"--minimized"});
    EXPECT_EQ(d.code, 1) << c.state;
    const size_t at = d.err.find("Nolt: ");
    ASSERT_NE(at, std::string::npos) << d.err;
    const std::string message = d.err.substr(at + 6);
    EXPECT_TRUE(message.starts_with(c.error)) << message;
    EXPECT_NE(log().find(message), std::string::npos) << log();
    EXPECT_EQ(readFile(data_ / "state.json"), c.state);
    if (c.vault != nullptr) {
      EXPECT_EQ(readFile(data_ / "secrets.bin"), c.vault);
    }
  }
}

TEST_F(AppProcess, FolderInPlaceOfTheStateFileIsFatalInRussian) {
  fs::create_directories(data_ / "state.json");
  withoutDisplay();
  const Done d = run({"--minimized"});
  EXPECT_EQ(d.code, 1);
  EXPECT_NE(d.err.find("Nolt: на месте файла состояния " + (data_ / "state.json").string() + " находится папка"),
            std::string::npos)
      << d.err;
  EXPECT_EQ(d.err.find("directory"), std::string::npos) << d.err;
}

TEST_F(AppProcess, PrepareUpdateWithoutInstanceFailsAndCreatesNothing) {
  const Done d = run({"--prepare-update"});
  EXPECT_EQ(d.code, 1);
  // Without a log file the message is logged to standard error first.
  EXPECT_NE(d.err.find("\nNolt: состояние обновления: "), std::string::npos) << d.err;
  EXPECT_TRUE(d.out.empty());
  EXPECT_FALSE(fs::exists(data_));
}

// A first start with its pipe answers, a second start that hands over "show",
// and the update hand-over that ends the first with code 0.
TEST_F(AppProcess, SecondStartShowsFirstAndPrepareUpdateStopsIt) {
  const Child first = start({"--minimized"});
  auto state = readyState();
  ASSERT_TRUE(state.has_value()) << readFile(first.err);
  EXPECT_TRUE(state->running);
  EXPECT_FALSE(state->visible) << "started minimised";
  EXPECT_EQ(state->pid, first.pid);
  EXPECT_NE(log().find("запуск в трее"), std::string::npos);
  // Start at login is on by default: the missing entry was written.
  EXPECT_TRUE(fs::exists(root_ / "config" / "autostart" / "Nolt.desktop"));

  // Unknown requests and the answer protocol.
  const single::Answer other = single::Request(data_.string(), "bogus");
  ASSERT_TRUE(other.status);
  EXPECT_EQ(other.text, R"({"error":"unsupported or starting"})");

  const Done second = run({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(countOf(log(), "Nolt Desktop 0.1.74 start ("), 2) << log();
  if (haveDisplay()) {
    // The first instance's window comes forward.
    EXPECT_TRUE(eventually([&] {
      const single::Answer a = single::Request(data_.string(), "update-state");
      auto s = DecodeUpdateState(a.text);
      return s && s->visible;
    }));
  }

  const Done update = run({"--prepare-update"});
  EXPECT_EQ(update.code, 0) << update.err;
  auto printed = DecodeUpdateState(update.out);
  ASSERT_TRUE(printed.has_value()) << update.out;
  EXPECT_EQ(update.out, EncodeUpdateState(*printed) + "\n");
  EXPECT_EQ(update.out.rfind(R"({"running":true,"visible":)", 0), 0u);
  EXPECT_EQ(printed->pid, first.pid);
  if (haveDisplay()) {
    EXPECT_TRUE(printed->visible);
  }

  const Done firstDone = wait(first);
  EXPECT_EQ(firstDone.code, 0) << firstDone.err;
  EXPECT_EQ(countOf(log(), "выход по команде пользователя"), 1);
  EXPECT_TRUE(fs::exists(data_ / "state.json"));
  // The pipe is closed: nobody answers any more.
  EXPECT_FALSE(single::Request(data_.string(), "update-state").status);
}

TEST_F(AppProcess, WindowOpensOnAPlainStart) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  const Child first = start({});
  auto state = readyState();
  ASSERT_TRUE(state.has_value()) << readFile(first.err);
  EXPECT_TRUE(eventually([&] {
    auto s = DecodeUpdateState(single::Request(data_.string(), "update-state").text);
    return s && s->visible;
  }));
  const single::Answer quit = single::Request(data_.string(), "quit-for-update");
  EXPECT_EQ(quit.text, "ok");
  EXPECT_EQ(wait(first).code, 0);
}

// Pairs a server of the started peer into the program's data directory, as
// a user's earlier run did; the handshakes the agent has seen so far (the
// pairing core may or may not have shaken hands before it stopped).
size_t pairInto(const fs::path& data, std::map<std::string, std::string>& env, testpeer::TestPeer& peer) {
  const testpeer::PeerServer server = peer.AddServer();
  testpeer::TrustRelayInThisProcess(peer.relay());
  env["SSL_CERT_FILE"] = peer.relay().CAFile();
  auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = data.string()});
  EXPECT_TRUE(opened) << opened.error().Message();
  if (!opened) return 0;
  auto paired = (*opened)->Pair(Context::Background(), peer.InvitationLink(server), "Стенд", nullptr);
  EXPECT_TRUE(paired) << paired.error().Message();
  (*opened)->Shutdown();
  size_t handshakes = 0;
  for (const rpc::Message& m : peer.agent().Received()) handshakes += m.Method == "initialize" ? 1 : 0;
  return handshakes;
}

// A server paired before the start comes online in the started program: the
// agent sees its handshake with the program's version, and the log tells it.
TEST_F(AppProcess, PairedServerComesOnlineAtStart) {
  testpeer::TestPeer peer;
  ASSERT_TRUE(peer.Start());
  const size_t handshakes = pairInto(data_, env_, peer);
  ASSERT_FALSE(HasFailure());
  const size_t sessions = peer.agent().Sessions();

  const Child app = start({"--minimized"});
  ASSERT_TRUE(readyState().has_value()) << readFile(app.err);
  const auto patience = Context::WithTimeout(Context::Background(), kPatience).first;
  auto init = peer.agent().WaitMessage(patience, "initialize", handshakes + 1);
  ASSERT_TRUE(init) << log();
  auto params = init->Params.Parse();
  ASSERT_TRUE(params);
  EXPECT_EQ((*params)["clientInfo"]["version"], "0.1.74");
  EXPECT_GT(peer.agent().Sessions(), sessions);
  EXPECT_TRUE(eventually([&] { return log().find("Стенд: подключено") != std::string::npos; })) << log();

  EXPECT_EQ(single::Request(data_.string(), "quit-for-update").text, "ok");
  EXPECT_EQ(wait(app).code, 0);
  peer.Stop();
}

// Quitting while the connection's first list is still being read ends the
// program through its own shutdown, not through the quit's deadline.
TEST_F(AppProcess, QuitWhileTheFirstListIsReadEndsAtOnce) {
  testpeer::TestPeer peer;
  ASSERT_TRUE(peer.Start());
  const size_t handshakes = pairInto(data_, env_, peer);
  ASSERT_FALSE(HasFailure());
  // The list is held until the test's end.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  peer.agent().Handle("thread/list", [released](const rpc::Message&) {
    released.wait_for(kPatience);
    return testpeer::AgentReply::Result({{"data", Json::array()}, {"nextCursor", nullptr}});
  });
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { (*this)(); }
  } release_list{release};

  const Child app = start({"--minimized"});
  const auto patience = Context::WithTimeout(Context::Background(), kPatience).first;
  ASSERT_TRUE(peer.agent().WaitMessage(patience, "initialize", handshakes + 1)) << log();
  ASSERT_TRUE(peer.agent().WaitMessage(patience, "thread/list")) << log();
  ASSERT_TRUE(readyState().has_value()) << readFile(app.err);
  EXPECT_EQ(single::Request(data_.string(), "quit-for-update").text, "ok");
  const Done done = wait(app);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(countOf(log(), "выход по команде пользователя"), 1);
  EXPECT_EQ(countOf(log(), "выход: завершение не уложилось"), 0) << log();
  release_list();
  peer.Stop();
}

TEST(UpdateStateRecord, DecodesOnlyTheRecord) {
  struct Case {
    const char* text;
    bool ok;
    UpdateState want;
  } cases[] = {
      {R"({"running":true,"visible":false,"pid":42})", true, {true, false, 42}},
      {R"({"Running":true,"PID":7})", true, {true, false, 7}},
      {R"({"error":"starting"})", true, {false, false, 0}},
      {R"({"running":"yes"})", false, {}},
      {R"({"pid":1.5})", false, {}},
      {"ok", false, {}},
      {"[1]", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeUpdateState(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->running, c.want.running);
    EXPECT_EQ(got->visible, c.want.visible);
    EXPECT_EQ(got->pid, c.want.pid);
  }
  EXPECT_EQ(EncodeUpdateState({true, true, 12}), R"({"running":true,"visible":true,"pid":12})");
}

}  // namespace
}  // namespace nolt::app
