/*
 * Tests voice choice, speech synthesis through espeak-ng and playback of WAV files. Synthesis
 * results are parsed as WAV and measured by their loudest sample, so a well-formed but silent file
 * fails. The playback tests send SDL's output to a raw file, run the blocking call on the pool and
 * wait for that file to grow before they stop or replace the sound. Driver and output path are
 * process-wide settings, so the output file must be named before the playback meant to write to it
 * starts.
 */
#include "platform/speech.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/task.h"
#include "platform/wav.h"

namespace nolt::speech {
namespace {

using std::chrono::seconds;

TEST(SpeechVoice, RussianByLetterShare) {
  struct Case {
    const char* text;
    bool russian;
  };
  // The two long rows fix the boundary at one third: 10 of 30 letters is not enough, 10 of 29 is.
  // Spaces, digits and punctuation do not count as letters, and a text without letters is not
  // Russian.
  const Case cases[] = {
      {"abcde приве", true},          // 11 letters, 6 Cyrillic
      {"Привет, мир!", true},
      {"abcdefghijklmnopqrst абвгдежзий", false},  // 30 letters, exactly 10 Cyrillic
      {"abcdefghijklmnopqrs абвгдежзий", true},    // 29 letters, 10 Cyrillic
      {"12345 + 678 = ?!", false},    // no letters
      {"", false},
      {"Hello, world", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRussian(c.text), c.russian) << c.text;
}

TEST(SpeechVoice, TextNeverOnTheCommandLine) {
  // Shell syntax and something that looks like an option: either would do harm if the text became
  // part of a command. The full argument list is compared, so any trace of the text in it fails
  // the test.
  const std::string text = "Привет, мир; $(rm -rf ~) --version";
  const std::vector<std::string> ru = SpeakArgs(text);
  EXPECT_EQ(ru, (std::vector<std::string>{"espeak-ng", "--stdin", "-b", "1", "--stdout", "-v", "ru"}));
  EXPECT_EQ(SpeakArgs("Hello there"),
            (std::vector<std::string>{"espeak-ng", "--stdin", "-b", "1", "--stdout"}));
}

// A file that cannot be opened gives an empty string, for which peak() returns 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The loudest sample of little-endian 16-bit PCM. Bytes 0x90 0xE8 make 0xE890, which is -6000 as
// int16_t and counts as 6000. An odd last byte is ignored, and empty input gives 0.
int peak(std::string_view pcm16) {
  int top = 0;
  for (size_t i = 0; i + 1 < pcm16.size(); i += 2) {
    // Without the casts to uint8_t a negative char would be sign-extended and overwrite the high
    // byte.
    const auto s = static_cast<int16_t>(static_cast<uint8_t>(pcm16[i]) |
                                        static_cast<uint8_t>(pcm16[i + 1]) << 8);
    top = std::max(top, std::abs(static_cast<int>(s)));
  }
  return top;
}

// Runs fn on the shared pool, as the program's callers do. (SDL keeps an
// error buffer per thread; pool threads live to the end and keep theirs.)
std::future<Status> runAsync(std::function<Status()> fn) {
  // A promise can't be copied, so the task holds it through a shared_ptr. That also keeps it alive
  // until the result is set, whether or not the caller still has the future.
  auto done = std::make_shared<std::promise<Status>>();
  std::future<Status> result = done->get_future();
  Go([fn = std::move(fn), done] { done->set_value(fn()); });
  return result;
}

// The shell returns a non-zero status when the program is not found, so 0 means it is installed
// and runs.
bool haveSynthesizer() { return std::system("espeak-ng --version >/dev/null 2>&1") == 0; }

TEST(SpeechSynthesis, RussianTextGivesSound) {
  if (!haveSynthesizer()) GTEST_SKIP() << "espeak-ng is not installed";
  Speaker speaker;
  auto wav = speaker.Synthesize("Привет! Это проверка синтеза речи.");
  ASSERT_TRUE(wav) << wav.error().Message();
  // There are two layers: the outer result carries an error, the inner optional is empty when the
  // synthesis was stopped.
  ASSERT_TRUE(wav->has_value());
  auto sound = wav::Parse(**wav);
  ASSERT_TRUE(sound) << sound.error().Message();
  EXPECT_EQ(sound->format, 1);
  EXPECT_EQ(sound->bits, 16);
  EXPECT_EQ(sound->channels, 1);
  ASSERT_GT(sound->rate, 0u);
  // One second of 16-bit mono takes rate * 2 bytes, so at 22050 Hz the limit is 22050 bytes.
  EXPECT_GT(sound->data.size(), sound->rate * 2 / 2) << "at least half a second";
  EXPECT_GT(peak(sound->data), 3000) << "not silent";
}

TEST(SpeechSynthesis, WithoutARussianVoiceTheDefaultOneReads) {
  if (!haveSynthesizer()) GTEST_SKIP() << "espeak-ng is not installed";
  // A synthesizer that has no Russian voice.
  const std::string program = ::testing::TempDir() + "nolt-no-ru-" + std::to_string(getpid());
  // The script fails when any argument is "ru" and otherwise becomes espeak-ng with the same
  // arguments, so sound can only come from a run without the Russian voice. The temporary stream
  // closes at the end of this statement; Linux will not execute a file that is still open for
  // writing.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = ru ] && exit 1; done\n"
                            "exec espeak-ng \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Speaker speaker(Speaker::Options{program, {}});
  auto wav = speaker.Synthesize("Привет, мир");
  // Removed before the assertions, which may leave the test early.
  std::filesystem::remove(program);
  ASSERT_TRUE(wav) << wav.error().Message();
  ASSERT_TRUE(wav->has_value());
  auto sound = wav::Parse(**wav);
  ASSERT_TRUE(sound) << sound.error().Message();
  EXPECT_GT(peak(sound->data), 3000);

  Speaker missing(Speaker::Options{"/nonexistent/espeak-ng", {}});
  EXPECT_FALSE(missing.Speak("Привет")) << "a synthesizer that cannot start is an error";
  EXPECT_TRUE(Speaker().Speak("")) << "nothing to say";
}

// Plays through SDL's disk driver, which writes what the device sounds to a
// file at the pace of a real device.
class SpeechPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "nolt-speech-" + std::to_string(getpid()) + "/";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // SDL picks its driver during initialization, so the hint has to come first. If audio is
    // already initialized, SDL_InitSubSystem succeeds without changing the driver, hence the check
    // of the driver's name below.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "disk");
    unsetenv("SDL_DISKAUDIODELAY");  // real time
    Output("out.raw");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << SDL_GetError();
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::string(driver) != "disk") GTEST_SKIP() << "audio already opened elsewhere";
  }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::filesystem::remove_all(dir_);
  }

  // Where the next device that opens writes its sound.
  std::string Output(const std::string& name) {
    const std::string path = dir_ + name;
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    return path;
  }

  // A WAV of a tone: 22050 Hz mono 16-bit.
  std::string Tone(const std::string& name, double secs) {
    constexpr uint32_t kRate = 22050;
    const auto n = static_cast<uint32_t>(secs * kRate);
    std::string pcm;
    for (uint32_t i = 0; i < n; ++i) {
      // An amplitude of 6000 is well above the 3000 that the tests take as proof of sound.
      const auto s = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * 330 * i / kRate)));
      pcm.push_back(static_cast<char>(s & 0xff));
      pcm.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    const std::string path = dir_ + name;
    // The header takes the data length in bytes: 20 seconds are 441000 samples, so 882000 bytes.
    std::ofstream(path, std::ios::binary) << wav::Header(kRate, 1, 16, n * 2) << pcm;
    return path;
  }

  // Waits until the device has sounded something into path.
  static void waitForSound(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      // On an error, such as a file that does not exist yet, file_size returns the largest
      // possible value, so the size alone would look like success.
      if (std::filesystem::file_size(path, ec) > 0 && !ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "nothing was played into " << path;
  }

  std::string dir_;
};

