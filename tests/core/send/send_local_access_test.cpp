// Local access against a scripted agent: the switch and its registration,
// refusals while it is off, at most four local calls at once, cancellation by
// the agent's notification ending the command's process group (tree on Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "core/core_live_fixture.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/os_name.h"
#include "platform/process_info.h"

namespace nolt::core {
namespace {

using testing::AgentAnswer;
using testing::kServer;
using testing::Eventually;

constexpr std::string_view kBusy = "На ПК уже выполняются операции или ID запроса повторён";
constexpr std::string_view kOff = "Доступ к этому ПК отключён в настройках сервера";
constexpr std::string_view kUpdateAgent = "Доступ к этому ПК: обновите агент. ";

// The command the desktop runs for these tests, beside this program.
std::string Command() {
  auto self = platform::ProgramPath();
  EXPECT_TRUE(self) << self.error().Message();
  return platform::JoinPath(platform::FolderOf(self ? *self : std::string()), platform::ExecutableName("nolt-send-child"));
}
Json CommandArgs(std::vector<std::string> args) {
  Json argv = Json::array({Command()});
  for (std::string& a : args) argv.push_back(std::move(a));
  return Json{{"argv", std::move(argv)}};
}

class LocalAccessTest : public testing::LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    agent_.Result("nolt/local/register", Json::object());
  }
  void TearDown() override {
    // Ends every call still running, so the core's tasks can finish.
    core_->SetLocalAccess(kServer, false);
    LiveTest::TearDown();
  }
  // The n-th answer of the desktop to requests with this raw id, once it came.
  std::optional<Json> AnswerTo(const std::string& raw_id, size_t n) {
    for (const Json& a : agent_.Answers()) {
      if (WriteJson(a["id"]) == raw_id && n-- == 0) return a;
    }
    return std::nullopt;
  }
  Json WaitAnswer(const std::string& raw_id, size_t n = 0) {
    std::optional<Json> a;
    EXPECT_TRUE(Eventually([&] { return (a = AnswerTo(raw_id, n)).has_value(); })) << raw_id;
    return a.value_or(Json());
  }
  static Json ResultOf(const Json& answer) {
    const Json* r = ObjAt(answer, "result");
    return r != nullptr ? *r : Json::object();
  }
  static std::string ErrorText(const Json& answer) {
    const Json* e = ObjAt(answer, "error");
    return e != nullptr ? StrAt(*e, "message") : std::string();
  }
  size_t Running() {
    std::shared_lock lock(core_->Mu);
    return core_->hosts.at(kServer)->localCalls.size();
  }
  void Cancel(const std::string& id) { ASSERT_TRUE(Event("nolt/local/cancel", Json{{"id", id}})); }
};

TEST_F(LocalAccessTest, RequestsRefusedWhileSwitchIsOff) {
  ASSERT_TRUE(AgentRequest(R"("r1")", "nolt/local/info", Json::object()));
  Json a = WaitAnswer(R"("r1")");
  EXPECT_EQ(NumAt(*ObjAt(a, "error"), "code"), -32601);
  EXPECT_EQ(ErrorText(a), kOff);
  // Switched on and off again: refused once more, and the agent was told both times.
  core_->SetLocalAccess(kServer, true);
  core_->SetLocalAccess(kServer, false);
  ASSERT_TRUE(AgentRequest(R"("r2")", "nolt/local/exec", CommandArgs({"hang"})));
  EXPECT_EQ(ErrorText(WaitAnswer(R"("r2")")), kOff);
  auto registers = agent_.Calls("nolt/local/register");
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_TRUE(BoolAt(registers[0], "enabled"));
  ASSERT_NE(ObjAt(registers[0], "info"), nullptr);
  EXPECT_EQ(StrAt(*ObjAt(registers[0], "info"), "os"), platform::OSName());
  EXPECT_EQ(registers[1], Json::parse(R"({"enabled":false})"));
}

