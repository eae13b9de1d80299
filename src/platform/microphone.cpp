// The recorder around the platform's capture device: the recording's file,
// the collecting task, the length checks and the WAV file.
#include "platform/microphone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/context.h"
#include "base/task.h"
#include "platform/microphone_os.h"
#include "platform/wav.h"
#ifdef _WIN32
#include <sys/stat.h>

#include "platform/windows/wide_windows.h"
#endif

namespace nolt::voice {
namespace {

Error systemError(const std::string& what) {
  return Error::Wrap(what, Error::New(std::strerror(errno)));
}

constexpr int kMaxNameTries = 1000;  // "-2" ... before giving up on a folder

// Takes the first free name for a recording by creating it empty, so that
// recordings started within one second never share a file.
Result<std::string> reserveFile(const std::string& folder, TimePoint start) {
  const std::string name = FileName(start);
  const std::string stem = name.substr(0, name.size() - 4);  // without ".wav"
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string path =
        folder + os::kPathSeparator + (n == 1 ? name : stem + "-" + std::to_string(n) + ".wav");
    if (os::createEmpty(path)) return path;
    if (errno != EEXIST) return Fail(os::fileError("не удалось создать " + path));
  }
  errno = EEXIST;
  return Fail(os::fileError("не удалось создать файл записи в " + folder));
}

// What the recorder and its collecting task share.
struct Capture {
  std::unique_ptr<os::Device> device;
  WaitGroup loop;  // done when the collecting task has ended
};

class deviceRecorder final : public Recorder {
 public:
  deviceRecorder(std::shared_ptr<Capture> capture, std::string path, TimePoint start, Clock& clock)
      : capture_(std::move(capture)), path_(std::move(path)), start_(start), clock_(clock) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock_), kMaxLength);
    stop_ = std::move(cancel);
    capture_->loop.Add();
    Go([capture = capture_, ctx] {
      while (Sleep(ctx, kPoll)) capture->device->Collect();
      capture->device->Paused();
      capture->loop.Done();
    });
  }

  ~deviceRecorder() override { finish(); }

  void Cancel() override {
    finish();
    os::removeFile(path_);
  }

  Result<std::string> Stop() override {
    finish();
    if (clock_.Now() - start_ < kMinLength) {
      os::removeIfEmpty(path_);  // frees the name held since Start
      return Fail(ErrTooShort());
    }
    const std::string pcm = capture_->device->Sound();
    if (pcm.empty()) {
      os::removeIfEmpty(path_);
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
      capture_->device->Close();
    });
  }

  const std::shared_ptr<Capture> capture_;
  const std::string path_;
  const TimePoint start_;
  Clock& clock_;
  CancelFunc stop_;
  std::once_flag once_;
};

}  // namespace

const Error& ErrTooShort() {
  static const Error e = Error::New("запись слишком короткая");
  return e;
}

bool IsTooShort(const Error& e) {
  return e.kind() == ErrorKind::kOther && !e.cause() && e.text() == ErrTooShort().text();
}

std::string FileName(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  char name[64];
  std::strftime(name, sizeof name, "voice-%Y%m%d-%H%M%S.wav", &local);
  return name;
}

Status writeWav(const std::string& path, std::string_view pcm) {
#ifdef _WIN32
  // Binary, and the path as UTF-16 (the profile folders are the user's own).
  const int fd = _wopen(platform::Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
  if (fd < 0) return Fail(systemError("не удалось записать " + path));
  std::string bytes = wav::Header(kSampleRate, kChannels, kBits, static_cast<uint32_t>(pcm.size()));
  bytes.append(pcm);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = systemError("не удалось записать " + path);
      close(fd);
      return Fail(std::move(e));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (close(fd) != 0) return Fail(systemError("не удалось записать " + path));
  return Ok();
}

Result<std::unique_ptr<Recorder>> Start(const std::string& folder, Clock& clock) {
  if (auto st = Available(); !st) return Fail(st.error());
  if (auto st = os::makeFolder(folder); !st) return Fail(st.error());
  const TimePoint start = clock.Now();
  auto path = reserveFile(folder, start);
  if (!path) return Fail(path.error());
  auto capture = std::make_shared<Capture>();
  auto device = os::openDevice();
  if (!device) {
    os::removeFile(*path);
    return Fail(device.error());
  }
  capture->device = std::move(*device);
  return std::make_unique<deviceRecorder>(std::move(capture), std::move(*path), start, clock);
}

}  // namespace nolt::voice
