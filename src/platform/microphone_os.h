// What each platform's body gives the recorder: the capture device and the
// few file calls around the recording's file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace nolt::voice::os {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// An open capture device, recording from its opening on. The recorder calls
// Collect from its collecting task, then Paused once that task has ended
// (Stop, Cancel or the cap), then Close once.
class Device {
 public:
  virtual ~Device() = default;
  // Takes what the device has recorded so far into the sound.
  virtual void Collect() = 0;
  // The collecting task has ended; the device may stop recording here.
  virtual void Paused() {}
  // Stops the device, takes what it still holds and closes it.
  virtual void Close() = 0;

  // Everything taken so far (a copy). Any thread.
  std::string Sound() {
    std::lock_guard lock(mu_);
    return pcm_;
  }

 protected:
  void Append(const char* data, size_t size) {
    std::lock_guard lock(mu_);
    pcm_.append(data, size);
  }

 private:
  std::mutex mu_;
  std::string pcm_;  // guarded by mu_
};

// Opens the default capture device, recording.
Result<std::unique_ptr<Device>> openDevice();

// Makes the folder and its parents (new ones owner-only where the system has that).
Status makeFolder(const std::string& path);
// Creates an empty file at path when no file has that name; false otherwise,
// with errno telling why (EEXIST: the name is taken).
bool createEmpty(const std::string& path);
// The error of a failed file call: what, with errno's text where the platform
// reports it.
Error fileError(const std::string& what);
void removeFile(const std::string& path);
// Removes the file at path when it is empty.
void removeIfEmpty(const std::string& path);

}  // namespace nolt::voice::os
