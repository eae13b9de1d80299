// The process's one SDL audio subsystem, shared by chimes, speech and capture,
// and WAV sounds queued on an output device.
#pragma once

#include <SDL.h>

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace nolt::platform {

// Initialises SDL's audio subsystem once per process; later calls return the
// first result. The driver is chosen then (SDL_AUDIODRIVER). Any thread.
Status InitAudio();

// what + ": " + SDL's last error; what alone when SDL has none.
Error AudioError(const char* what);

// An output device holding a whole sound in its queue, still paused.
struct QueuedSound {
  SDL_AudioDeviceID device = 0;  // the caller closes it
  SDL_AudioSpec obtained{};      // the device's format and buffer size
};

// Loads bytes as a WAV file, opens the default output device for its format
// (buffers of buffer_samples frames; 0 keeps the file's default) and queues
// all of its sound. Needs InitAudio first.
Result<QueuedSound> QueueWAV(std::string_view bytes, Uint16 buffer_samples = 0);

// How long a device still sounds once its queue has run dry: its last buffer.
std::chrono::milliseconds LastBufferTime(const SDL_AudioSpec& obtained);

}  // namespace nolt::platform
