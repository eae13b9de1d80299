// The speech key in the vault, and the core's uses of the speech service
// (key check, local transcription, answer synthesis) against the double.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/core.h"
#include "core/core_test_util.h"
#include "core/voice/voice_speechkit.h"
#include "peer/peer_https.h"
#include "support/eventually.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testing::ReadFileText;
using testing::WriteFileText;
using testpeer::TestHttps;

// Protection that holds the vault write carrying a marker until released,
// and notes any vault access made meanwhile.
class GatedProtection : public dataprotect::DataProtection {
 public:
  explicit GatedProtection(std::shared_ptr<dataprotect::DataProtection> inner) : inner_(std::move(inner)) {}
  // The first write whose plain text has the marker waits here. Clearing the marker lets later
  // writes pass, and the wait gives up mu_, so another thread can get in and set overlapped_.
  Result<std::string> Protect(std::string_view plain, std::string_view entropy) override {
    std::unique_lock lock(mu_);
    if (holding_) overlapped_ = true;
    if (!marker_.empty() && plain.find(marker_) != std::string_view::npos) {
      marker_.clear();
      holding_ = true;
      // released_ is never set back, so a Release that comes before the wait isn't lost, and one
      // gate can hold just once.
      cv_.wait(lock, [&] { return released_; });
      holding_ = false;
    }
    // mu_ is freed first, so the inner work doesn't keep Holding, Release or another vault access
    // waiting.
    lock.unlock();
    return inner_->Protect(plain, entropy);
  }
  Result<std::string> Unprotect(std::string_view sealed, std::string_view entropy) override {
    {
      std::lock_guard lock(mu_);
      if (holding_) overlapped_ = true;
    }
    return inner_->Unprotect(sealed, entropy);
  }
  void Hold(std::string marker) {
    std::lock_guard lock(mu_);
    marker_ = std::move(marker);
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool Holding() {
    std::lock_guard lock(mu_);
    return holding_;
  }
  bool Overlapped() {
    std::lock_guard lock(mu_);
    return overlapped_;
  }

 private:
  std::shared_ptr<dataprotect::DataProtection> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string marker_;
  bool holding_ = false, released_ = false, overlapped_ = false;
};

class VoiceKeyTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    std::filesystem::create_directories(dir_);
    auto inner = dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(dir_ + "/secrets.key"));
    gate_ = std::make_shared<GatedProtection>(inner);
    // The same gate is returned for each request, which is how it sees the accesses of both
    // threads. It is in place before a test opens its core.
    SetVaultProtection([gate = gate_](const std::string&) { return gate; });
  }
  void TearDown() override {
    // The factory outlives the fixture, so it is cleared for later tests. The core is shut down
    // before the server it talks to stops.
    SetSpeechKitFactory(nullptr);
    if (core_) core_->Shutdown();
    core_.reset();
    server_.Stop();
    DataDirTest::TearDown();
  }
  Core& Open() {
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
    EXPECT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    return *core_;
  }
  // Every client the core makes talks to the double.
  void UseDouble() {
    // Started first, because the origin copied into the factory below is that of the running
    // server.
    ASSERT_TRUE(server_.Start());
    testpeer::TrustHttpsInThisProcess(server_);
    SetSpeechKitFactory([origin = server_.Origin()](std::string key) {
      SpeechKit kit;
      kit.Key = std::move(key);
      kit.TTSURL = origin + "/speech/v1/tts:synthesize";
      kit.STTURL = origin + "/speech/v1/stt:recognize";
      return kit;
    });
  }
  std::string legacy() const { return dir_ + "/yandex-speechkit.key"; }

  std::shared_ptr<GatedProtection> gate_;
  std::unique_ptr<Core> core_;
  TestHttps server_;
};

