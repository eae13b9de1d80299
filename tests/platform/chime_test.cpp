/*
 * Checks the chimes from single samples up to the sound device. PCM makes the samples, WAV puts a
 * header before them, Gate decides whether a chime may sound at a given time, and Player joins the
 * gate to a clock, a play function and a log. Gate and Player run on made-up time, so the two
 * second rule is tested without waiting. The last test plays a chime through SDL into a file and
 * looks for the very samples that WAV holds.
 */
#include "platform/chime.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace nolt::chime {
namespace {

using std::chrono::milliseconds;

// Sample values worked out by hand from the note table and the envelope
// formula (attack over 8 ms, e^(-5.5 t/d) decay, fundamental + 0.25 octave).
struct SampleCase {
  Kind kind;
  size_t index;
  int16_t value;
};

TEST(ChimePCM, LengthsAndSamples) {
  // At 44,100 samples a second the request chime lasts 0.45 s, three times 3969 + 2646 samples.
  // The done chime is 7056 + 1323 + 16758 = 25137 samples, or 0.57 s.
  EXPECT_EQ(PCM(kRequest).size(), 19845u);
  EXPECT_EQ(PCM(kDone).size(), 25137u);
  EXPECT_EQ(PCM(7), PCM(kDone)) << "an unknown kind sounds like done";

  // The indexes sit where the formula changes. The 8 ms attack is 352.8 samples long, so 352 is
  // still inside it and 353 is past it. Notes are compared at equal distance from their start:
  // 100, 6615 + 100 and 13230 + 100 all give -379.
  const SampleCase cases[] = {
      // request: 3 x (3969 tone + 2646 silence)
      {kRequest, 0, 0},      {kRequest, 1, 14},      {kRequest, 10, 407},
      {kRequest, 100, -379}, {kRequest, 352, -983},  // last sample of the attack
      {kRequest, 353, -2097}, {kRequest, 1000, -3456}, {kRequest, 3968, -52},
      {kRequest, 3969, 0},   {kRequest, 6614, 0},    // the silence after note 1
      {kRequest, 6615, 0},   {kRequest, 6715, -379}, // note 2 repeats note 1
      {kRequest, 13330, -379}, {kRequest, 19844, 0},
      // done: 7056 at 784 Hz + 1323 silence, then 16758 at 1175 Hz
      {kDone, 0, 0},         {kDone, 1, 5},          {kDone, 10, 353},
      {kDone, 100, -3218},   {kDone, 352, 8474},     {kDone, 353, 7910},
      {kDone, 1000, -5629},  {kDone, 7056, 0},       {kDone, 8378, 0},
      {kDone, 8379, 0},      {kDone, 8380, 8},       {kDone, 8479, -2009},
      {kDone, 25136, 3},
  };
  const std::vector<int16_t> request = PCM(kRequest);
  const std::vector<int16_t> done = PCM(kDone);
  for (const SampleCase& c : cases) {
    const std::vector<int16_t>& pcm = c.kind == kRequest ? request : done;
    EXPECT_EQ(pcm.at(c.index), c.value) << "kind " << c.kind << " sample " << c.index;
  }
  for (const auto* pcm : {&request, &done}) {
    // Only the lower end needs a check, as the type itself stops at 32767. The value -32768 would
    // break the symmetry of the range.
    for (int16_t s : *pcm) ASSERT_GE(s, -32767);
  }
}

TEST(ChimeWAV, HeaderThenSamples) {
  for (Kind kind : {kRequest, kDone}) {
    const std::string wav = WAV(kind);
    const std::vector<int16_t> pcm = PCM(kind);
    ASSERT_EQ(wav.size(), 44 + 2 * pcm.size());
    // Puts a little-endian number together byte by byte. Each char goes through uint8_t first,
    // because a signed char of 0x80 or more would otherwise fill the upper bits with ones.
    auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(wav[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 3])) << 24;
    };
    // Reads four bytes and keeps two, so the offset must have at least four bytes left after it.
    auto u16 = [&](size_t at) { return u32(at) & 0xffff; };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 44 + 2n - 8 = 36 + 2n for n samples.
    EXPECT_EQ(u32(4), 36 + 2 * pcm.size());
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 44100u);
    // Bytes a second: 44,100 samples of one channel at two bytes each. The next field is the size
    // of one such frame.
    EXPECT_EQ(u32(28), 88200u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 2 * pcm.size());
    EXPECT_EQ(static_cast<int16_t>(u16(44 + 2 * 1000)), pcm[1000]);
  }
  EXPECT_EQ(WAV(kRequest).size(), 39734u);
  EXPECT_EQ(WAV(kDone).size(), 50318u);
}

