// Synthesised notification chimes: the request chime (three quick high beeps)
// and the done chime (two rising notes), with a rate gate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace nolt::chime {

// Kind of chime: 0 done, 1 request; any other value sounds like done.
using Kind = int;
inline constexpr Kind kDone = 0;
inline constexpr Kind kRequest = 1;

inline constexpr int kSampleRate = 44100;  // mono, signed 16-bit

// The samples of a chime. Pure; the same for every call.
std::vector<int16_t> PCM(Kind kind);

// A WAV file of a chime: the 44-byte RIFF header, then PCM(kind) little-endian.
std::string WAV(Kind kind);

// Drops a chime that follows the last allowed one by less than 2 s, unless it
// is a request chime after a done chime. Any thread.
class Gate {
 public:
  // True when the chime may sound; records it then. A refused chime changes nothing.
  bool Allow(Kind kind, TimePoint now);

 private:
  std::mutex mu_;
  std::optional<TimePoint> last_;  // guarded by mu_
  Kind last_kind_ = kDone;         // guarded by mu_
};

using LogFn = std::function<void(const std::string&)>;

// A gate in front of a player: Play asks the gate on the clock's time and,
// when allowed, runs the player on a task of its own. Only the first failure
// of the player is logged ("звуковой сигнал: ..."). Any thread.
class Player {
 public:
  using PlayFn = std::function<Status(Kind)>;
  Player(Clock& clock, PlayFn play, LogFn log);

  // Returns at once.
  void Play(Kind kind);

 private:
  // Shared with the playing tasks, which may outlive the player.
  struct Shared {
    PlayFn play;
    LogFn log;
    std::atomic<bool> failed_once{false};
  };

  Clock& clock_;
  Gate gate_;
  std::shared_ptr<Shared> shared_;
};

// Where the program's chimes log their first failure (the program's log).
// Call once at start-up, before the first chime.
void SetLog(LogFn log);

// Plays a chime under the program's gate, on a task of its own. Returns at once.
void Play(Kind kind);

// Plays a chime on the sound device and returns when it has finished. Chimes
// play one after another, never overlapping; each kind is synthesised once.
Status play(Kind kind);

}  // namespace nolt::chime
