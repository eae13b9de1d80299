#include "platform/linux/audio_linux.h"

#include <SDL.h>

#include <mutex>
#include <optional>

namespace nolt::platform {

Status InitAudio() {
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

Error AudioError(const char* what) { return Error::Wrap(what, Error::New(SDL_GetError())); }

}  // namespace nolt::platform
