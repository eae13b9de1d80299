/*
 * Shows a file chooser and returns the picked paths, trying the desktop portal over D-Bus first
 * and running zenity only when the portal gives no usable answer. Both routes block the calling
 * thread, and both watch the context through a pipe that sits in the same poll as the dialog's own
 * descriptor. Their answers become newline-separated text that one parser turns into absolute
 * paths. Results have three outcomes: an error, an empty optional when the user dismissed the
 * dialog, or the chosen paths.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file_dialog.h"
#include "platform/linux/bus_linux.h"

extern char** environ;

namespace nolt::platform {
namespace {

// Limit on the zenity output kept in memory. It is checked before each append, so the text can
// pass it by less than one read buffer.
constexpr size_t kMaxAnswerBytes = 1 << 20;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a%20b" → "/a b"; "" for any other URI.
std::string fileURIPath(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return {};
  uri.remove_prefix(kScheme.size());
  if (uri.empty() || uri[0] != '/') return {};  // another host
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      // Two digits must follow the percent sign: in "/%41" i is 1 and i + 2 is 3, the last index,
      // so it passes, while "/%4" is rejected.
      if (i + 2 >= uri.size()) return {};
      const int hi = hexValue(uri[i + 1]), lo = hexValue(uri[i + 2]);
      if (hi < 0 || lo < 0) return {};
      // For "%2F" hi is 2 and lo is 15, giving 47, the slash.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      continue;
    }
    out += uri[i];
  }
  // A decoded zero byte would cut the path short in C calls, so the whole URI is refused.
  if (out.find('\0') != std::string::npos) return {};
  return out;
}

// The portal's FileChooser: OpenFile, then its Response signal on the
// request object. nullopt in the result's error slot means "no portal".
struct PortalAnswer {
  // Set once the portal has replied to the method call. While it is false, choose falls back to
  // zenity.
  bool reached = false;
  bool chosen = false;
  bool canceled = false;  // the context ended while the dialog was open
  std::vector<std::string> uris;
};

// A pipe that becomes readable when a context ends.
class Wake {
 public:
  explicit Wake(const Context& ctx) {
    // Non-blocking, so the callback's write can never stall the thread that ends the context.
    // Without a pipe both ends stay -1 and waits simply go on without cancellation.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    done_ = ctx.OnDone([w = fds_[1]] {
      const char c = 1;
      (void)!::write(w, &c, 1);
    });
  }
  ~Wake() {
    // Must come before the closes: a callback still running could otherwise write to a descriptor
    // number already reused.
    done_.Reset();  // the callback is not running once this returns
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  OnDoneHandle done_;
};

// Waits for fd's events, or ms (-1: no limit); false when the wake fired.
bool waitFor(int fd, short events, int ms, const Wake& wake) {
  pollfd p[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    // Without a wake pipe only the first entry is polled, and p[1].revents keeps its initial 0. A
    // timeout or a poll error also returns true, leaving the caller to find out the state from its
    // next call on fd.
    const int r = ::poll(p, wake.fd() >= 0 ? 2 : 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return !(r > 0 && (p[1].revents & POLLIN) != 0);
  }
}

// What the dialog asks for: files to open, or one file to save under a
// proposed name.
struct Ask {
  std::string_view title;
  bool save = false;
  std::string_view proposed;
};

PortalAnswer portalChoose(const Context& ctx, const Ask& ask) {
  PortalAnswer out;
  BusPtr bus = OpenBus("");
  if (!bus) return out;
  // Process id plus clock value make the token differ between requests, so each one gets its own
  // object path.
  const std::string token = "nolt" + std::to_string(::getpid()) + "_" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus.get(), &unique) < 0 || unique == nullptr) return out;
  // The portal derives the request path from the caller's bus name: ":1.42" becomes "1_42".
  // Knowing the path in advance allows subscribing before the call.
  std::string sender = unique + 1;  // without the leading ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  struct Waiting {
    bool done = false;
    // Any non-zero value counts as not chosen, so a Response that cannot be read is treated as a
    // dismissal.
    uint32_t response = 2;
    std::vector<std::string> uris;
  } waiting;
  sd_bus_slot* raw_slot = nullptr;
  const std::string match = "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" +
                            handle + "'";
  // Runs inside sd_bus_process on this thread, so Waiting needs no lock. done is set before
  // parsing, so a malformed reply still ends the wait loop.
  auto onResponse = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* w = static_cast<Waiting*>(data);
    w->done = true;
    if (sd_bus_message_read(m, "u", &w->response) < 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) break;
      if (key != nullptr && std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
        if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
          const char* uri = nullptr;
          while (sd_bus_message_read(m, "s", &uri) > 0) w->uris.emplace_back(uri);
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      } else {
        // Other entries' values must be skipped, or the reader could not leave this dictionary
        // entry.
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    return 0;
  };
  // Subscribed before the call is sent, because the Response could otherwise arrive before anyone
  // listens for it.
  if (sd_bus_add_match(bus.get(), &raw_slot, match.c_str(), onResponse, &waiting) < 0) return out;
  BusSlotPtr slot(raw_slot);

  BusMessagePtr call;
  {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &m, "org.freedesktop.portal.Desktop",
                                       "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
                                       ask.save ? "SaveFile" : "OpenFile") < 0) {
      return out;
    }
    call.reset(m);
  }
  // A string_view need not end in a zero byte, which the C interface requires, hence the copy.
  const std::string title_s(ask.title);
  if (sd_bus_message_append(call.get(), "ss", "", title_s.c_str()) < 0) return out;
  if (sd_bus_message_open_container(call.get(), 'a', "{sv}") < 0) return out;
  if (sd_bus_message_append(call.get(), "{sv}", "handle_token", "s", token.c_str()) < 0) return out;
  if (ask.save) {
    const std::string name(ask.proposed);
    if (sd_bus_message_append(call.get(), "{sv}", "current_name", "s", name.c_str()) < 0) return out;
  } else if (sd_bus_message_append(call.get(), "{sv}", "multiple", "b", 1) < 0) {
    return out;
  }
  if (sd_bus_message_close_container(call.get()) < 0) return out;
  BusError err;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus.get(), call.get(), 0, &err.e, &reply) < 0) return out;  // no portal
  BusMessagePtr reply_ptr(reply);
  out.reached = true;
  Wake wake(ctx);
  while (!waiting.done) {
    const int r = sd_bus_process(bus.get(), nullptr);
    // A fresh answer clears reached, so a bus that breaks while waiting leads to the zenity
    // fallback.
    if (r < 0) return PortalAnswer{};
    // Something was handled and more may be queued, so process again before sleeping in poll.
    if (r > 0) continue;
    const int fd = sd_bus_get_fd(bus.get());
    const int events = sd_bus_get_events(bus.get());
    if (fd < 0 || events < 0) return PortalAnswer{};
    uint64_t until = 0;
    int ms = -1;
    if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t now_us = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
      // The deadline is absolute, in microseconds on the monotonic clock. Rounding up avoids
      // waking early: 1500 left gives (1500 + 999) / 1000 = 2 ms. The cap of 60000 keeps the value
      // within int, and a longer wait just goes round the loop again.
      ms = until <= now_us ? 0 : int(std::min<uint64_t>((until - now_us + 999) / 1000, 60000));
    }
    if (!waitFor(fd, short(events), ms, wake)) {
      out.canceled = true;
      return out;
    }
  }
  out.chosen = waiting.response == 0;
  out.uris = std::move(waiting.uris);
  return out;
}

// zenity's answer: nullopt when it is not installed.
std::optional<Result<std::optional<std::vector<std::string>>>> zenityChoose(const Context& ctx, const Ask& ask) {
  int out[2];
  // Close-on-exec keeps both ends from leaking into children; the dup2 below gives zenity a copy
  // of the write end that stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + std::string(ask.title)};
  if (ask.save) {
    args.insert(args.end(), {"--save", "--confirm-overwrite", "--filename=" + std::string(ask.proposed)});
  } else {
    args.insert(args.end(), {"--multiple", "--separator=\n"});
  }
  std::vector<char*> argv;
  // These pointers refer into args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "zenity", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  bool ended = false;
  {
    Wake wake(ctx);
    for (;;) {
      // After SIGTERM the wait is skipped and reading goes on to end of file, so the signal is
      // sent just once.
      if (!ended && !waitFor(out[0], POLLIN, -1, wake)) {
        ::kill(pid, SIGTERM);  // its answer is no longer wanted
        ended = true;
      }
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Past the limit the output is still read but dropped, so zenity does not block on a full
      // pipe.
      if (text.size() < kMaxAnswerBytes) text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  int status = 0;
  // Reaps the child on every path, cancelled or not, so no zombie process remains.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked before the exit status, since a terminated zenity would otherwise be reported as a
  // crash.
  if (ended) return Result<std::optional<std::vector<std::string>>>(Fail(ctx.Err()));
  if (!WIFEXITED(status)) return Result<std::optional<std::vector<std::string>>>(Fail("zenity завершился аварийно"));
  // zenity exits with 1 when the user cancels, which is an empty choice and not an error.
  if (WEXITSTATUS(status) == 1) return Result<std::optional<std::vector<std::string>>>(std::nullopt);
  if (WEXITSTATUS(status) != 0) {
    return Result<std::optional<std::vector<std::string>>>(
        Fail("zenity завершился с кодом " + std::to_string(WEXITSTATUS(status))));
  }
  return Result<std::optional<std::vector<std::string>>>(PathsOfChoice(text));
}

}  // namespace

std::vector<std::string> PathsOfChoice(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // On a last line without a newline this goes one past the size, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string path = line.starts_with("file://") ? fileURIPath(line) : std::string(line);
    if (!path.empty() && path[0] == '/') out.push_back(std::move(path));
  }
  return out;
}

namespace {

Result<std::optional<std::vector<std::string>>> choose(const Context& ctx, const Ask& ask) {
  PortalAnswer portal = portalChoose(ctx, ask);
  // Checked first because a cancelled answer also has reached set, and would otherwise look like a
  // dismissal by the user.
  if (portal.canceled) return Fail(ctx.Err());
  if (portal.reached) {
    if (!portal.chosen) return std::optional<std::vector<std::string>>();
    std::string joined;
    // Joined while still percent-encoded, so a file name containing an encoded newline is not
    // split.
    for (const std::string& u : portal.uris) joined += u + "\n";
    return std::optional<std::vector<std::string>>(PathsOfChoice(joined));
  }
  if (auto z = zenityChoose(ctx, ask)) return std::move(*z);
  return Fail("нет ни портала рабочего стола, ни zenity");
}

}  // namespace

Result<std::optional<std::vector<std::string>>> ChooseFiles(const Context& ctx, std::string_view title) {
  return choose(ctx, Ask{.title = title});
}

Result<std::optional<std::string>> ChooseSaveFile(const Context& ctx, std::string_view title,
                                                  std::string_view proposed) {
  auto chosen = choose(ctx, Ask{.title = title, .save = true, .proposed = proposed});
  if (!chosen) return Fail(chosen.error());
  // A choice that left no usable path is reported like a dismissal, which also keeps front from
  // being called on an empty list.
  if (!chosen->has_value() || (*chosen)->empty()) return std::optional<std::string>();
  return std::optional<std::string>((*chosen)->front());
}

}  // namespace nolt::platform
