/*
 * Records from SDL's disk driver, which feeds a known tone, and compares the resulting WAV files
 * with that tone byte by byte. Two clocks are at work: the device delivers sound in real time on
 * its own, while a fake clock decides how long a recording counts as and what its file is called.
 * Tests that check the sound therefore start, wait until the device has consumed the input,
 * advance the fake clock and then stop. Audio is opened once per process, so the fixture selects
 * the driver first, and the case of a missing driver runs in a child process.
 */
#include "platform/microphone.h"

#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace nolt::voice {
namespace {

using std::chrono::milliseconds;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Little-endian, highest byte first into v: 80 3e 00 00 gives 0x3e80, which is 16000. The cast
  // keeps a byte above 0x7f from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
// Reads four bytes and keeps the first two, so at + 3 must still lie inside b.
uint32_t u16(const std::string& b, size_t at) { return u32(b, at) & 0xffff; }

// Whether this process still holds path open (SDL's disk driver closes its
// input file once it has read all of it).
bool openHere(const std::string& path) {
  // The links in /proc hold resolved paths, so path is resolved too before comparing. canonical
  // throws if the file does not exist.
  const std::string want = std::filesystem::canonical(path).string();
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminator, hence the explicit length below. The entries "." and ".." are
    // not links, give -1 and are skipped.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == want) found = true;
  }
  closedir(dir);
  return found;
}

// Call after Start: an input nobody has opened yet looks the same as one already read. The
// assertion ends this helper but not the calling test.
void waitUntilRead(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (openHere(path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_FALSE(openHere(path)) << "the capture device never read its whole input";
}

// Recording through SDL's disk driver, which captures from a raw PCM file.
class MicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = ::testing::TempDir() + "nolt-voice-" + std::to_string(getpid()) + "/";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // One second of a 440 Hz tone: exactly four device buffers.
    for (int i = 0; i < kSampleRate; ++i) {
      const auto s = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / kSampleRate)));
      // Low byte first, as in WAV data. At 16000 samples a second, sample 1 is 1375 (0x055f) and
      // is stored as 5f 05.
      fixture_.push_back(static_cast<char>(s & 0xff));
      fixture_.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    fixture_path_ = dir_ + "input.raw";
    // The temporary stream closes at the end of the statement, so the input is complete on disk
    // before the driver opens it.
    std::ofstream(fixture_path_, std::ios::binary) << fixture_;

    // The driver and its input have to be set before Available, because a later choice would not
    // reach audio that is already running.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "disk");
    setenv("SDL_DISKAUDIOFILEIN", fixture_path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);  // ms per buffer: faster than real time
    const Status available = Available();
    const char* driver = SDL_GetCurrentAudioDriver();
    // Checked before the status, so that a process running another driver skips the test instead
    // of failing it.
    if (!driver || std::string(driver) != "disk") GTEST_SKIP() << "audio already opened elsewhere";
    ASSERT_TRUE(available) << "the disk driver offers its capture device";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // SetUp creates just dir_, so Start has to make both levels below it.
  std::string folder() const { return dir_ + "rec/voice"; }

  // A missing folder counts as empty. Sorting is needed because directory order is unspecified.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder())) return out;
    for (const auto& e : std::filesystem::directory_iterator(folder())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  std::string fixture_;
  std::string fixture_path_;
  FakeClock clock_;
};

TEST_F(MicrophoneTest, StopWritesTheCapturedSoundAsWav) {
  auto rec = Start(folder(), clock_);
  ASSERT_TRUE(rec) << rec.error().Message();
  struct stat st{};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the owner's only";
  waitUntilRead(fixture_path_);
  // Exactly the shortest length that is kept. The file still holds the full second of tone, since
  // the length is judged by the clock and not by the samples.
  clock_.Advance(milliseconds(700));

  auto path = (*rec)->Stop();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, folder() + "/" + FileName(FakeClock::kDefaultStart));
  const std::string wav = readFile(*path);
  // At least, not equal: the device may add silence before Stop. The 44 bytes are 12 of RIFF
  // header, 24 of format chunk and 8 of data chunk header.
  ASSERT_GE(wav.size(), 44 + fixture_.size());
  const uint32_t data = static_cast<uint32_t>(wav.size() - 44);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the sound.
  EXPECT_EQ(u32(wav, 4), 36 + data);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(wav, 16), 16u);
  EXPECT_EQ(u16(wav, 20), 1u);
  EXPECT_EQ(u16(wav, 22), 1u);
  EXPECT_EQ(u32(wav, 24), 16000u);
  // Bytes per second: 16000 samples of one channel at 2 bytes.
  EXPECT_EQ(u32(wav, 28), 32000u);
  EXPECT_EQ(u16(wav, 32), 2u);
  EXPECT_EQ(u16(wav, 34), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(wav, 40), data);
  EXPECT_EQ(wav.substr(44, fixture_.size()), fixture_) << "the sound as the device gave it";
  EXPECT_EQ(wav.find_first_not_of('\0', 44 + fixture_.size()), std::string::npos)
      << "silence after the input ran out";
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Cancel after Stop deletes the written file.
  (*rec)->Cancel();
  EXPECT_TRUE(files().empty());
}

