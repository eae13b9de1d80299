#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>

#include "platform/random.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {

Status FillRandom(std::span<unsigned char> out) {
  // One call takes at most a ULONG's worth of bytes.
  constexpr size_t kChunk = 0x7fffffff;
  for (size_t done = 0; done < out.size();) {
    const ULONG n = static_cast<ULONG>(std::min(kChunk, out.size() - done));
    const NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return Fail(SystemError("нет источника случайных чисел", static_cast<unsigned long>(st)));
    done += n;
  }
  return Ok();
}

}  // namespace nolt::platform
