// The voice settings card over a core with a data directory: choices stored
// through the settings, the key checked against the speech service double,
// saved, listened to and deleted, and the key state read once, not per frame.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_test_util.h"
#include "core/voice/voice_speechkit.h"
#include "peer/peer_https.h"
#include "ui/voice/voice_ui.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testpeer::TestHttps;

// Counts the vault's reads.
class CountingProtection : public dataprotect::DataProtection {
 public:
  explicit CountingProtection(std::shared_ptr<dataprotect::DataProtection> inner) : inner_(std::move(inner)) {}
  Result<std::string> Protect(std::string_view plain, std::string_view entropy) override {
    return inner_->Protect(plain, entropy);
  }
  // The counter rises before the inner call, so an unseal that fails counts as a read too. Sealing
  // is passed on uncounted, which lets a test save a key without disturbing the figure it
  // compares.
  Result<std::string> Unprotect(std::string_view sealed, std::string_view entropy) override {
    ++reads;
    return inner_->Unprotect(sealed, entropy);
  }
  // Atomic so that a read made on a task's thread can be counted while the test thread loads the
  // value.
  std::atomic<int> reads{0};

 private:
  std::shared_ptr<dataprotect::DataProtection> inner_;
};

class VoiceSettingsCard : public core::testing::DataDirTest {
 protected:
  // The vault protection, the trust in the server double and the SpeechKit factory are
  // process-wide, so they are put in place here, before a test calls Open and the core starts
  // using them.
  void SetUp() override {
    DataDirTest::SetUp();
    std::filesystem::create_directories(dir_);
    vault_ = std::make_shared<CountingProtection>(
        dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(dir_ + "/secrets.key")));
    // The closure ignores its argument and hands out the one shared object, so the reads of any
    // core opened in the test land in the same counter.
    core::SetVaultProtection([v = vault_](const std::string&) { return v; });
    ASSERT_TRUE(server_.Start());
    testpeer::TrustHttpsInThisProcess(server_);
    server_.SetHandler([](const TestHttps::Request& req) {
      // Only the key "bad" is refused. Any other key gets 960 bytes of sound, which serves both
      // the key check and the sample.
      if (req[boost::beast::http::field::authorization] == "Api-Key bad") return TestHttps::Reply(401, "");
      return TestHttps::Reply(200, std::string(960, '\x03'));
    });
    core::SetSpeechKitFactory([origin = server_.Origin()](std::string key) {
      core::SpeechKit kit;
      kit.Key = std::move(key);
      kit.TTSURL = origin + "/speech/v1/tts:synthesize";
      return kit;
    });
  }
  // The order matters: running tasks may still use the app and the core, and the app holds a
  // reference to the core, so tasks end first, then the app goes, then the core. The factory is
  // reset because it would otherwise carry this server's address into the next test.
  void TearDown() override {
    if (app_) app_->WaitTasks();
    app_.reset();
    if (core_) core_->Shutdown();
    core_.reset();
    core::SetSpeechKitFactory(nullptr);
    server_.Stop();
    DataDirTest::TearDown();
  }
  // Kept out of SetUp so that a test can put files into the data directory first. A failed ASSERT
  // leaves only this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
  void Open() {
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.clock = &clock_, .data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.clock = &clock_, .pixelsPerDp = 1});
    // Instead of playing, the double notes the size of the file while the file is there to be
    // measured.
    voiceUi(*app_).play = [this](const std::string& path) {
      played_ = std::filesystem::file_size(path);
      return Ok();
    };
    app_->hooks.mainWithDocument = [this](Ctx& c) { return voiceSettingsCard(*app_, c); };
    Frame();
  }
  void Frame(std::vector<PointerEvent> pointer = {}) {
    app_->RunFrame(Size{900, 1000}, 1, std::move(pointer), {});
  }
  bool FramesUntil(const std::function<bool()>& cond) {
    return testing::FramesUntil(cond, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  // Works on the areas of the last frame drawn and puts press and release into one new frame at
  // the middle of the first area with the tag. False means that the control was not drawn.
  bool Click(const void* tag) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag != tag) continue;
      const Point at{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
      Frame({testing::Press(at), testing::Release(at)});
      return true;
    }
    return false;
  }
  // Returns a copy, so the caller compares values after the lock is gone.
  core::Settings SettingsNow() {
    std::shared_lock lock(core_->Mu);
    return core_->state.Settings;
  }
  VoiceSettings& Cfg() { return voiceUi(*app_).cfg; }
  // Both flags are needed: before the key state has been read the card may have no work running
  // and still not know whether a key exists.
  bool Idle() {
    std::lock_guard lock(app_->mu);
    return !Cfg().busy && Cfg().keyKnown;
  }

  // Declared before the core and the app, which keep a pointer to it, so it outlives them.
  FakeClock clock_;
  std::shared_ptr<CountingProtection> vault_;
  TestHttps server_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::atomic<uintmax_t> played_{0};
};