TEST_F(LocalAccessTest, FifthConcurrentCallIsRefusedUntilOneEnds) {
  core_->SetLocalAccess(kServer, true);
  // Each command marks that it runs: a call cancelled before it starts is
  // answered with an error, not a result.
  std::filesystem::create_directories(base_);
  for (int i = 1; i <= 4; ++i) {
    const std::string mark = base_ + "/started-" + std::to_string(i);
    ASSERT_TRUE(AgentRequest("\"a" + std::to_string(i) + "\"", "nolt/local/exec", CommandArgs({"mark", mark})));
  }
  ASSERT_EQ(Running(), 4u);
  ASSERT_TRUE(Eventually([&] {
    for (int i = 1; i <= 4; ++i) {
      if (!std::filesystem::exists(base_ + "/started-" + std::to_string(i))) return false;
    }
    return true;
  }));
  // A fifth call, a repeated id and an id that is not a text are all refused.
  ASSERT_TRUE(AgentRequest(R"("a5")", "nolt/local/info", Json::object()));
  ASSERT_TRUE(AgentRequest(R"("a1")", "nolt/local/info", Json::object()));
  ASSERT_TRUE(AgentRequest("7", "nolt/local/info", Json::object()));
  EXPECT_EQ(ErrorText(WaitAnswer(R"("a5")")), kBusy);
  EXPECT_EQ(ErrorText(WaitAnswer("7")), kBusy);
  EXPECT_EQ(ErrorText(WaitAnswer(R"("a1")")), kBusy);
  ASSERT_TRUE(Eventually([&] { return agent_.Answers().size() == 3; }));
  EXPECT_EQ(Running(), 4u);  // the running a1 is unaffected

  Cancel("a2");
  Json stopped = WaitAnswer(R"("a2")");
  EXPECT_TRUE(BoolAt(ResultOf(stopped), "cancelled"));
  ASSERT_TRUE(Eventually([&] { return Running() == 3; }));
  ASSERT_TRUE(AgentRequest(R"("a6")", "nolt/local/info", Json::object()));
  Json info = WaitAnswer(R"("a6")");
  EXPECT_EQ(StrAt(ResultOf(info), "os"), platform::OSName());

  // Switching off ends the rest; each still gets its result.
  core_->SetLocalAccess(kServer, false);
  // a1 was answered once already, for its refused repeat.
  for (auto [id, n] : {std::pair{R"("a1")", 1}, {R"("a3")", 0}, {R"("a4")", 0}}) {
    const Json a = WaitAnswer(id, n);
    EXPECT_TRUE(BoolAt(ResultOf(a), "cancelled")) << id << " " << WriteJson(a);
  }
  ASSERT_TRUE(Eventually([&] { return Running() == 0; }));
}

TEST_F(LocalAccessTest, CancelNotificationEndsTheProcessGroup) {
  core_->SetLocalAccess(kServer, true);
  const std::string pid_file = base_ + "/child.pid";
  std::filesystem::create_directories(base_);
  // The command starts a grandchild in its own process group (tree) and waits for it.
  ASSERT_TRUE(AgentRequest(R"("g1")", "nolt/local/exec", CommandArgs({"tree", pid_file})));
  int grandchild = 0;
  ASSERT_TRUE(Eventually([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(in >> grandchild) && grandchild > 0;
  }));
  ASSERT_TRUE(platform::ProcessRunning(grandchild));
  Cancel("nope");  // not running: nothing happens
  Cancel("g1");
  Json a = WaitAnswer(R"("g1")");
  EXPECT_TRUE(BoolAt(ResultOf(a), "cancelled")) << WriteJson(a);
  EXPECT_TRUE(Eventually([&] { return !platform::ProcessRunning(grandchild); }));
}

TEST_F(LocalAccessTest, FailedRegistrationShowsWhileAccessIsOn) {
  struct Case {
    const char* name;
    AgentAnswer answer;
    bool on;
    std::string want_prefix;  // empty: no error shown
  };
  const Case cases[] = {
      {"unknown method", AgentAnswer::Err(-32601, "method not found"), true, std::string(kUpdateAgent)},
      {"not an object", AgentAnswer::Ok(Json(true)), true, std::string(kUpdateAgent)},
      {"off", AgentAnswer::Err(-32601, "method not found"), false, ""},
      {"accepted", AgentAnswer::Ok(Json::object()), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.Handle("nolt/local/register", [answer = c.answer](const Json&) { return answer; });
    core_->SetLocalAccess(kServer, c.on);
    const std::string shown = HostOf().LocalError;
    if (c.want_prefix.empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_TRUE(shown.starts_with(c.want_prefix) && shown.size() > c.want_prefix.size()) << shown;
    }
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Servers[0].LocalAccess, c.on);
  }
}

}  // namespace
}  // namespace nolt::core
