#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "platform/random.h"

namespace nolt::platform {

Status FillRandom(std::span<unsigned char> out) {
  size_t got = 0;
  // getrandom may return fewer bytes than asked (beyond 256 bytes, or when a
  // signal arrives), so it is called until the buffer is full.
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::New("нет источника случайных чисел: " + std::generic_category().message(errno)));
    }
    got += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace nolt::platform
