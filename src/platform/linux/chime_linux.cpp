// Chime playback through SDL2's audio queue.
#include <SDL.h>

#include <map>
#include <mutex>

#include "platform/chime.h"

namespace nolt::chime {
namespace {

constexpr Uint32 kDrainPollMs = 10;  // how often the queue is checked while playing

Error sdlError(const char* what) { return Error::Wrap(what, Error::New(SDL_GetError())); }

}  // namespace

Status play(Kind kind) {
  static std::mutex mu;  // one chime at a time; guards the cache and the subsystem flag
  static std::map<Kind, std::string> cache;
  static bool audio_ready = false;
  std::lock_guard lock(mu);

  const Kind key = kind == kRequest ? kRequest : kDone;
  std::string& wav = cache[key];
  if (wav.empty()) wav = WAV(key);

  if (!audio_ready) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(sdlError("звук недоступен"));
    audio_ready = true;
  }

  SDL_AudioSpec spec;
  Uint8* samples = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size())), 1, &spec,
                      &samples, &length)) {
    return Fail(sdlError("не удалось прочитать звук"));
  }
  SDL_AudioSpec obtained;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, &obtained, 0);
  if (device == 0) {
    SDL_FreeWAV(samples);
    return Fail(sdlError("не удалось открыть звуковое устройство"));
  }
  const int queued = SDL_QueueAudio(device, samples, length);
  SDL_FreeWAV(samples);
  if (queued != 0) {
    SDL_CloseAudioDevice(device);
    return Fail(sdlError("не удалось воспроизвести звук"));
  }
  SDL_PauseAudioDevice(device, 0);
  while (SDL_GetQueuedAudioSize(device) > 0) SDL_Delay(kDrainPollMs);
  // The device still holds its last buffer when the queue runs dry.
  SDL_Delay(static_cast<Uint32>(obtained.samples) * 1000 / static_cast<Uint32>(obtained.freq) + 1);
  SDL_CloseAudioDevice(device);
  return Ok();
}

}  // namespace nolt::chime
