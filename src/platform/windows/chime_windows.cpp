// Chime playback through the multimedia library's PlaySound, from memory.
#include <windows.h>
#include <mmsystem.h>

#include <map>
#include <mutex>

#include "platform/chime.h"
#include "platform/windows/wide_windows.h"

namespace nolt::chime {

Status play(Kind kind) {
  static std::mutex mu;  // one chime at a time; guards the cache
  static std::map<Kind, std::string> cache;
  std::lock_guard lock(mu);

  const Kind key = kind == kRequest ? kRequest : kDone;
  std::string& wav = cache[key];
  if (wav.empty()) wav = WAV(key);

  // Synchronous; no default sound when the data cannot be played.
  if (!PlaySoundA(wav.data(), nullptr, SND_MEMORY | SND_NODEFAULT)) {
    return Fail(platform::LastError("PlaySound"));
  }
  return Ok();
}

}  // namespace nolt::chime