TEST_F(VoiceKeyTest, LegacyKeyFileMovesIntoTheVaultAndABlankKeyDeletesBoth) {
  // The spaces and the line break are trimmed, so the vault gets key-1 alone.
  WriteFileText(legacy(), "  key-1 \n");
  Core& c = Open();
  EXPECT_EQ(c.YandexKey(), "key-1");
  EXPECT_FALSE(std::filesystem::exists(legacy()));
  EXPECT_EQ(readVault(path_)->Yandex, "key-1");
  EXPECT_EQ(ReadFileText(dir_ + "/secrets.bin").find("key-1"), std::string::npos) << "sealed, not in the clear";
  EXPECT_EQ(c.YandexKey(), "key-1");

  // An empty legacy file is put back so that its deletion can be seen: a blank key must remove
  // both the vault's key and this file, or a key left in the file could come back.
  WriteFileText(legacy(), "");
  ASSERT_TRUE(c.SetYandexKey("   "));
  EXPECT_EQ(c.YandexKey(), "");
  EXPECT_EQ(readVault(path_)->Yandex, "");
  EXPECT_FALSE(std::filesystem::exists(legacy()));
}

// A state save reads the vault and writes it back whole; a key stored in
// between must not be undone by it, nor the save's new seed by the key.
TEST_F(VoiceKeyTest, KeyChangeDuringAStateSaveKeepsBothTheKeyAndTheSeed) {
  Core& c = Open();
  {
    std::unique_lock lock(c.Mu);
    Server s;
    s.ID = "s2";
    s.Name = "Второй";
    s.Seed = "seed-of-s2";
    c.state.Servers.push_back(s);
  }
  // flush seals a vault that holds this seed, so the seed marks the write to stop.
  gate_->Hold("seed-of-s2");
  std::thread save([&] { c.flush(); });
  ASSERT_TRUE(Eventually([&] { return gate_->Holding(); }));
  // stored ends the wait below at once if SetYandexKey gets through while the save is held. When
  // the two take turns, neither condition comes true and the wait runs its full second before
  // Release.
  std::atomic<bool> stored{false};
  std::thread key([&] {
    EXPECT_TRUE(c.SetYandexKey("new-key"));
    stored = true;
  });
  // Without the save lock the key's vault access comes while the save holds.
  Eventually([&] { return gate_->Overlapped() || stored.load(); }, 1s);
  gate_->Release();
  save.join();
  key.join();
  EXPECT_FALSE(gate_->Overlapped());
  auto vault = readVault(path_);
  ASSERT_TRUE(vault);
  // Had the two interleaved, the later writer would put back its older copy: the save would lose
  // new-key, or the key change would lose the seed of s2.
  EXPECT_EQ(vault->Yandex, "new-key");
  EXPECT_EQ(vault->Seeds["s2"], "seed-of-s2");
}

