// Capture through SDL2: the device queues what it records; a collecting task
// takes the queue every 40 ms, and the file is written at Stop.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/audio_linux.h"
#include "platform/microphone.h"
#include "platform/microphone_os.h"

namespace nolt::voice {
namespace {

// Takes what the device queues; at Paused it stops, and what it queued is
// taken at Close.
class sdlDevice final : public os::Device {
 public:
  explicit sdlDevice(SDL_AudioDeviceID device) : device_(device) {}

  void Collect() override {
    char buf[kBufferBytes];
    for (;;) {
      const Uint32 n = SDL_DequeueAudio(device_, buf, sizeof buf);
      if (n == 0) return;
      Append(buf, n);
    }
  }

  void Paused() override { SDL_PauseAudioDevice(device_, 1); }

  void Close() override {
    SDL_PauseAudioDevice(device_, 1);
    Collect();
    SDL_CloseAudioDevice(device_);
  }

 private:
  const SDL_AudioDeviceID device_;
};

}  // namespace

namespace os {

Error fileError(const std::string& what) { return Error::Wrap(what, Error::New(std::strerror(errno))); }

// mkdir -p with owner-only permission for the folders it makes.
Status makeFolder(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(fileError("не удалось создать папку " + part));
    }
  }
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return Fail(fileError("не удалось создать папку " + path));
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return Fail(fileError("не удалось создать папку " + path));
  }
  return Ok();
}

bool createEmpty(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

void removeIfEmpty(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && st.st_size == 0) unlink(path.c_str());
}

Result<std::unique_ptr<Device>> openDevice() {
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = kChannels;
  want.samples = kBufferBytes / 2;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (device == 0) return Fail(platform::AudioError("микрофон недоступен"));
  SDL_PauseAudioDevice(device, 0);
  return std::make_unique<sdlDevice>(device);
}

}  // namespace os

// The audio library's own texts (English) come after a Russian lead.
Status Available() {
  if (Status st = platform::InitAudio(); !st) {
    const Error* cause = st.error().cause();
    return Fail(cause != nullptr ? Error::Wrap("микрофон не найден", *cause) : Error::New("микрофон не найден"));
  }
  SDL_ClearError();
  // -1: the driver cannot list its devices; opening the default one decides.
  if (SDL_GetNumAudioDevices(1) == 0) return Fail(platform::AudioError("микрофон не найден"));
  return Ok();
}

}  // namespace nolt::voice
