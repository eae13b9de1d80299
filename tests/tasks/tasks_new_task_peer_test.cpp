// The new-task pane against the loopback demo agent, in headless frames of a
// real App over a paired core: a task started with text, two files, a pasted
// image and a held-button recording creates the dialogue ("thread/start")
// and sends all of it in its first "turn/start"; a failed first message
// leaves the dialogue open with its text, files, image and model choice; a
// failed creation keeps the pane's input; and a start whose skills could not
// be chosen goes on with the dialogue it created.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_attach.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/macros/macros_ui.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testpeer::AgentReply;

// The pane has no dialogue key until one is created, so its files, pasted images and draft text
// are stored under this key instead.
const std::string kNewKey(core::kNewTaskKey);

// A 1 x 1 PNG.
const std::string kPNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDAT"
                       "x\x9c\x63\0\x01\0\0\x05\0\x01\x0d\x0a\x2d\xb4\0\0\0\0IEND\xae\x42\x60\x82",
                       67);

// Writes the low `bytes` bytes of v, lowest first, as WAV headers need: 16000 (0x3E80) in 4 bytes
// becomes 80 3E 00 00.
void put(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// A second of silence, 16 kHz mono.
std::string silenceWav() {
  // 16000 samples of 2 bytes each make one second.
  const std::string pcm(32000, '\0');
  std::string wav = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes, so the 44-byte header counts as 36: 36 +
  // 32000 = 32036.
  put(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
  wav += "WAVEfmt ";
  // The format fields have a fixed order and width: chunk size 16, PCM, one channel, 16000 samples
  // a second, 32000 bytes a second (16000 x 2), 2 bytes a frame, 16 bits a sample.
  put(wav, 16, 4);
  put(wav, 1, 2);
  put(wav, 1, 2);
  put(wav, 16000, 4);
  put(wav, 32000, 4);
  put(wav, 2, 2);
  put(wav, 16, 2);
  wav += "data";
  put(wav, static_cast<uint32_t>(pcm.size()), 4);
  return wav + pcm;
}

// Replaces the microphone: Stop hands back a path given beforehand, so the file must already exist
// with its sound when the recording ends.
class StoppedRecorder : public voice::Recorder {
 public:
  explicit StoppedRecorder(std::string path) : path_(std::move(path)) {}
  void Cancel() override {}
  Result<std::string> Stop() override { return path_; }

 private:
  std::string path_;
};

class NewTaskPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    ASSERT_TRUE(core_->LoadModels(id_));
    AppOptions options;
    // The app reads time from clock_, so a test decides how long a button was held by calling
    // Advance.
    options.clock = &clock_;
    options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
    WireConversation(*app_);
    WireMacros(*app_);
    app_->newTaskOpen = true;
    app_->newTaskSrv = id_;
    Frame();
    ASSERT_TRUE(Shows("Новая задача"));
    // The attachments are real files in the test's data directory, and files_ keeps their order
    // for the later comparison.
    for (const char* name : {"plan.txt", "notes.md"}) {
      const std::string path = dir_ + "/" + name;
      std::ofstream(path) << "содержимое " << name;
      files_.push_back(path);
    }
  }
  // App tasks are awaited while the core and peer still run. The app was built over *core_, so it
  // is destroyed before the core. The null checks cover a SetUp that stopped at a failed
  // assertion.
  void TearDown() override {
    if (app_) app_->WaitTasks();
    demo_.Stop();
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), {}, {}); }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, FrameFn(), 60s); }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  // Finds s inside a single drawn text; a phrase split over two texts is not found.
  bool ShowsPart(std::string_view s) const {
    for (const std::string& t : testing::Texts(*app_)) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  // Params that do not parse become an empty object, so a test fails on a missing value instead of
  // on the parse.
  Json ParamsOf(const rpc::Message& m) { return ParseJson(m.Params.bytes()).value_or(Json::object()); }
  // Counts what the agent has received since the test began, so a repeated request shows up as 2.
  size_t Calls(std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == method;
    return n;
  }
  void Type(const std::string& text) {
    std::lock_guard lock(app_->mu);
    app_->composer.SetText(text);
  }
  // The pane's input: the text, both files and the image.
  void Fill(const std::string& text) {
    Type(text);
    // Type has released app_->mu by now; the attach helpers are called without the lock held.
    attachPaths(*app_, kNewKey, files_);
    addPasted(*app_, kNewKey, kPNG);
    Frame();
  }
  // Takes app_->mu itself, as do Busy and Selected, so tests call these before locking it.
  std::string Err() {
    std::lock_guard lock(app_->mu);
    return app_->newTaskErr;
  }
  bool Busy() {
    std::lock_guard lock(app_->mu);
    return newTaskState(*app_).busy;
  }
  std::string Selected() {
    std::lock_guard lock(app_->mu);
    return app_->selected;
  }
  // Every text of the "input" items of a "turn/start", joined by lines.
  static std::string InputText(const Json& p) {
    std::string out;
    for (const Json& item : p.value("input", Json::array())) {
      if (StrAt(item, "type") == "text") out += StrAt(item, "text") + "\n";
    }
    return out;
  }
  static size_t Images(const Json& p) {
    size_t n = 0;
    for (const Json& item : p.value("input", Json::array())) n += StrAt(item, "type") == "image";
    return n;
  }

  // Declaration order matters: demo_ is built from peer_.agent(), so peer_ must come first, and
  // clock_ must outlive the app that points to it.
  FakeClock clock_;
  testpeer::TestPeer peer_;
  testpeer::DemoAgent demo_{peer_.agent(), testpeer::DemoOptions{.approval_delay = 1h}};
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string id_;
  std::vector<std::string> files_;
};

