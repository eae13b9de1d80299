/*
 * Readies SDL audio and loads WAV sounds for playback: QueueWAV decodes the bytes, opens an output
 * device for their format and puts the samples in its queue, leaving the start to the caller.
 */
#include "platform/linux/audio_linux.h"

#include <algorithm>
#include <string>
#include <mutex>
#include <optional>

namespace nolt::platform {

Status InitAudio() {
  // Held through the initialisation too, so a second thread waits for the first result; a failure
  // is kept as well and not retried.
  static std::mutex mu;
  static std::optional<Status> result;  // guarded by mu
  std::lock_guard lock(mu);
  if (!result) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      result = Ok();
    } else {
      result = Fail(AudioError("звук недоступен"));
    }
  }
  return *result;
}

Error AudioError(const char* what) {
  const std::string text = SDL_GetError();
  return text.empty() ? Error::New(what) : Error::Wrap(what, Error::New(text));
}

Result<QueuedSound> QueueWAV(std::string_view bytes, Uint16 buffer_samples) {
  SDL_AudioSpec spec;
  Uint8* samples = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, &spec,
                      &samples, &length)) {
    return Fail(AudioError("не удалось прочитать звук"));
  }
  if (buffer_samples != 0) spec.samples = buffer_samples;
  QueuedSound sound;
  sound.device = SDL_OpenAudioDevice(nullptr, 0, &spec, &sound.obtained, 0);
  if (sound.device == 0) {
    SDL_FreeWAV(samples);
    return Fail(AudioError("не удалось открыть звуковое устройство"));
  }
  // SDL copies the samples into its queue, so the WAV buffer can go right after, whatever the
  // outcome.
  const int queued = SDL_QueueAudio(sound.device, samples, length);
  SDL_FreeWAV(samples);
  if (queued != 0) {
    // Built before the close, as later SDL calls may replace the last error.
    Error e = AudioError("не удалось воспроизвести звук");
    SDL_CloseAudioDevice(sound.device);
    return Fail(std::move(e));
  }
  return sound;
}

// The added 1 rounds up: 4096 frames at 48000 Hz give 85 + 1 = 86 ms. A zero rate counts as 1,
// which avoids dividing by zero.
std::chrono::milliseconds LastBufferTime(const SDL_AudioSpec& obtained) {
  return std::chrono::milliseconds(static_cast<int64_t>(obtained.samples) * 1000 /
                                       std::max(obtained.freq, 1) +
                                   1);
}

}  // namespace nolt::platform
