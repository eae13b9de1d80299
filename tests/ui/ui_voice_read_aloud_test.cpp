// Reading answers aloud: the pieces and their private files, a press on
// another answer's button, and a Russian answer read by the system
// synthesiser into SDL's disk audio driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/voice/voice_speakable.h"
#include "core/voice/voice_speechkit.h"
#include "support/eventually.h"
#include "ui/kit/kit_widgets.h"
#include "ui/voice/voice_ui.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

TEST(PlayParts, OnePieceAheadFromPrivateFilesThatGoAway) {
  std::mutex mu;
  std::vector<std::string> synthesised;
  core::Core::Synthesizer synth = [&](std::string_view text) -> Result<std::string> {
    std::lock_guard lock(mu);
    synthesised.emplace_back(text);
    return core::WAVFromPCM(std::string(text), 16000);
  };
  std::vector<std::string> played;
  std::string folder;
  int started = 0;
  auto play = [&](const std::string& path) -> Status {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    folder = std::filesystem::path(path).parent_path().string();
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder no one else can write into";
    EXPECT_TRUE(std::filesystem::path(folder).filename().string().starts_with("nolt-answer-"));
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    played.push_back(ss.str().substr(44));
    // While a piece plays the next one is synthesised, never two ahead.
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return synthesised.size() == std::min<size_t>(played.size() + 1, 3);
    }, 10s));
    return Ok();
  };
  ASSERT_TRUE(playParts(synth, {"раз", "два", "три"}, [] { return true; }, [&] { ++started; }, play));
  EXPECT_EQ(played, (std::vector<std::string>{"раз", "два", "три"}));
  EXPECT_EQ(started, 3);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the files are deleted";

  // No longer current after the first piece: the rest is not played, no error.
  played.clear();
  synthesised.clear();
  bool current = true;
  auto stop_after_one = [&](const std::string& path) {
    current = false;
    return play(path);
  };
  ASSERT_TRUE(playParts(synth, {"а", "б", "в"}, [&] { return current; }, [] {}, stop_after_one));
  EXPECT_EQ(played.size(), 1u);

  auto failing = [](std::string_view) -> Result<std::string> { return Fail("Yandex SpeechKit: ошибка 500"); };
  auto st = playParts(failing, {"а"}, [] { return true; }, [] {}, play);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Yandex SpeechKit: ошибка 500");
}

class ReadAloud : public testing::AppFixture {
 protected:
  void SetUp() override {
    core::State st;
    st.Settings.SpeechEngine = "device";
    Make(std::move(st));
    VoiceUi& v = voiceUi(*app_);
    // Like the system's one player: Stop ends the speech that runs, if any.
    v.speak = [this](std::string_view text) {
      std::unique_lock lock(mu_);
      spoken_.emplace_back(text);
      running_ = true;
      cv_.wait(lock, [&] { return !running_ || done_; });
      return Ok();
    };
    v.stop = [this] {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !hold_ || done_; });
      running_ = false;
      cv_.notify_all();
    };
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      return column(c, 4, {[&](Ctx& x) { return speakButton(*app_, x, "k|a1", "# Первый\nответ"); },
                           [&](Ctx& x) { return speakButton(*app_, x, "k|a2", "**Второй** ответ"); }});
    };
    Frame();
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
      cv_.notify_all();
    }
    app_->WaitTasks();
  }
  bool Press(const std::string& key) {
    Clickable& c = voiceUi(*app_).read.buttons[key];
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag != &c) continue;
      Click(Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2});
      return true;
    }
    return false;
  }
  std::vector<std::string> Spoken() {
    std::lock_guard lock(mu_);
    return spoken_;
  }
  std::string Speaking() {
    std::lock_guard lock(app_->mu);
    return voiceUi(*app_).read.speaking;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> spoken_;
  bool running_ = false, done_ = false;
  bool hold_ = false;  // the stop waits: the new reading is still being prepared
};

TEST_F(ReadAloud, AnotherAnswersButtonStopsTheFirstReading) {
  ASSERT_TRUE(testing::Shows(*app_, "Прослушать"));
  ASSERT_TRUE(Press("k|a1"));
  EXPECT_EQ(Speaking(), "k|a1");
  ASSERT_TRUE(Eventually([&] { return Spoken().size() == 1; }));
  EXPECT_EQ(Spoken()[0], "Первый\nответ");
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Остановить"));

  {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  ASSERT_TRUE(Press("k|a2"));
  EXPECT_EQ(Speaking(), "k|a2");
  EXPECT_TRUE(testing::Shows(*app_, "Готовим голос…"));
  {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  ASSERT_TRUE(Eventually([&] { return Spoken().size() == 2; }));
  EXPECT_EQ(Spoken()[1], "Второй ответ");

  // The same button again stops it; nothing is read any more.
  Frame();
  ASSERT_TRUE(Press("k|a2"));
  EXPECT_EQ(Speaking(), "");
  ASSERT_TRUE(testing::FramesUntil([&] { return !testing::Shows(*app_, "Остановить"); },
                                   [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }));
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->sendErr, "") << "a stopped reading shows no error";
}

// The press's Stop is for the reading before; it must never land on the
// reading the same press starts.
TEST_F(ReadAloud, ThePressStopsOnlyWhatSoundedBefore) {
  {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  ASSERT_TRUE(Press("k|a1"));
  // A reading that started while the stop was still on its way (limited
  // wait: with the stop first nothing starts until it is released).
  Eventually([&] { return !Spoken().empty(); }, 500ms);
  {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  ASSERT_TRUE(Eventually([&] { return Spoken().size() == 1; }));
  Eventually([&] { return Speaking().empty(); }, 500ms);
  EXPECT_EQ(Speaking(), "k|a1") << "the new reading was ended by its own press";
}

int16_t peak(std::string_view pcm) {
  int16_t top = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto s = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
    top = std::max<int16_t>(top, static_cast<int16_t>(std::abs(s)));
  }
  return top;
}

// The real road: the system synthesiser reads a Russian answer and the
// sound goes to the audio device (SDL's disk driver writes it to a file).
TEST(ReadAloudSound, ARussianAnswerIsHeard) {
  if (std::system("espeak-ng --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
  const std::string out = ::testing::TempDir() + "nolt-read-aloud-" + std::to_string(getpid()) + ".raw";
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "disk");
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");  // real time
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << SDL_GetError();
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::string(driver) != "disk") {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    GTEST_SKIP() << "audio already opened elsewhere";
  }
  FakeClock clock;
  core::State st;
  st.Settings.SpeechEngine = "device";
  auto core = core::Core::NewDetached(std::move(st), nullptr, &clock);
  auto app = App::New(*core, EmbeddedAssets(), AppOptions{.clock = &clock, .pixelsPerDp = 1});
  VoiceUi& v = voiceUi(*app);
  {
    std::lock_guard lock(app->mu);
    v.read.gen = 1;
    v.read.speaking = "k|a1";
    v.read.preparing = true;
  }
  readAloud(*app, "k|a1", core::SpeechText("## Готово\nСборка **прошла** успешно, тесты зелёные."), 1);
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->sendErr, "");
    EXPECT_EQ(v.read.speaking, "") << "the reading ended";
  }
  app->WaitTasks();
  app.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(out);
  EXPECT_GT(ss.str().size(), 16000u) << "some speech was sounded";
  EXPECT_GT(peak(ss.str()), 3000) << "not silent";
}

}  // namespace
}  // namespace nolt::ui
