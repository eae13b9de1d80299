// The nolt binary killed between the persisted send intent and the reply of
// its turn: after the restart the draft settles as sent, and the agent has
// seen exactly one turn. The send is made in the real window (xdotool):
// the dialogue's row, then the send button.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_update.h"
#include "base/context.h"
#include "base/json/json.h"
#include "core/core.h"
#include "core/core_log.h"
#include "peer/peer_demo_drafts.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "platform/single_instance.h"
#include "support/eventually.h"

extern char** environ;

namespace nolt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testpeer::AgentReply;

constexpr const char* kThread = "t-crash";
constexpr const char* kText = "сообщение перед сбоем";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

using nolt::testing::Eventually;

class AppDraftCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::string(std::getenv("DISPLAY")).empty()) {
      GTEST_SKIP() << "no X display";
    }
    if (sh("command -v xdotool").empty()) GTEST_SKIP() << "no xdotool";
    char tmpl[] = "/tmp/nolt-crash-test-XXXXXX";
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
    setenv("XDG_RUNTIME_DIR", env_["XDG_RUNTIME_DIR"].c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    testpeer::ClearProxyVariables();
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  pid_t start(const std::vector<std::string>& args) {
    const int n = spawned_++;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv = *e;
      const size_t eq = kv.find('=');
      if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    // No session bus: one left unset would be autolaunched through X, a fork
    // in a threaded process that can hang the window system's start.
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
    const std::string out = (root_ / ("out" + std::to_string(n))).string();
    const std::string err = (root_ / ("err" + std::to_string(n))).string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, NOLT_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    running_.push_back(pid);
    return pid;
  }
  void killHard(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::erase(running_, pid);
  }
  int quit(pid_t pid) {
    EXPECT_EQ(single::Request(data_.string(), "quit-for-update").text, "ok");
    int status = 0;
    waitpid(pid, &status, 0);
    std::erase(running_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The stored draft of the dialogue, null when none.
  Json storedDraft() {
    auto doc = ParseJson(readFile(data_ / "state.json"));
    if (!doc || !doc->is_object()) return Json();
    const Json* drafts = ObjAt(*doc, "drafts");
    if (drafts == nullptr) return Json();
    for (const auto& [k, v] : drafts->items()) {
      if (k.size() > std::strlen(kThread) && k.ends_with(std::string(1, '\0') + kThread)) return v;
    }
    return Json();
  }
  struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Geometry geometry() {
    Geometry g;
    const std::string geo = sh("xdotool getwindowgeometry --shell " + window());
    auto field = [&](const char* name) {
      const size_t at = geo.find(std::string(name) + "=");
      return at == std::string::npos ? 0 : std::atoi(geo.c_str() + at + std::strlen(name) + 1);
    };
    g.x = field("X");
    g.y = field("Y");
    g.w = field("WIDTH");
    g.h = field("HEIGHT");
    return g;
  }
  static size_t count(testpeer::TestAgent& agent, std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : agent.Received()) n += m.Method == method;
    return n;
  }
  // The window of the newest child (by its process id and its title).
  std::string window() {
    return sh("xdotool search --all --pid " + std::to_string(running_.empty() ? 0 : running_.back()) +
              " --name '^Nolt' 2>/dev/null | head -1");
  }
  void shot(const std::string& name) {
    if (const char* prefix = std::getenv("NOLT_SHOTS")) sh("import -window root " + std::string(prefix) + name + ".png");
  }

  fs::path root_, data_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> running_;
  int spawned_ = 0;
};

TEST_F(AppDraftCrash, KilledBetweenIntentAndReplySettlesAfterRestartWithOneTurn) {
  testpeer::TestPeer peer;
  ASSERT_TRUE(peer.Start());
  const testpeer::PeerServer server = peer.AddServer();
  testpeer::TrustRelayInThisProcess(peer.relay());
  env_["SSL_CERT_FILE"] = peer.relay().CAFile();

  // The agent: one dialogue; a turn is recorded with its client id and
  // never answered, so the process dies waiting for the reply.
  testpeer::TestAgent& agent = peer.agent();
  testpeer::InstallDemoDrafts(agent);
  std::mutex mu;
  std::vector<std::string> clients;
  auto thread = [] {
    return Json{{"id", kThread}, {"name", "Проверка сбоя"}, {"cwd", "/srv/app"}, {"preview", ""},
                {"updatedAt", 1700000000}, {"status", {{"type", "idle"}}}, {"turns", Json::array()}};
  };
  agent.Handle("thread/list", [thread](const rpc::Message& m) {
    const Json p = m.Params.Parse().value_or(Json::object());
    if (p.value("archived", false)) return AgentReply::Result(Json{{"data", Json::array()}});
    Json t = thread();
    t.erase("turns");
    return AgentReply::Result(Json{{"data", Json::array({t})}});
  });
  agent.Handle("thread/resume", [thread](const rpc::Message&) { return AgentReply::Result(Json{{"thread", thread()}}); });
  agent.Handle("thread/read", [thread](const rpc::Message&) { return AgentReply::Result(Json{{"thread", thread()}}); });
  agent.Handle("turn/start", [&](const rpc::Message& m) {
    const Json p = m.Params.Parse().value_or(Json::object());
    std::lock_guard lock(mu);
    clients.push_back(StrAt(p, "clientUserMessageId"));
    return AgentReply::NoReply();
  });
  agent.Handle("thread/items/list", [&](const rpc::Message&) {
    std::lock_guard lock(mu);
    Json data = Json::array();
    for (const std::string& id : clients) {
      data.push_back(Json{{"turnId", "turn-1"}, {"item", {{"id", "u-" + id}, {"type", "userMessage"}, {"clientId", id}}}});
    }
    return AgentReply::Result(Json{{"data", data}, {"nextCursor", nullptr}});
  });

  // Paired beforehand, with the message typed into the dialogue's draft.
  std::string key;
  {
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = data_.string()});
    ASSERT_TRUE(opened) << opened.error().Message();
    auto paired = (*opened)->Pair(Context::Background(), peer.InvitationLink(server), "Стенд", nullptr);
    ASSERT_TRUE(paired) << paired.error().Message();
    key = core::ThreadKey(paired->ID, kThread);
    (*opened)->SetDraftText(key, kText);
    (*opened)->Shutdown();
  }
  ASSERT_EQ(StrAt(storedDraft(), "text"), kText);

  // The dialogue is opened in the window and Enter sends the draft.
  const pid_t first = start({});
  // The program says its window is shown, then X has it.
  ASSERT_TRUE(Eventually([&] {
    auto s = DecodeUpdateState(single::Request(data_.string(), "update-state").text);
    return s && s->visible;
  })) << "alive: " << (waitpid(first, nullptr, WNOHANG) == 0) << "\nstate: "
      << single::Request(data_.string(), "update-state").text << "\nerr: " << readFile(root_ / "err0")
      << "\nlog: " << readFile(data_ / std::string(core::kLogFileName));
  ASSERT_TRUE(Eventually([&] { return !window().empty(); }))
      << "alive: " << (waitpid(first, nullptr, WNOHANG) == 0) << "\nerr: " << readFile(root_ / "err0")
      << "\nlog: " << readFile(data_ / std::string(core::kLogFileName));
  ASSERT_TRUE(Eventually([&] { return readFile(data_ / std::string(core::kLogFileName)).find("Стенд: подключено") != std::string::npos; }));
  const Geometry g = geometry();
  ASSERT_GT(g.w, 0);
  // The dialogue's row under its project (the sidebar draws at one pixel per dp).
  // Each attempt moves the pointer first, so the window sees it hover
  // before the press; an attempt is repeated until the turn arrives.
  auto clickAt = [&](int x, int y) {
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 mousemove " +
       std::to_string(x + 1) + " " + std::to_string(y) + " sleep 0.2 click 1");
  };
  sh("xdotool windowfocus --sync " + window());
  bool sent = false;
  for (int attempt = 0; attempt < 8 && !sent; ++attempt) {
    clickAt(g.x + 63, g.y + 285);
    clickAt(g.x + g.w - 46, g.y + g.h - 44);  // the send button
    sent = Eventually([&] { return count(agent, "turn/start") > 0; }, 5s);
  }
  shot("crash-sending");
  ASSERT_TRUE(sent) << "no turn arrived; window " << window() << " at " << g.x << "," << g.y << " " << g.w << "x" << g.h << " all: " << sh("xdotool search --name Nolt");
  // The intent is on disk before the turn is sent; the reply never comes.
  const Json before = storedDraft();
  EXPECT_TRUE(before.value("uncertain", false)) << before.dump();
  EXPECT_EQ(StrAt(before, "text"), kText);
  killHard(first);

  // Started again: the delivery check finds the message, the draft is
  // settled as sent, and no second turn goes out.
  const pid_t second = start({"--minimized"});
  ASSERT_TRUE(Eventually([&] {
    const Json d = storedDraft();
    return !d.is_null() && !d.value("uncertain", false) && StrAt(d, "text").empty();
  })) << storedDraft().dump() << readFile(data_ / std::string(core::kLogFileName));
  EXPECT_EQ(count(agent, "turn/start"), 1u);
  EXPECT_GE(count(agent, "thread/items/list"), 1u) << "the delivery was looked up";
  EXPECT_EQ(quit(second), 0);
  EXPECT_EQ(count(agent, "turn/start"), 1u);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0], StrAt(before, "sentId").empty() ? StrAt(before, "id") : StrAt(before, "sentId"));
  }
  peer.Stop();
}

}  // namespace
}  // namespace nolt::app
