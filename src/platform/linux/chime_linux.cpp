// Chime playback through SDL2's audio queue.
#include <SDL.h>

#include <map>
#include <mutex>

#include "platform/chime.h"
#include "platform/linux/audio_linux.h"

namespace nolt::chime {
namespace {

constexpr Uint32 kDrainPollMs = 10;  // how often the queue is checked while playing

}  // namespace

Status play(Kind kind) {
  static std::mutex mu;  // one chime at a time; guards the cache
  static std::map<Kind, std::string> cache;
  std::lock_guard lock(mu);

  const Kind key = kind == kRequest ? kRequest : kDone;
  std::string& wav = cache[key];
  if (wav.empty()) wav = WAV(key);

  if (auto st = platform::InitAudio(); !st) return st;

  auto sound = platform::QueueWAV(wav);
  if (!sound) return Fail(sound.error());
  SDL_PauseAudioDevice(sound->device, 0);
  while (SDL_GetQueuedAudioSize(sound->device) > 0) SDL_Delay(kDrainPollMs);
  SDL_Delay(static_cast<Uint32>(platform::LastBufferTime(sound->obtained).count()));
  SDL_CloseAudioDevice(sound->device);
  return Ok();
}

}  // namespace nolt::chime
