// Reading text aloud with the system's speech synthesizer (espeak-ng; on
// Windows its own synthesizer through a hidden PowerShell) and playing WAV
// files. One sound at a time for the whole program: a new call
// ends the one before, and Stop ends the current one.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::speech {

// Speaks text; returns when the speech has ended or was ended (then no
// error). Blocks: call it on a task of its own. Any thread.
Status Speak(std::string_view text);
// Plays a WAV file; returns when playback has ended or was ended (then no
// error). Blocks. Any thread.
Status PlayWAV(const std::string& path);
// Ends the current speech or playback at once; nothing when there is none.
void Stop();

// True when more than a third of the text's letters are Cyrillic.
bool isRussian(std::string_view text);

// The synthesizer's command line for a text (program first): the Russian voice
// for Russian text. The text itself goes to its standard input, never onto
// the command line. Without a Russian voice the default one reads.
std::vector<std::string> SpeakArgs(std::string_view text, const std::string& program = "espeak-ng");

#ifdef _WIN32
inline constexpr const char* kDefaultProgram = "powershell";
// The PowerShell command that reads its standard input aloud, with the first
// Russian voice for Russian text when one is installed.
std::string SpeakScript(std::string_view text);
// The command that plays the WAV file named by the variable NOLT_WAV.
inline constexpr std::string_view kPlayScript = "(New-Object System.Media.SoundPlayer $env:NOLT_WAV).PlaySync()";
#else
inline constexpr const char* kDefaultProgram = "espeak-ng";
#endif

// One player of speech and WAV files. The functions above use one for the
// whole program. Any thread.
class Speaker {
 public:
  struct Options {
    std::string Program = kDefaultProgram;
    // Runs after a call became current and before it starts its work (tests).
    std::function<void()> BeforeStart;
  };

  Speaker();
  explicit Speaker(Options options);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  Status Speak(std::string_view text);
  Status PlayWAV(const std::string& path);
  // The WAV file that Speak would play, without playing it; like Speak it is
  // the current call until it returns, and nullopt when it was ended.
  Result<std::optional<std::string>> Synthesize(std::string_view text);
  void Stop();

  struct Job;

 private:
  std::shared_ptr<Job> begin();
  Status end(const std::shared_ptr<Job>& job, Status result);
  Result<std::optional<std::string>> synthesize(const std::shared_ptr<Job>& job, std::string_view text);
  Result<std::optional<std::string>> run(const std::shared_ptr<Job>& job,
                                         const std::vector<std::string>& args, std::string_view text);
  Status play(const std::shared_ptr<Job>& job, std::string_view wav_bytes);
  void stopLocked();

  const Options options_;
  std::mutex mu_;
  std::condition_variable cv_;  // wakes a playing call when it is ended
  std::shared_ptr<Job> current_;  // guarded by mu_
};

}  // namespace nolt::speech
