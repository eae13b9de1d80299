// Capture through waveIn: the device fills a ring of 250 ms buffers; a
// collecting task takes the full ones every 40 ms and hands them back, and
// the file is written at Stop.
#include <windows.h>
#include <mmsystem.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <mutex>

#include "base/context.h"
#include "base/task.h"
#include "platform/microphone.h"
#include "platform/windows/wide_windows.h"

namespace nolt::voice {
namespace {

constexpr int kMaxNameTries = 1000;  // "-2" ... before giving up on a folder
constexpr size_t kBuffers = 8;       // two seconds of sound queued at the device

Error mmError(std::string_view what, MMRESULT rc) {
  wchar_t text[MAXERRORLENGTH] = {};
  waveInGetErrorTextW(rc, text, MAXERRORLENGTH);
  return Error::Wrap(std::string(what), Error::New(platform::Narrow(text)));
}

Status makeFolder(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(platform::Wide(path));
  std::filesystem::create_directories(p, ec);
  if (!std::filesystem::is_directory(p, ec)) return Fail("не удалось создать папку " + path);
  return Ok();
}

// Takes the first free name for a recording by creating it empty, so that
// recordings started within one second never share a file.
Result<std::string> reserveFile(const std::string& folder, TimePoint start) {
  const std::string name = FileName(start);
  const std::string stem = name.substr(0, name.size() - 4);  // without ".wav"
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string path = folder + "\\" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".wav");
    const int fd = _wopen(platform::Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      return path;
    }
    if (errno != EEXIST) return Fail("не удалось создать " + path);
  }
  return Fail("не удалось создать файл записи в " + folder);
}

// What the recorder and its collecting task share.
struct Capture {
  HWAVEIN device = nullptr;
  std::array<WAVEHDR, kBuffers> headers{};
  std::array<std::array<char, kBufferBytes>, kBuffers> buffers{};
  std::mutex mu;
  std::string pcm;  // guarded by mu
  WaitGroup loop;   // done when the collecting task has ended

  // Takes the buffers the device has filled, in order, and queues them again
  // unless the device is being stopped.
  void collect(bool requeue) {
    for (;;) {
      bool took = false;
      for (WAVEHDR& h : headers) {
        if ((h.dwFlags & WHDR_DONE) == 0 || (h.dwFlags & WHDR_INQUEUE) != 0) continue;
        {
          std::lock_guard lock(mu);
          pcm.append(h.lpData, h.dwBytesRecorded);
        }
        h.dwFlags &= ~WHDR_DONE;
        h.dwBytesRecorded = 0;
        if (requeue) waveInAddBuffer(device, &h, sizeof h);
        took = true;
      }
      if (!took) return;
    }
  }
};

class waveRecorder final : public Recorder {
 public:
  waveRecorder(std::shared_ptr<Capture> capture, std::string path, TimePoint start, Clock& clock)
      : capture_(std::move(capture)), path_(std::move(path)), start_(start), clock_(clock) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock_), kMaxLength);
    stop_ = std::move(cancel);
    capture_->loop.Add();
    Go([capture = capture_, ctx] {
      while (Sleep(ctx, kPoll)) capture->collect(true);
      capture->loop.Done();
    });
  }
  ~waveRecorder() override { finish(); }

  void Cancel() override {
    finish();
    _wunlink(platform::Wide(path_).c_str());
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
  // Ends the recording once: the collecting task first, then the device,
  // whose partly filled buffers come back marked done.
  void finish() {
    std::call_once(once_, [&] {
      stop_();
      capture_->loop.Wait();
      waveInStop(capture_->device);
      waveInReset(capture_->device);
      capture_->collect(false);
      for (WAVEHDR& h : capture_->headers) waveInUnprepareHeader(capture_->device, &h, sizeof h);
      waveInClose(capture_->device);
    });
  }

  void dropEmptyFile() {
    std::error_code ec;
    const std::filesystem::path p(platform::Wide(path_));
    if (std::filesystem::file_size(p, ec) == 0 && !ec) std::filesystem::remove(p, ec);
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
  if (waveInGetNumDevs() == 0) return Fail("микрофон не найден");
  return Ok();
}

Result<std::unique_ptr<Recorder>> Start(const std::string& folder, Clock& clock) {
  if (auto st = Available(); !st) return Fail(st.error());
  if (auto st = makeFolder(folder); !st) return Fail(st.error());
  const TimePoint start = clock.Now();
  auto path = reserveFile(folder, start);
  if (!path) return Fail(path.error());

  auto capture = std::make_shared<Capture>();
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kChannels;
  format.nSamplesPerSec = kSampleRate;
  format.wBitsPerSample = kBits;
  format.nBlockAlign = kChannels * kBits / 8;
  format.nAvgBytesPerSec = kSampleRate * format.nBlockAlign;
  MMRESULT rc = waveInOpen(&capture->device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (rc != MMSYSERR_NOERROR) {
    _wunlink(platform::Wide(*path).c_str());
    return Fail(mmError("микрофон не открылся", rc));
  }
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
    _wunlink(platform::Wide(*path).c_str());
    return Fail(mmError("микрофон не открылся", rc));
  }
  return std::unique_ptr<Recorder>(new waveRecorder(std::move(capture), std::move(*path), start, clock));
}

}  // namespace nolt::voice
