// Chime playback through the multimedia library's PlaySound, from memory.
#include <windows.h>
#include <mmsystem.h>

#include "platform/chime_os.h"
#include "platform/windows/wide_windows.h"

namespace nolt::chime {

Status playWAV(const std::string& wav) {
  // Synchronous; no default sound when the data cannot be played.
  if (!PlaySoundA(wav.data(), nullptr, SND_MEMORY | SND_NODEFAULT)) {
    return Fail(platform::LastError("PlaySound"));
  }
  return Ok();
}

}  // namespace nolt::chime
