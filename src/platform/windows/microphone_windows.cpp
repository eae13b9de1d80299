// Capture through waveIn: the device fills a ring of 250 ms buffers; a
// collecting task takes the full ones every 40 ms and hands them back, and
// the file is written at Stop.
#include <windows.h>
#include <mmsystem.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "platform/microphone.h"
#include "platform/microphone_os.h"
#include "platform/windows/wide_windows.h"

namespace nolt::voice {
namespace {

constexpr size_t kBuffers = 8;  // two seconds of sound queued at the device

// The device would not open: mostly the system's privacy switch for the microphone.
Error openError(MMRESULT rc) {
  char text[256];
  std::snprintf(text, sizeof text,
                "микрофон недоступен (код %d). Проверьте «Параметры → Конфиденциальность → Микрофон» для классических приложений",
                int(rc));
  return Error::New(text);
}

Error startError(MMRESULT rc) {
  char text[64];
  std::snprintf(text, sizeof text, "не удалось начать запись (код %d)", int(rc));
  return Error::New(text);
}

class waveDevice final : public os::Device {
 public:
  HWAVEIN device = nullptr;
  std::array<WAVEHDR, kBuffers> headers{};
  std::array<std::array<char, kBufferBytes>, kBuffers> buffers{};

  void Collect() override { take(true); }

  // The device's partly filled buffers come back marked done.
  void Close() override {
    waveInStop(device);
    waveInReset(device);
    take(false);
    for (WAVEHDR& h : headers) waveInUnprepareHeader(device, &h, sizeof h);
    waveInClose(device);
  }

 private:
  // Takes the buffers the device has filled, in order, and queues them again
  // unless the device is being stopped.
  void take(bool requeue) {
    for (;;) {
      bool took = false;
      for (WAVEHDR& h : headers) {
        if ((h.dwFlags & WHDR_DONE) == 0 || (h.dwFlags & WHDR_INQUEUE) != 0) continue;
        Append(h.lpData, h.dwBytesRecorded);
        h.dwFlags &= ~WHDR_DONE;
        h.dwBytesRecorded = 0;
        if (requeue) waveInAddBuffer(device, &h, sizeof h);
        took = true;
      }
      if (!took) return;
    }
  }
};

}  // namespace

namespace os {

Error fileError(const std::string& what) { return Error::New(what); }

Status makeFolder(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(platform::Wide(path));
  std::filesystem::create_directories(p, ec);
  if (!std::filesystem::is_directory(p, ec)) return Fail("не удалось создать папку " + path);
  return Ok();
}

bool createEmpty(const std::string& path) {
  const int fd = _wopen(platform::Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  _close(fd);
  return true;
}

void removeFile(const std::string& path) { _wunlink(platform::Wide(path).c_str()); }

void removeIfEmpty(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(platform::Wide(path));
  if (std::filesystem::file_size(p, ec) == 0 && !ec) std::filesystem::remove(p, ec);
}

Result<std::unique_ptr<Device>> openDevice() {
  auto capture = std::make_unique<waveDevice>();
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kChannels;
  format.nSamplesPerSec = kSampleRate;
  format.wBitsPerSample = kBits;
  format.nBlockAlign = kChannels * kBits / 8;
  format.nAvgBytesPerSec = kSampleRate * format.nBlockAlign;
  MMRESULT rc = waveInOpen(&capture->device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (rc != MMSYSERR_NOERROR) return Fail(openError(rc));
  for (size_t i = 0; i < kBuffers && rc == MMSYSERR_NOERROR; ++i) {
    WAVEHDR& h = capture->headers[i];
    h.lpData = capture->buffers[i].data();
    h.dwBufferLength = kBufferBytes;
    rc = waveInPrepareHeader(capture->device, &h, sizeof h);
    if (rc == MMSYSERR_NOERROR) rc = waveInAddBuffer(capture->device, &h, sizeof h);
  }
  if (rc == MMSYSERR_NOERROR) rc = waveInStart(capture->device);
  if (rc != MMSYSERR_NOERROR) {
    waveInReset(capture->device);
    for (WAVEHDR& h : capture->headers) {
      if (h.lpData != nullptr) waveInUnprepareHeader(capture->device, &h, sizeof h);
    }
    waveInClose(capture->device);
    return Fail(startError(rc));
  }
  return std::unique_ptr<Device>(std::move(capture));
}

}  // namespace os

Status Available() {
  if (waveInGetNumDevs() == 0) return Fail("микрофон не найден");
  return Ok();
}

}  // namespace nolt::voice
