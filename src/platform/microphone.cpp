// The recorder's parts that do not touch the device.
#include "platform/microphone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

}  // namespace nolt::voice
