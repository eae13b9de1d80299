/*
 * Checks how recordings reach the disk and what happens without a microphone. One test writes
 * samples to a WAV file and reads the raw bytes back; the other runs only where no capture device
 * exists.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <filesystem>

#include "platform/microphone.h"
#include "stand_in.h"

namespace nolt::voice {
namespace {

TEST(MicrophoneWindows, WavIsWrittenByteForByteUnderAUnicodePath) {
  const std::string dir = ::testing::TempDir() + "nolt-голос-" + std::to_string(GetCurrentProcessId());
  std::filesystem::create_directories(std::filesystem::u8path(dir));
  const std::string path = dir + "\\запись.wav";
  // The length is explicit because a C string would end at the zero, after 4 bytes.
  const std::string pcm("\n\r\n\x1a\0\n", 6);  // what a text-mode file would change
  ASSERT_TRUE(writeWav(path, pcm));
  const std::string wav = nolt::testing::ReadAll(std::filesystem::u8path(path));
  // 44 bytes of header and 6 of samples make 50.
  EXPECT_EQ(wav.size(), 44 + pcm.size());
  EXPECT_EQ(wav.substr(44), pcm);
  std::filesystem::remove_all(std::filesystem::u8path(dir));
}

TEST(MicrophoneWindows, WithoutACaptureDeviceNothingStartsAndNoFileStays) {
  if (waveInGetNumDevs() != 0) GTEST_SKIP() << "this system has a capture device";
  // Not created here, so its absence at the end shows that Start made nothing.
  const std::string dir = ::testing::TempDir() + "nolt-mic-" + std::to_string(GetCurrentProcessId());
  auto st = Available();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "микрофон не найден");
  auto rec = Start(dir);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().Message(), "микрофон не найден");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace nolt::voice
