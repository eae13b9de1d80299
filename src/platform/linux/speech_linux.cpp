// Speech through the espeak-ng program (text on its standard input, WAV on
// its standard output) and playback through SDL2. The current call is a Job:
// Stop kills its process or silences its device under the mutex, and a call
// ended before its work started ends that work as soon as it starts.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/text/utf8.h"
#include "platform/linux/audio_linux.h"
#include "platform/speech.h"
#include "platform/speech_os.h"
#include "platform/wav.h"

extern char** environ;

namespace nolt::speech {

struct Speaker::Job {
  bool stopped = false;           // guarded by Speaker::mu_
  pid_t pid = -1;                 // the running synthesizer; guarded by Speaker::mu_
  SDL_AudioDeviceID device = 0;   // the playing device; guarded by Speaker::mu_
};

namespace {

constexpr Uint16 kPlaybackSamples = 1024;  // small device buffers: Stop is heard at once
constexpr auto kDrainPoll = std::chrono::milliseconds(10);
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kBaseArgs = 5;  // SpeakArgs without the voice

Error systemError(const std::string& what) {
  return Error::Wrap(what, Error::New(std::strerror(errno)));
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The synthesizer writes its WAV header before it knows the length; the
// sizes are set to what arrived so that the loader takes all of it.
Status fixSizes(std::string& bytes) {
  auto sound = wav::Parse(bytes);
  if (!sound) return Fail(sound.error());
  const size_t data_at = static_cast<size_t>(sound->data.data() - bytes.data());
  const size_t data_size = bytes.size() - data_at;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
  };
  put32(data_at - 4, static_cast<uint32_t>(data_size));
  put32(4, static_cast<uint32_t>(bytes.size() - 8));
  return Ok();
}

}  // namespace

std::vector<std::string> SpeakArgs(std::string_view text, const std::string& program) {
  // --stdin: the whole text from standard input; -b 1: it is UTF-8.
  std::vector<std::string> args{program, "--stdin", "-b", "1", "--stdout"};
  if (isRussian(text)) {
    args.push_back("-v");
    args.push_back("ru");
  }
  return args;
}

std::shared_ptr<Speaker::Job> newJob() { return std::make_shared<Speaker::Job>(); }

void stopJob(Speaker::Job& job) {
  job.stopped = true;
  if (job.pid > 0) kill(job.pid, SIGKILL);
  if (job.device != 0) {
    SDL_PauseAudioDevice(job.device, 1);
    SDL_ClearQueuedAudio(job.device);
  }
}

Result<std::optional<std::string>> Speaker::synthesize(const std::shared_ptr<Job>& job,
                                                       std::string_view text) {
  std::vector<std::string> args = SpeakArgs(text, options_.Program);
  auto wav = run(job, args, text);
  if (!wav && args.size() > kBaseArgs) {
    // No Russian voice installed: the default voice reads it.
    args.resize(kBaseArgs);
    wav = run(job, args, text);
  }
  return wav;
}

Result<std::optional<std::string>> Speaker::run(const std::shared_ptr<Job>& job,
                                                const std::vector<std::string>& args,
                                                std::string_view text) {
  // A socket for the text: writing to a killed synthesizer fails with EPIPE
  // instead of raising SIGPIPE.
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return Fail(systemError("не удалось запустить синтез речи"));
  }
  Fd to_child(sv[0]), child_in(sv[1]);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Fail(systemError("не удалось запустить синтез речи"));
  Fd from_child(out[0]), child_out(out[1]);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_in.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_out.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  child_in.reset();
  child_out.reset();
  if (rc != 0) {
    errno = rc;
    return Fail(systemError("не удалось запустить " + options_.Program));
  }
  {
    std::lock_guard lock(mu_);
    if (job->stopped) {
      kill(pid, SIGKILL);
    } else {
      job->pid = pid;
    }
  }

  std::string wav;
  std::string_view rest = text;
  if (rest.empty()) to_child.reset();
  char buf[kReadChunk];
  while (from_child.fd >= 0) {
    pollfd fds[2] = {{from_child.fd, POLLIN, 0}, {to_child.fd, POLLOUT, 0}};
    const nfds_t n = to_child.fd >= 0 ? 2 : 1;
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = send(to_child.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) rest.remove_prefix(static_cast<size_t>(w));
      if (rest.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) to_child.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = read(from_child.fd, buf, sizeof buf);
      if (r > 0) {
        wav.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        from_child.reset();
      }
    }
  }
  to_child.reset();

  {
    // From here the process is no longer killed; it has closed its output.
    std::lock_guard lock(mu_);
    job->pid = -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mu_);
    if (job->stopped) return std::optional<std::string>();
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Fail("синтез речи не удался (код " + std::to_string(code) + ")");
  }
  return std::optional<std::string>(std::move(wav));
}

Status Speaker::play(const std::shared_ptr<Job>& job, std::string_view bytes) {
  if (auto st = platform::InitAudio(); !st) return st;
  auto sound = platform::QueueWAV(bytes, kPlaybackSamples);
  if (!sound) return Fail(sound.error());
  const SDL_AudioDeviceID device = sound->device;
  {
    std::unique_lock lock(mu_);
    if (!job->stopped) {
      job->device = device;
      SDL_PauseAudioDevice(device, 0);
      while (!job->stopped && SDL_GetQueuedAudioSize(device) > 0) cv_.wait_for(lock, kDrainPoll);
      cv_.wait_for(lock, platform::LastBufferTime(sound->obtained), [&] { return job->stopped; });
      job->device = 0;
    }
  }
  SDL_CloseAudioDevice(device);
  return Ok();
}

Result<std::optional<std::string>> Speaker::Synthesize(std::string_view text) {
  const auto job = begin();
  auto wav = synthesize(job, text);
  if (Status st = end(job, wav ? Ok() : Status(Fail(wav.error()))); !st) return Fail(st.error());
  if (!wav) return std::optional<std::string>();  // failed after it was ended
  return wav;
}

Status Speaker::Speak(std::string_view text) {
  const auto job = begin();
  auto wav = synthesize(job, text);
  if (!wav) return end(job, Fail(wav.error()));
  if (!*wav || (*wav)->empty()) return end(job, Ok());  // ended, or nothing to say
  std::string& bytes = **wav;
  if (auto st = fixSizes(bytes); !st) return end(job, Fail(Error::Wrap("синтез речи не удался", st.error())));
  return end(job, play(job, bytes));
}

Status Speaker::PlayWAV(const std::string& path) {
  const auto job = begin();
  std::ifstream in(path, std::ios::binary);
  if (!in) return end(job, Fail(systemError("не удалось открыть " + path)));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return end(job, play(job, bytes));
}

}  // namespace nolt::speech