TEST_F(NewTaskPeer, TextFilesImageAndRecordingStartOneDialogue) {
  Fill("Собери проект и прогони тесты");
  EXPECT_TRUE(ShowsPart("plan.txt"));
  EXPECT_TRUE(ShowsPart("Изображений: 1 · отправятся с сообщением"));
  // A recording from the held start button.
  const std::string wav = dir_ + "/voice-1.wav";
  // Binary mode keeps the header and samples byte for byte.
  std::ofstream(wav, std::ios::binary) << silenceWav();
  VoiceUi& v = voiceUi(*app_);
  // Reports recording as available, so the test does not depend on the machine's audio devices.
  v.available = [] { return Ok(); };
  // wav is captured by value because the app keeps this function until TearDown, after the test's
  // locals are gone.
  v.startRecorder = [wav](const std::string&) -> Result<std::shared_ptr<voice::Recorder>> {
    return std::shared_ptr<voice::Recorder>(std::make_shared<StoppedRecorder>(wav));
  };
  NewTaskState& nt = newTaskState(*app_);
  Point at;
  bool found = false;
  // The press must hit the button where the last frame laid it out, so its tagged area is looked
  // up and its centre used.
  for (const Area& a : app_->FrameInput().areas()) {
    if (a.tag != &nt.voice.tag) continue;
    at = Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    found = true;
  }
  ASSERT_TRUE(found);
  Frame({testing::Press(at)});
  // Moves the fake clock so that the press counts as a hold without real waiting.
  clock_.Advance(450ms);
  // Releasing before the recorder exists would leave nothing to stop, so frames run until it is
  // set.
  ASSERT_TRUE(FramesUntil([&] { return nt.voice.rec != nullptr; }));
  EXPECT_TRUE(ShowsPart("Запись 0:00"));
  Frame({testing::Release(at)});
  // The stopped recording starts the task on a later frame.
  ASSERT_TRUE(FramesUntil([&] { return Calls("thread/start") == 1; }));
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  const Json p = ParamsOf(*start);
  const std::string text = InputText(p);
  // Files and the recording are named in the text items, while the pasted image is an item of its
  // own; hence three names here but one image below.
  EXPECT_NE(text.find("Собери проект и прогони тесты"), std::string::npos) << text;
  EXPECT_NE(text.find("plan.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("notes.md"), std::string::npos) << text;
  EXPECT_NE(text.find("voice-1.wav"), std::string::npos) << text;
  EXPECT_EQ(Images(p), 1u) << p.dump();
  // The new dialogue is open; the pane's input went with it.
  ASSERT_TRUE(FramesUntil([&] { return !app_->newTaskOpen && !Selected().empty(); }));
  // The second half of the dialogue's key is its thread id, which proves that the opened dialogue
  // is the one that got the message.
  EXPECT_EQ(core::SplitKey(Selected()).second, StrAt(p, "threadId"));
  std::lock_guard lock(app_->mu);
  EXPECT_TRUE(chatState(*app_).attach.files[kNewKey].empty());
  EXPECT_TRUE(chatState(*app_).composers[kNewKey].Text().empty());
}

TEST_F(NewTaskPeer, FailedFirstMessageKeepsTextFilesImageAndModel) {
  // Just the first message is refused; "thread/start" still succeeds, so a dialogue exists to take
  // over the input.
  peer_.agent().HandleReply("turn/start", AgentReply::Error(-32000, "сервер перегружен"));
  setNewTaskModel(*app_, "codex", "gpt-5", "high");
  Fill("Проверь сборку");
  startNewTask(*app_, "");
  // Selection alone could be seen before the refusal arrives, so the delivery error is awaited as
  // well.
  ASSERT_TRUE(FramesUntil([&] {
    std::lock_guard lock(app_->mu);
    return !app_->selected.empty() && chatState(*app_).deliveryErrors.contains(app_->selected);
  }));
  const std::string key = Selected();
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  EXPECT_EQ(StrAt(ParamsOf(*start), "model"), "gpt-5");
  EXPECT_EQ(StrAt(ParamsOf(*start), "effort"), "high");
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->composer.Text(), "Проверь сборку");
  }
  // Both files and the image wait in the dialogue's draft.
  ASSERT_TRUE(Eventually([&] { return core_->Draft(key).Files.size() == 3; }));
  // The choice was made in the pane, before this dialogue existed, and must now be found under the
  // dialogue's own key.
  const ModelChoiceView choice = dialogueModelChoice(*app_, key);
  EXPECT_EQ(choice.model, "gpt-5");
  EXPECT_EQ(choice.effort, "high");
}

