// Chime playback through SDL2's audio queue.
#include <SDL.h>

#include "platform/chime_os.h"
#include "platform/linux/audio_linux.h"

namespace nolt::chime {
namespace {

constexpr Uint32 kDrainPollMs = 10;  // how often the queue is checked while playing

}  // namespace

Status playWAV(const std::string& wav) {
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