TEST_F(VoiceSettingsCard, DefaultsAndChoicesAreStored) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(FramesUntil([&] { return Shows("Ключ не задан"); }));
  for (const char* s : {"Голос и озвучивание", "Модель на сервере", "На сервере (агент)", "Алёна", "API-ключ",
                        "Проверить и сохранить"}) {
    EXPECT_TRUE(Shows(s)) << s;
  }
  EXPECT_FALSE(Shows("Прослушать пример")) << "without a key only the save is offered";
  EXPECT_FALSE(Shows("Удалить ключ"));

  ASSERT_TRUE(Click(&Cfg().engine[2]));
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().SpeechEngine == "device"; }));
  ASSERT_TRUE(Click(&Cfg().stt[1]));
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().STTEngine == "yandex"; }));
  ASSERT_TRUE(Click(&Cfg().voiceBtn));
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().YandexVoice == "filipp" && Shows("Филипп"); }));
  // Sets the voice through the core instead of clicking through the list; the next press shows
  // that the choice wraps round from zahar to alena.
  core_->UpdateSettings([](core::Settings& s) { s.YandexVoice = "zahar"; });
  Frame();
  ASSERT_TRUE(Click(&Cfg().voiceBtn));
  ASSERT_TRUE(FramesUntil([&] { return SettingsNow().YandexVoice == "alena"; }));
}

TEST_F(VoiceSettingsCard, KeyIsCheckedSavedListenedToAndDeleted) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(FramesUntil([&] { return Idle(); }));

  Cfg().keyEd.SetText("   ");
  ASSERT_TRUE(Click(&Cfg().save));
  ASSERT_TRUE(FramesUntil([&] { return Idle() && Shows("введите API-ключ"); }));
  EXPECT_TRUE(server_.Requests().empty());

  Cfg().keyEd.SetText("bad");
  ASSERT_TRUE(Click(&Cfg().save));
  ASSERT_TRUE(FramesUntil([&] { return Idle() && Shows(core::kSpeechKitKeyRefused); }));
  EXPECT_EQ(core_->YandexKey(), "") << "a refused key is not stored";
  EXPECT_EQ(Cfg().keyEd.Text(), "bad") << "and the field keeps it";

  // Two presses while the check runs make one check.
  Cfg().keyEd.SetText(" good-key ");
  // The refused key has already made a request, so the new ones are counted from here.
  const size_t before = server_.Requests().size();
  ASSERT_TRUE(Click(&Cfg().save));
  ASSERT_TRUE(Click(&Cfg().save));
  ASSERT_TRUE(FramesUntil([&] { return Idle() && Shows("Ключ проверен и сохранён"); }));
  EXPECT_EQ(server_.Requests().size(), before + 1);
  EXPECT_EQ(core_->YandexKey(), "good-key");
  Frame();
  EXPECT_EQ(Cfg().keyEd.Text(), "");
  EXPECT_TRUE(Shows("Ключ сохранён в файле рядом с state.json (права только для владельца)"));
  EXPECT_TRUE(Shows("Новый API-ключ"));

  ASSERT_TRUE(Click(&Cfg().test));
  ASSERT_TRUE(FramesUntil([&] { return Idle() && Shows("Пример прослушан"); }));
  // 1004 is the 960 bytes of the reply plus the 44 bytes of a plain WAV header.
  EXPECT_EQ(played_.load(), 1004u) << "the sample was played from its file";

  ASSERT_TRUE(Click(&Cfg().del));
  ASSERT_TRUE(FramesUntil([&] { return Idle() && Shows("Ключ удалён") && Shows("Ключ не задан"); }));
  EXPECT_EQ(core_->YandexKey(), "");
  EXPECT_FALSE(Shows("Прослушать пример"));
  EXPECT_FALSE(Shows("Удалить ключ"));
}

// The key state is read once; frames never read the vault nor move the
// legacy key file themselves.
TEST_F(VoiceSettingsCard, KeyStateIsReadOnceNotAtEveryLayout) {
  // Must be written before Open, since the core and the card find the legacy file when they start.
  core::testing::WriteFileText(dir_ + "/yandex-speechkit.key", "legacy-key\n");
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(FramesUntil([&] { return Idle(); }));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/yandex-speechkit.key")) << "moved into the vault";
  // Taken once the card is idle, so the reads of the start are in the baseline and twenty further
  // frames must add none.
  const int reads = vault_->reads.load();
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(vault_->reads.load(), reads);
  EXPECT_TRUE(Shows("Ключ сохранён в файле рядом с state.json (права только для владельца)"));
}

}  // namespace
}  // namespace nolt::ui