TEST_F(SpeechPlayback, StopEndsSpeechAtOnce) {
  if (!haveSynthesizer()) GTEST_SKIP() << "espeak-ng is not installed";
  std::string text;
  for (int i = 0; i < 20; ++i) text += "Это длинный текст, который читается вслух. ";
  Speaker speaker;
  const std::string out = Output("speech.raw");
  auto speaking = runAsync([&] { return speaker.Speak(text); });
  waitForSound(out);
  speaker.Stop();
  // The bounded wait turns a Stop that does not work into a failure instead of a get() that
  // blocks.
  ASSERT_EQ(speaking.wait_for(seconds(5)), std::future_status::ready) << "Stop ends the speech";
  const Status st = speaking.get();
  EXPECT_TRUE(st) << st.error().Message();
  // About twenty seconds of speech; only the start of it was sounded.
  EXPECT_LT(std::filesystem::file_size(out), 22050u * 2 * 5);
  speaker.Stop();  // nothing playing: nothing to do
}

TEST_F(SpeechPlayback, ANewPlaybackEndsTheOneBefore) {
  Speaker speaker;
  const std::string long_wav = Tone("long.wav", 20);
  // Quotes, spaces, "$(x)" and ";" would break the path if it passed through a shell unquoted.
  const std::string odd_path = Tone("тон 'один' \"два\" $(x) ;.wav", 0.3);
  const std::string first_out = Output("first.raw");
  auto first = runAsync([&] { return speaker.PlayWAV(long_wav); });
  // The first device must have opened its file before Output() names another one, and there must
  // be a playback to replace.
  waitForSound(first_out);

  const std::string second_out = Output("second.raw");
  const Status second = speaker.PlayWAV(odd_path);
  EXPECT_TRUE(second) << second.error().Message();
  ASSERT_EQ(first.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(first.get()) << "a replaced playback ends without an error";
  // The limit is five seconds of sound, 220500 bytes, while the whole tone has 882000.
  EXPECT_LT(std::filesystem::file_size(first_out), 22050u * 2 * 5);
  EXPECT_GT(peak(readFile(second_out)), 3000) << "the file with the odd name was played";

  const Status missing = speaker.PlayWAV(dir_ + "missing.wav");
  EXPECT_FALSE(missing);
}

TEST_F(SpeechPlayback, StopWhileStartingEndsTheCall) {
  // The hook is a constructor argument, so it reaches the speaker through a pointer that is set
  // right after construction and before the first call.
  Speaker* target = nullptr;
  int hooks = 0;
  Speaker speaker(Speaker::Options{"espeak-ng", [&] {
                                     ++hooks;
                                     target->Stop();
                                   }});
  target = &speaker;
  const std::string out = Output("starting.raw");
  const std::string tone = Tone("tone.wav", 20);
  auto played = runAsync([&] { return speaker.PlayWAV(tone); });
  ASSERT_EQ(played.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(played.get());
  EXPECT_EQ(peak(readFile(out)), 0) << "the device sounded nothing but silence";

  if (haveSynthesizer()) {
    auto wav = speaker.Synthesize("Привет");
    ASSERT_TRUE(wav) << wav.error().Message();
    // A stopped synthesis is a success without a value, not an error.
    EXPECT_FALSE(wav->has_value()) << "the synthesizer is ended as soon as it starts";
  }
  EXPECT_GE(hooks, 1);
}

}  // namespace
}  // namespace nolt::speech
