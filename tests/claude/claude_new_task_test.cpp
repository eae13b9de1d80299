// The new-task pane and the switch rules over a detached core: the project
// chips follow the chosen runtime, and the block reasons of a Codex dialogue.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/claude/claude_runtime.h"
#include "core/core.h"
#include "platform/microphone.h"
#include "ui/chat/chat_router.h"
#include "ui/claude/claude_chat.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_test_util.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

class IdleRecorder : public voice::Recorder {
 public:
  void Cancel() override {}
  Result<std::string> Stop() override { return std::string("/tmp/voice.wav"); }
};

class ClaudeNewTask : public testing::AppFixture {
 protected:
  void SetUp() override {
    core::State state;
    core::Server with_runtime, without;
    with_runtime.ID = "s1";
    with_runtime.Name = "Стенд";
    with_runtime.Projects = {"/srv/web"};
    without.ID = "s2";
    without.Name = "Запасной";
    without.Projects = {"/srv/other"};
    state.Servers = {with_runtime, without};
    Make(std::move(state));
    auto rt = std::make_shared<core::ClaudeRuntime>();
    rt->Status = "connected";
    rt->Projects = {"/srv/app", "/srv/infra"};
    std::unique_lock lock(core_->Mu);
    core_->Claude["s1"] = rt;
  }
  std::vector<std::string> Projects(const std::string& server, std::string_view runtime) {
    newTaskState(*app_).runtime = std::string(runtime);
    std::shared_lock lock(core_->Mu);
    return newTaskProjects(*app_, server);
  }
};

TEST_F(ClaudeNewTask, ProjectChipsFollowTheChosenRuntime) {
  using V = std::vector<std::string>;
  struct Case {
    const char* server;
    std::string_view runtime;
    V folders;
  } cases[] = {{"s1", kCodexRuntime, V{"/srv/web"}},
               {"s1", kClaudeRuntimeName, V{"/srv/app", "/srv/infra"}},
               {"s2", kCodexRuntime, V{"/srv/other"}},
               {"s2", kClaudeRuntimeName, V{}}};  // no Claude runtime: nothing to choose
  for (const Case& c : cases) EXPECT_EQ(Projects(c.server, c.runtime), c.folders) << c.server << " " << c.runtime;

  // The pane draws the Claude runtime's folders, and a chip's click sets the path.
  WireConversation(*app_);
  app_->newTaskOpen = true;
  app_->newTaskSrv = "s1";
  NewTaskState& nt = newTaskState(*app_);
  nt.runtime = std::string(kClaudeRuntimeName);
  Frame();
  Frame();
  const std::string prefix = std::string("new:s1") + '\0';
  auto frame = [&](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  EXPECT_FALSE(testing::ClickTag(*app_, &nt.projectBtns[prefix + "/srv/web"], frame));
  ASSERT_TRUE(testing::ClickTag(*app_, &nt.projectBtns[prefix + "/srv/infra"], frame));
  EXPECT_EQ(nt.path.Text(), "/srv/infra");
}

TEST_F(ClaudeNewTask, ACodexDialogueIsNotSwitchedWhileBusyOrRecording) {
  testing::StoreThread(*core_, "s1", "t1", Json{{"name", "Разбор"}, {"status", {{"type", "idle"}}}});
  testing::StoreThread(*core_, "s1", "t2", Json{{"name", "Идёт ответ"}, {"status", {{"type", "active"}}}});
  auto key = [](const char* id) { return core::Thread{.ServerID = "s1", .Data = core::ThreadData(Json{{"id", id}})}.Key(); };
  const std::string idle = key("t1"), active = key("t2");
  constexpr std::string_view kWait = "Дождитесь завершения ответа";
  struct Case {
    const char* name;
    std::string key;
    bool starting, recording;
    std::string_view reason;
  } cases[] = {{"free", idle, false, false, ""},
               {"unknown dialogue", key("t3"), false, false, "Диалог недоступен"},
               {"answer running", active, false, false, kWait},
               {"recording starting", idle, true, false, kWait},
               {"recording", idle, false, true, kWait}};
  for (const Case& c : cases) {
    VoicePress& press = voiceUi(*app_).press;
    press.starting = c.starting;
    press.rec = c.recording ? std::make_shared<IdleRecorder>() : nullptr;
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(runtimeHandoffBlock(*app_, c.key), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace nolt::ui