TEST_F(NewTaskPeer, FailedCreationKeepsThePane) {
  // With creation refused there is no dialogue to move the input to, so it must all remain under
  // the pane's key.
  peer_.agent().HandleReply("thread/start", AgentReply::Error(-32000, "нет места на диске"));
  setNewTaskModel(*app_, "codex", "gpt-5", "low");
  Fill("Почини тесты");
  startNewTask(*app_, "");
  ASSERT_TRUE(FramesUntil([&] { return Err().find("нет места на диске") != std::string::npos; }));
  EXPECT_TRUE(app_->newTaskOpen);
  Frame();
  EXPECT_TRUE(ShowsPart("нет места на диске"));
  NewTaskState& nt = newTaskState(*app_);
  EXPECT_EQ(nt.model, "gpt-5");
  // Locked after the last call to Err; busy is read directly because Busy would take the same lock
  // again.
  std::lock_guard lock(app_->mu);
  EXPECT_FALSE(nt.busy);
  EXPECT_EQ(app_->composer.Text(), "Почини тесты");
  EXPECT_EQ(chatState(*app_).attach.files[kNewKey], files_);
  EXPECT_EQ(chatState(*app_).pasted[kNewKey].size(), 1u);
}

TEST_F(NewTaskPeer, RetryAfterFailedSkillsUsesTheCreatedDialogue) {
  {
    // Skills of the next new dialogues cannot be chosen while a send holds them.
    std::unique_lock lock(core_->Mu);
    // The test does not know in advance which id the agent will give, so demo-new-1 to demo-new-8
    // are all marked as sending.
    for (int i = 1; i <= 8; ++i) core_->skillSending[core::ThreadKey(id_, "demo-new-" + std::to_string(i))] = true;
  }
  Type("Обнови зависимости");
  Frame();
  startNewTask(*app_, "");
  // Both conditions are needed: busy may still be false before the request goes out, and the
  // request is counted while the start is still running.
  ASSERT_TRUE(FramesUntil([&] { return !Busy() && Calls("thread/start") == 1; }));
  EXPECT_TRUE(app_->newTaskOpen);
  {
    std::unique_lock lock(core_->Mu);
    core_->skillSending.clear();
  }
  startNewTask(*app_, "");
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  // Still 1 after two starts: the retry reused the first thread, where a second creation would
  // make it 2.
  EXPECT_EQ(Calls("thread/start"), 1u);
  ASSERT_TRUE(FramesUntil([&] { return !app_->newTaskOpen; }));
  EXPECT_EQ(core::SplitKey(Selected()).second, StrAt(ParamsOf(*start), "threadId"));
}

}  // namespace
}  // namespace nolt::ui