TEST_F(MicrophoneTest, UnderTheMinimumNothingIsWritten) {
  auto rec = Start(folder(), clock_);
  ASSERT_TRUE(rec) << rec.error().Message();
  // One millisecond under the limit that the previous test meets.
  clock_.Advance(milliseconds(699));
  auto path = (*rec)->Stop();
  ASSERT_FALSE(path);
  EXPECT_TRUE(IsTooShort(path.error()));
  EXPECT_EQ(path.error().Message(), "запись слишком короткая");
  EXPECT_TRUE(files().empty());
  (*rec)->Cancel();
  // Cancel must also be harmless after a Stop that failed.
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(IsTooShort(Error::New("микрофон не передал звук")));
}

TEST_F(MicrophoneTest, RecordingsOfOneSecondGetTheirOwnFiles) {
  auto first = Start(folder(), clock_);
  auto second = Start(folder(), clock_);
  ASSERT_TRUE(first && second);
  // Returns once neither recording holds the input open, as the check covers the whole process.
  waitUntilRead(fixture_path_);
  clock_.Advance(milliseconds(1000));
  auto a = (*first)->Stop();
  auto b = (*second)->Stop();
  ASSERT_TRUE(a && b);
  // The clock has moved on a full second by now, so this name shows that the start time is used.
  const std::string name = FileName(FakeClock::kDefaultStart);
  EXPECT_EQ(*a, folder() + "/" + name);
  // The suffix goes before the extension: dropping the 4 characters of ".wav" and adding "-2.wav".
  EXPECT_EQ(*b, folder() + "/" + name.substr(0, name.size() - 4) + "-2.wav");
  EXPECT_EQ(readFile(*a).substr(44, fixture_.size()), fixture_);
  EXPECT_EQ(readFile(*b).substr(44, fixture_.size()), fixture_);
  EXPECT_EQ(files().size(), 2u);
}

TEST(MicrophoneFiles, NameAndWav) {
  const char* tz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FileName(FakeClock::kDefaultStart), "voice-20240101-000000.wav");
  // 13 h 45 min and 6.999 s give 134506: milliseconds are cut off, not rounded.
  EXPECT_EQ(FileName(FakeClock::kDefaultStart + std::chrono::hours(13) +
                     std::chrono::minutes(45) + std::chrono::milliseconds(6999)),
            "voice-20240101-134506.wav");
  if (tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "nolt-wav-" + std::to_string(getpid()) + ".wav";
  ASSERT_TRUE(writeWav(path, std::string("\x01\x02\x03\x04", 4)));
  const std::string wav = readFile(path);
  EXPECT_EQ(wav.size(), 48u);
  EXPECT_EQ(u32(wav, 40), 4u);
  EXPECT_EQ(wav.substr(44), std::string("\x01\x02\x03\x04", 4));
  std::remove(path.c_str());
  // writeWav does not create a missing folder but reports failure.
  EXPECT_FALSE(writeWav(dir + "no-such-folder/x.wav", "ab"));
}

// In a fresh process (the audio library starts once per process): an audio
// driver that does not exist leaves no microphone, and the library's own
// text follows the Russian lead.
TEST(MicrophoneErrors, TheAudioLibrarysTextFollowsARussianLead) {
  // This style runs the test binary again for the child, so audio opened earlier in this process
  // is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 1 if a call succeeded and 2 if the two messages differ. The pattern
  // checks the first message, and exit code 0 extends that to the second.
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "nolt-no-such-driver", 1);
        const Status available = Available();
        auto started = Start(::testing::TempDir() + "nolt-no-mic-" + std::to_string(getpid()));
        if (available || started) _exit(1);
        std::fprintf(stderr, "[%s] [%s]\n", available.error().Message().c_str(), started.error().Message().c_str());
        _exit(available.error().Message() == started.error().Message() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^\\[микрофон не найден: [^]]*nolt-no-such-driver[^]]*\\] ");
}

}  // namespace
}  // namespace nolt::voice
