// Capture through SDL2: the device queues what it records; a collecting task
// takes the queue every 40 ms, and the file is written at Stop.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/context.h"
#include "base/task.h"
#include "platform/linux/audio_linux.h"
#include "platform/microphone.h"

namespace nolt::voice {
namespace {

constexpr int kMaxNameTries = 1000;  // "-2" ... before giving up on a folder

Error systemError(const std::string& what) {
  return Error::Wrap(what, Error::New(std::strerror(errno)));
}

// mkdir -p with owner-only permission for the folders it makes.
Status makeFolder(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(systemError("не удалось создать папку " + part));
    }
  }
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return Fail(systemError("не удалось создать папку " + path));
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return Fail(systemError("не удалось создать папку " + path));
  }
  return Ok();
}

// Takes the first free name for a recording by creating it empty, so that
// recordings started within one second never share a file.
Result<std::string> reserveFile(const std::string& folder, TimePoint start) {
  const std::string name = FileName(start);
  const std::string stem = name.substr(0, name.size() - 4);  // without ".wav"
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string path =
        folder + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".wav");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return Fail(systemError("не удалось создать " + path));
  }
  errno = EEXIST;
  return Fail(systemError("не удалось создать файл записи в " + folder));
}

// What the recorder and its collecting task share.
struct Capture {
  SDL_AudioDeviceID device = 0;
  std::mutex mu;
  std::string pcm;  // guarded by mu
  WaitGroup loop;   // done when the collecting task has ended

  // Takes everything the device has queued.
  void collect() {
    char buf[kBufferBytes];
    for (;;) {
      const Uint32 n = SDL_DequeueAudio(device, buf, sizeof buf);
      if (n == 0) return;
      std::lock_guard lock(mu);
      pcm.append(buf, n);
    }
  }
};

class sdlRecorder final : public Recorder {
 public:
  sdlRecorder(std::shared_ptr<Capture> capture, std::string path, TimePoint start, Clock& clock)
      : capture_(std::move(capture)), path_(std::move(path)), start_(start), clock_(clock) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock_), kMaxLength);
    stop_ = std::move(cancel);
    capture_->loop.Add();
    Go([capture = capture_, ctx] {
      while (Sleep(ctx, kPoll)) capture->collect();
      // At the cap the device stops; what it queued is taken at the end.
      SDL_PauseAudioDevice(capture->device, 1);
      capture->loop.Done();
    });
  }

  ~sdlRecorder() override { finish(); }

  void Cancel() override {
    finish();
    unlink(path_.c_str());
  }

  Result<std::string> Stop() override {
    finish();
    if (clock_.Now() - start_ < kMinLength) {
      dropEmptyFile();
      return Fail(ErrTooShort());
    }
    std::string pcm;
    {
      std::lock_guard lock(capture_->mu);
      pcm = capture_->pcm;
    }
    if (pcm.empty()) {
      dropEmptyFile();
      return Fail("микрофон не передал звук");
    }
    if (auto st = writeWav(path_, pcm); !st) return Fail(st.error());
    return path_;
  }

 private:
  // Ends the recording once: stops the collecting task, then the device.
  void finish() {
    std::call_once(once_, [&] {
      stop_();
      capture_->loop.Wait();
      SDL_PauseAudioDevice(capture_->device, 1);
      capture_->collect();
      SDL_CloseAudioDevice(capture_->device);
    });
  }

  // Frees the name held since Start when no sound was written under it.
  void dropEmptyFile() {
    struct stat st{};
    if (stat(path_.c_str(), &st) == 0 && st.st_size == 0) unlink(path_.c_str());
  }

  const std::shared_ptr<Capture> capture_;
  const std::string path_;
  const TimePoint start_;
  Clock& clock_;
  CancelFunc stop_;
  std::once_flag once_;
};

}  // namespace

Status Available() {
  if (!platform::InitAudio()) return Fail("микрофон не найден");
  // -1: the driver cannot list its devices; opening the default one decides.
  if (SDL_GetNumAudioDevices(1) == 0) return Fail("микрофон не найден");
  return Ok();
}

Result<std::unique_ptr<Recorder>> Start(const std::string& folder, Clock& clock) {
  if (auto st = Available(); !st) return Fail(st.error());
  if (auto st = makeFolder(folder); !st) return Fail(st.error());
  const TimePoint start = clock.Now();
  auto path = reserveFile(folder, start);
  if (!path) return Fail(path.error());

  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = kChannels;
  want.samples = kBufferBytes / 2;
  SDL_AudioSpec have{};
  auto capture = std::make_shared<Capture>();
  capture->device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (capture->device == 0) {
    Error e = platform::AudioError("микрофон недоступен");
    unlink(path->c_str());
    return Fail(std::move(e));
  }
  SDL_PauseAudioDevice(capture->device, 0);
  return std::make_unique<sdlRecorder>(std::move(capture), std::move(*path), start, clock);
}

}  // namespace nolt::voice
