// The single-instance channel on a named pipe "\\.\pipe\<pipeName>". The
// first instance of the pipe is created with FILE_FLAG_FIRST_PIPE_INSTANCE,
// so a second copy cannot take a live channel; remote clients are refused,
// and a connection is served only when its process runs as this user.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/task.h"
#include "base/text/strings.h"
#include "platform/single_instance.h"
#include "platform/windows/security_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::single {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr size_t kReadChunk = 512;
// Pause after a failed accept before trying again (a tight loop would spin).
constexpr DWORD kAcceptPauseMs = 100;

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

std::wstring fullName(const std::string& data_dir) { return platform::Wide("\\\\.\\pipe\\" + pipeName(data_dir)); }

DWORD msLeft(SteadyTime deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// One overlapped read or write that ends by the deadline: the bytes moved, or
// the error (ERROR_BROKEN_PIPE when the other end closed).
struct IoResult {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
  bool timed_out = false;
};

IoResult transfer(HANDLE pipe, bool write, void* buf, DWORD size, SteadyTime deadline) {
  IoResult r;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (event.get() == nullptr) {
    r.error = GetLastError();
    return r;
  }
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  const BOOL done = write ? WriteFile(pipe, buf, size, nullptr, &ov) : ReadFile(pipe, buf, size, nullptr, &ov);
  if (!done && GetLastError() != ERROR_IO_PENDING) {
    r.error = GetLastError();
    return r;
  }
  if (WaitForSingleObject(event.get(), msLeft(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    r.timed_out = true;
  }
  if (!GetOverlappedResult(pipe, &ov, &r.bytes, TRUE)) {
    r.error = GetLastError();
    if (r.error == ERROR_OPERATION_ABORTED && r.timed_out) r.error = ERROR_TIMEOUT;
  } else {
    r.timed_out = false;  // it completed before the cancel took hold
  }
  return r;
}

Status ioFailure(const IoResult& r, std::string_view what) {
  if (r.timed_out || r.error == ERROR_TIMEOUT) {
    return Fail(Error::Wrap("время обмена истекло", Error::Deadline()));
  }
  if (r.error == ERROR_BROKEN_PIPE || r.error == ERROR_NO_DATA || r.error == ERROR_PIPE_NOT_CONNECTED) {
    return Fail(Error::Transport("соединение закрыто до конца строки"));
  }
  return Fail(Error::Wrap(std::string(what), Error::Transport(platform::SystemError("канал", r.error).Message())));
}

Status writeAll(HANDLE pipe, std::string_view data, SteadyTime deadline) {
  std::string buf(data);
  size_t off = 0;
  while (off < buf.size()) {
    IoResult r = transfer(pipe, true, buf.data() + off, static_cast<DWORD>(buf.size() - off), deadline);
    if (r.error != ERROR_SUCCESS || r.timed_out) return ioFailure(r, "не удалось отправить");
    off += r.bytes;
  }
  return Ok();
}

struct LineRead {
  std::string text;       // up to the line feed, without it
  bool complete = false;  // the line feed came
  bool too_long = false;  // more than the limit without a line feed
  Status status;
};

// Reads up to and including the first line feed. limit 0: no limit.
LineRead readLine(HANDLE pipe, SteadyTime deadline, size_t limit) {
  LineRead r;
  char buf[kReadChunk];
  for (;;) {
    IoResult io = transfer(pipe, false, buf, sizeof buf, deadline);
    if (io.error == ERROR_MORE_DATA) io.error = ERROR_SUCCESS;  // a message pipe would say so; bytes came
    if (io.error != ERROR_SUCCESS || io.timed_out) {
      r.status = ioFailure(io, "не удалось прочитать");
      return r;
    }
    if (io.bytes == 0) continue;
    const std::string_view chunk(buf, io.bytes);
    const size_t lf = chunk.find('\n');
    r.text.append(chunk.substr(0, lf));
    if (limit != 0 && r.text.size() > limit) {
      r.too_long = true;
      r.status = Fail("слишком длинный запрос");
      return r;
    }
    if (lf != std::string_view::npos) {
      r.complete = true;
      return r;
    }
  }
}

// Whether the process at the other end of a connected pipe runs as this user.
bool clientIsThisUser(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.get() == nullptr) return false;
  const std::vector<unsigned char> peer = platform::UserSid(process.get());
  const std::vector<unsigned char> own = platform::UserSid(GetCurrentProcess());
  return !peer.empty() && !own.empty() && PeerAllowed(peer.data(), own.data());
}

// A connection to the running copy; gives up after kDialTimeout.
Result<Handle> dial(const std::string& data_dir) {
  const std::wstring name = fullName(data_dir);
  const SteadyTime deadline = std::chrono::steady_clock::now() + kDialTimeout;
  for (;;) {
    // Identification only: the running copy may learn who asks, never act as them.
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.get() != nullptr) return pipe;
    const DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) {
      return Fail(Error::Wrap("нет связи с запущенной копией",
                              Error::Transport(platform::SystemError("канал", err).Message())));
    }
    const DWORD left = msLeft(deadline);
    if (left == 0 || (!WaitNamedPipeW(name.c_str(), left) && GetLastError() == ERROR_SEM_TIMEOUT)) {
      return Fail(Error::Wrap("запущенная копия не отвечает", Error::Deadline()));
    }
  }
}

