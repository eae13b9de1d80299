// Recording the default microphone into a WAV file for voice messages:
// 16 kHz mono 16-bit, at most ten minutes; a recording under 0.7 s is refused.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace nolt::voice {

inline constexpr int kSampleRate = 16000;
inline constexpr int kChannels = 1;
inline constexpr int kBits = 16;
inline constexpr size_t kBufferBytes = 8000;  // 250 ms of sound per device buffer
inline constexpr auto kPoll = std::chrono::milliseconds(40);
inline constexpr auto kMaxLength = std::chrono::seconds(600);
inline constexpr auto kMinLength = std::chrono::milliseconds(700);

// The error of a recording stopped under kMinLength: "запись слишком короткая".
const Error& ErrTooShort();
// Whether e is ErrTooShort (callers show a hint of their own instead).
bool IsTooShort(const Error& e);

// A running recording. Stop and Cancel may come from any task; whichever
// comes first ends the recording.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Ends the recording and deletes its file.
  virtual void Cancel() = 0;
  // Ends the recording and writes the WAV file; its path, or an error.
  virtual Result<std::string> Stop() = 0;
};

// No error when the system has a capture device, else "микрофон не найден".
Status Available();

// Starts recording into a new file "voice-YYYYMMDD-HHMMSS.wav" (local time of
// the start) in folder, created owner-only. A name already taken gets "-2",
// "-3", ... before ".wav"; the name is held by an empty file until Stop.
// Times (the minimum length, the poll, the cap) run on clock.
Result<std::unique_ptr<Recorder>> Start(const std::string& folder, Clock& clock = RealClock());

// The file name for a recording started at t (local time).
std::string FileName(TimePoint t);

// Writes the 44-byte header and the sound to path (owner-only); a partly
// written file stays on failure.
Status writeWav(const std::string& path, std::string_view pcm);

}  // namespace nolt::voice