TEST(ChimeGate, Sequences) {
  struct Step {
    int at_ms;
    Kind kind;
    bool allowed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A chime is held back when less than 2 s have passed since the last one allowed, except a
  // request that follows a done. A refused chime does not restart the wait: the request at 2.1 s
  // passes although one was refused 0.6 s before it.
  const Case cases[] = {
      {"done then request 1 s later", {{0, kDone, true}, {1000, kRequest, true}}},
      {"request, request at 1.5 s, request at 2.1 s",
       {{0, kRequest, true}, {1500, kRequest, false}, {2100, kRequest, true}}},
      {"request then done 1 s later", {{0, kRequest, true}, {1000, kDone, false}}},
      {"done then done 1 s later", {{0, kDone, true}, {1000, kDone, false}}},
      {"exactly 2 s apart", {{0, kRequest, true}, {2000, kRequest, true}}},
      {"1.999 s apart", {{0, kDone, true}, {1999, kDone, false}}},
      {"request after done resets the gate",
       {{0, kDone, true}, {500, kRequest, true}, {1000, kRequest, false}}},
  };
  for (const Case& c : cases) {
    Gate gate;
    const TimePoint start = FakeClock::kDefaultStart;
    for (const Step& s : c.steps) {
      EXPECT_EQ(gate.Allow(s.kind, start + milliseconds(s.at_ms)), s.allowed)
          << c.name << " at " << s.at_ms << " ms";
    }
  }
  Gate gate;
  const TimePoint start = FakeClock::kDefaultStart;
  ASSERT_TRUE(gate.Allow(kDone, start));
  // One nanosecond short of the limit is refused, and exactly 2 s passes, so the comparison must
  // not be made in rounded milliseconds.
  EXPECT_FALSE(gate.Allow(kDone, start + std::chrono::nanoseconds(1'999'999'999)));
  EXPECT_TRUE(gate.Allow(kDone, start + std::chrono::nanoseconds(2'000'000'000)));
}

// Records the chimes a player starts.
struct FakeSound {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Kind> played;
  std::vector<std::string> logged;

  // Waits in real time, at most 10 s, until at least the given numbers are reached. The player may
  // call back from another thread, so the lists are read under the mutex. A timeout is recorded as
  // a failure but returns only from this helper; the test goes on.
  void WaitFor(size_t plays, size_t logs) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                            [&] { return played.size() >= plays && logged.size() >= logs; }));
  }
};

TEST(ChimePlayer, GateOnTheClockAndFirstFailureLogged) {
  FakeClock clock;
  FakeSound sound;
  // Declared after the clock and the sound it refers to, so it is destroyed before them. The play
  // function fails each time, which gives each played chime an error that could be logged.
  Player player(
      clock,
      [&](Kind k) -> Status {
        std::lock_guard lock(sound.mu);
        sound.played.push_back(k);
        sound.cv.notify_all();
        return Fail("нет устройства");
      },
      [&](const std::string& line) {
        std::lock_guard lock(sound.mu);
        sound.logged.push_back(line);
        sound.cv.notify_all();
      });

  player.Play(kRequest);
  sound.WaitFor(1, 1);
  clock.Advance(milliseconds(1500));
  player.Play(kRequest);  // held by the gate
  // Now 2.1 s after the first chime, so the gate lets the done chime through; at 1.5 s the request
  // was still held.
  clock.Advance(milliseconds(600));
  player.Play(kDone);
  // Two plays but still one log line: the second failure must not be reported again.
  sound.WaitFor(2, 1);

  std::lock_guard lock(sound.mu);
  EXPECT_EQ(sound.played, (std::vector<Kind>{kRequest, kDone}));
  ASSERT_EQ(sound.logged.size(), 1u);
  EXPECT_EQ(sound.logged[0], "звуковой сигнал: нет устройства");
}

// Plays through SDL's disk driver, which writes what the device would sound.
TEST(ChimePlay, ReachesTheSoundDevice) {
  const std::string out = ::testing::TempDir() + "chime-disk-" + std::to_string(getpid()) + ".raw";
  // The driver and its output file must be chosen before SDL opens the audio device. If something
  // in this process opened it earlier with another driver, the file proves nothing and the test is
  // skipped below.
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "disk");
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);  // ms per buffer: faster than real time

  ASSERT_TRUE(play(kRequest)) << SDL_GetError();
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::string(driver) != "disk") GTEST_SKIP() << "audio already opened elsewhere";

  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string wav = WAV(kRequest);
  // A view into wav, past the 44 byte header, so wav has to stay alive and unchanged while pcm is
  // used.
  const std::string_view pcm = std::string_view(wav).substr(44);
  // The device may sound silence before the chime starts; the chime follows whole.
  const size_t first = bytes.find_first_not_of('\0');
  ASSERT_NE(first, std::string::npos);
  ASSERT_GE(first, 2u);
  // The chime's second sample is 14, so the first byte that is not zero belongs to it. Rounding
  // down to an even offset finds that sample's start, and two bytes less is the first sample.
  // After 4096 bytes of silence, first is 4098 and start is 4096.
  const size_t start = first - first % 2 - 2;  // the chime's first sample is 0
  ASSERT_GE(bytes.size(), start + pcm.size());
  EXPECT_EQ(std::string_view(bytes).substr(start, pcm.size()), pcm);
  std::remove(out.c_str());
}

}  // namespace
}  // namespace nolt::chime