TEST_F(VoiceKeyTest, KeyCheckSpeaksASampleWithTheChosenVoice) {
  UseDouble();
  server_.SetHandler([](const TestHttps::Request&) { return TestHttps::Reply(200, std::string(480, '\x05')); });
  Core& c = Open();
  // Blank with nothing stored fails before any request is sent.
  auto none = c.CheckYandexKey("  ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "введите API-ключ Yandex SpeechKit");
  EXPECT_TRUE(server_.Requests().empty());

  c.UpdateSettings([](Settings& s) { s.YandexVoice = "jane"; });
  auto wav = c.CheckYandexKey(" typed ");
  ASSERT_TRUE(wav) << wav.error().Message();
  // 480 bytes of PCM and the 44-byte WAV header make 524.
  EXPECT_EQ(wav->size(), 524u);
  ASSERT_TRUE(c.SetYandexKey("stored"));
  // A blank argument uses the stored key, while the typed one above was trimmed and used before
  // any key had been stored.
  ASSERT_TRUE(c.CheckYandexKey(""));
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Api-Key typed");
  EXPECT_NE(seen[0].body.find("voice=jane"), std::string::npos);
  // The body is form-encoded, so the text is matched as percent-encoded UTF-8.
  EXPECT_NE(seen[0].body.find("text=%D0%9F%D1%80%D0%BE%D0%B2%D0%B5%D1%80%D0%BA%D0%B0"), std::string::npos);
  EXPECT_EQ(seen[1].authorization, "Api-Key stored");
}

TEST_F(VoiceKeyTest, LocalTranscriptionOnlyWhenChosenAndAKeyIsStored) {
  UseDouble();
  // Atomic because the handler may read it on another thread while the test changes it.
  std::atomic<int> status{200};
  server_.SetHandler([&](const TestHttps::Request&) {
    return TestHttps::Reply(status.load(), R"({"result":" привет "})", "application/json");
  });
  Core& c = Open();
  const std::string wav = WAVFromPCM(std::string(3200, '\0'), 16000);
  std::vector<std::string> lines;
  StatusFn say = [&](const std::string& l) { lines.push_back(l); };

  // handled false means that nothing was done here and the recording is still to be transcribed;
  // it takes both the chosen engine and a stored key to get true.
  EXPECT_FALSE(c.transcribeLocally(wav, say).handled) << "not chosen";
  c.UpdateSettings([](Settings& s) { s.STTEngine = "yandex"; });
  EXPECT_FALSE(c.transcribeLocally(wav, say).handled) << "no key";
  EXPECT_TRUE(server_.Requests().empty());

  ASSERT_TRUE(c.SetYandexKey("k"));
  auto got = c.transcribeLocally(wav, say);
  EXPECT_TRUE(got.handled);
  EXPECT_EQ(got.text, "привет");
  EXPECT_EQ(lines, std::vector<std::string>{"Расшифровка голосового (Yandex SpeechKit)…"});

  status = 500;
  got = c.transcribeLocally(wav, say);
  EXPECT_TRUE(got.handled) << "a failure is handled: the agent is not asked";
  EXPECT_EQ(got.text, "");
  std::shared_lock lock(c.Mu);
  ASSERT_FALSE(c.Log.empty());
  EXPECT_NE(c.Log.back().find("yandex speechkit: Yandex SpeechKit: ошибка 500"), std::string::npos);
}

TEST_F(VoiceKeyTest, AnswerSynthesiserFollowsTheEngine) {
  UseDouble();
  server_.SetHandler([](const TestHttps::Request&) { return TestHttps::Reply(200, std::string(10, '\x01')); });
  Core& c = Open();
  c.UpdateSettings([](Settings& s) { s.SpeechEngine = "device"; });
  // The length 8 is needed because of the NUL: 2 for s1, 1 for the NUL, 5 for t1|m1. Without it
  // the string would end after s1.
  auto device = c.AnswerSynth(std::string("s1\0t1|m1", 8));
  ASSERT_TRUE(device);
  // The result has two levels: success with an empty function means that the core supplies no
  // synthesiser, while a missing key is an error.
  EXPECT_FALSE(*device) << "the system synthesiser reads the whole text";

  c.UpdateSettings([](Settings& s) { s.SpeechEngine = "yandex"; });
  auto keyless = c.AnswerSynth("s1");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().Message(), "добавьте API-ключ Yandex SpeechKit: «Настройки» → «Голос и озвучивание»");
  ASSERT_TRUE(c.SetYandexKey("k"));
  auto yandex = c.AnswerSynth("s1");
  ASSERT_TRUE(yandex && *yandex);
  auto wav = (*yandex)("Готово.");
  ASSERT_TRUE(wav) << wav.error().Message();
  // 10 bytes of PCM and the 44-byte header.
  EXPECT_EQ(wav->size(), 54u);

  c.UpdateSettings([](Settings& s) { s.SpeechEngine = ""; });
  auto agent = c.AnswerSynth(std::string("s1\0t1|m1", 8));
  ASSERT_TRUE(agent && *agent);
  // With an empty engine name a function is returned even though no server is connected; the error
  // comes when it is called.
  auto offline = (*agent)("Готово.");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Message(), "нет соединения с сервером");
}

}  // namespace
}  // namespace nolt::core