// A new instance of the pipe; first: fails when the pipe exists already.
Handle newInstance(const std::wstring& name, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return Handle(CreateNamedPipeW(name.c_str(), open_mode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
}

struct Handlers {
  CommandFn command;
  ReplyFn reply;
};

// Shared by the accept task and the connection tasks (which may outlive the listener).
struct Serving {
  std::atomic<size_t> count{0};
  std::atomic<size_t> accept_errors{0};
  Handle freed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // set when a connection's task ends
};

void serve(Handle conn, const std::shared_ptr<const Handlers>& h, std::chrono::milliseconds timeout) {
  if (!clientIsThisUser(conn.get())) return;
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  LineRead line = readLine(conn.get(), deadline, kMaxRequestLine);
  if (line.too_long) return;
  if (!line.complete && line.text.empty()) return;
  const std::string request(TrimSpace(line.text));
  std::string answer = h->reply ? h->reply(request) : "ok";
  answer.push_back('\n');
  if (!writeAll(conn.get(), answer, deadline)) return;
  // Until the requester has closed its end (it has read the answer then), or
  // the deadline: closing first could drop an answer still in the pipe.
  char rest[64];
  while (transfer(conn.get(), false, rest, sizeof rest, deadline).error == ERROR_SUCCESS) {
  }
  if (h->command) h->command(request);
}

}  // namespace

struct Instance::Listener {
  std::wstring name;
  Handle pending;                                              // the instance waiting for a client
  Handle wake{CreateEventW(nullptr, TRUE, FALSE, nullptr)};   // set by Release
  std::shared_ptr<const Handlers> handlers;
  ServeLimits limits;
  std::shared_ptr<Serving> serving = std::make_shared<Serving>();
  std::mutex release_mu;
  bool released = false;  // guarded by release_mu
};

namespace {

// Whether any instance of the pipe exists (listening or busy).
bool pipeExists(const std::wstring& name) {
  return WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

Result<std::unique_ptr<Instance::Listener>> listen(const std::string& data_dir) {
  auto ln = std::make_unique<Instance::Listener>();
  ln->name = fullName(data_dir);
  // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a live pipe; Wine ignores the flag,
  // so an existing pipe is refused first here as well.
  if (pipeExists(ln->name)) return Fail("канал уже занят другой копией программы");
  ln->pending = newInstance(ln->name, true);
  if (ln->pending.get() == nullptr) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) {
      return Fail("канал уже занят другой копией программы");
    }
    return Fail(platform::SystemError("не удалось создать канал", err));
  }
  if (ln->wake.get() == nullptr || ln->serving->freed.get() == nullptr) {
    return Fail(platform::LastError("не удалось создать канал"));
  }
  return ln;
}

// Waits kAcceptPauseMs; true when Release asked the accept task to end.
bool pauseUnlessReleased(const Instance::Listener* ln) {
  return WaitForSingleObject(ln->wake.get(), kAcceptPauseMs) == WAIT_OBJECT_0;
}

// Waits for a client on the pending instance; true when one connected, false
// when Release came first.
bool awaitClient(Instance::Listener* ln, bool* failed) {
  *failed = false;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (event.get() == nullptr) {
    *failed = true;
    return false;
  }
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (ConnectNamedPipe(ln->pending.get(), &ov)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_PIPE_CONNECTED) return true;
  if (err != ERROR_IO_PENDING) {
    *failed = true;
    return false;
  }
  HANDLE waits[2] = {ln->wake.get(), event.get()};
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (which != WAIT_OBJECT_0 + 1) {
    CancelIoEx(ln->pending.get(), &ov);
    DWORD n = 0;
    GetOverlappedResult(ln->pending.get(), &ov, &n, TRUE);
    return false;
  }
  DWORD n = 0;
  if (!GetOverlappedResult(ln->pending.get(), &ov, &n, FALSE)) {
    *failed = true;
    return false;
  }
  return true;
}

// Serves while fewer than limits.max_serving connections are served. A
// listening instance always exists, so the name stays taken while the slots
// are full; a client that connects then waits there for a slot, as in a
// backlog. Only Release ends the loop.
void acceptLoop(Instance::Listener* ln) {
  const std::shared_ptr<Serving> serving = ln->serving;
  for (;;) {
    if (WaitForSingleObject(ln->wake.get(), 0) == WAIT_OBJECT_0) return;
    if (ln->pending.get() == nullptr) {
      ln->pending = newInstance(ln->name, false);
      if (ln->pending.get() == nullptr) {
        serving->accept_errors.fetch_add(1);
        if (pauseUnlessReleased(ln)) return;
        continue;
      }
    }
    if (serving->count.load() >= ln->limits.max_serving) {
      HANDLE waits[2] = {ln->wake.get(), serving->freed.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return;
      continue;
    }
    bool failed = false;
    if (!awaitClient(ln, &failed)) {
      if (!failed) return;
      serving->accept_errors.fetch_add(1);
      ln->pending.reset();
      if (pauseUnlessReleased(ln)) return;
      continue;
    }
    serving->count.fetch_add(1);
    HANDLE conn = ln->pending.release();
    ln->pending = newInstance(ln->name, false);  // before the connection can end; retried above when it failed
    Go([pipe = conn, h = ln->handlers, serving, timeout = ln->limits.timeout] {
      serve(Handle(pipe), h, timeout);
      serving->count.fetch_sub(1);
      SetEvent(serving->freed.get());
    });
  }
}

}  // namespace

Instance::Instance(std::unique_ptr<Listener> ln) : ln_(std::move(ln)) {
  accept_ = std::thread(acceptLoop, ln_.get());
}

Instance::~Instance() { Release(); }

Instance::Stats Instance::stats() const {
  if (!ln_) return {};
  return Stats{ln_->serving->count.load(), ln_->serving->accept_errors.load()};
}

void Instance::Release() {
  if (!ln_) return;
  std::lock_guard lock(ln_->release_mu);
  if (ln_->released) return;
  ln_->released = true;
  SetEvent(ln_->wake.get());
  if (accept_.joinable()) accept_.join();
  ln_->pending.reset();  // the pipe's last listening instance: the name is free again
}

Answer Request(const std::string& data_dir, std::string_view request) {
  Result<Handle> pipe = dial(data_dir);
  if (!pipe) return {{}, Fail(pipe.error())};
  const SteadyTime deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  std::string line(request);
  line.push_back('\n');
  if (Status s = writeAll(pipe->get(), line, deadline); !s) return {{}, s};
  LineRead r = readLine(pipe->get(), deadline, 0);
  return {std::string(TrimSpace(r.text)), r.complete ? Ok() : r.status};
}

Result<std::unique_ptr<Instance>> AcquireWithReply(const std::string& data_dir, CommandFn command,
                                                   ReplyFn reply, ServeLimits limits) {
  Answer shown = Request(data_dir, "show");
  if (shown.status && shown.text == "ok") return std::unique_ptr<Instance>();
  Result<std::unique_ptr<Instance::Listener>> ln = listen(data_dir);
  if (!ln) return Fail(ln.error());
  (*ln)->handlers = std::make_shared<const Handlers>(Handlers{std::move(command), std::move(reply)});
  (*ln)->limits = limits;
  if ((*ln)->limits.max_serving == 0) (*ln)->limits.max_serving = 1;
  return std::unique_ptr<Instance>(new Instance(std::move(*ln)));
}

bool PeerAllowed(const void* peer_sid, const void* own_sid) {
  return IsValidSid(const_cast<void*>(peer_sid)) && IsValidSid(const_cast<void*>(own_sid)) &&
         EqualSid(const_cast<void*>(peer_sid), const_cast<void*>(own_sid));
}

}  // namespace nolt::single
