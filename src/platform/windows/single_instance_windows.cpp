// The single-instance channel on a named pipe "\\.\pipe\<pipeName>". The
// first instance of the pipe is created with FILE_FLAG_FIRST_PIPE_INSTANCE,
// so a second copy cannot take a live channel; remote clients are refused,
// and a connection is served only when its process runs as this user.
#include <windows.h>

#include <chrono>
#include <vector>

#include "platform/single_instance.h"
#include "platform/single_instance_os.h"
#include "platform/windows/security_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::single {
namespace {

using os::Handle;
using os::SteadyTime;

std::wstring fullName(const std::string& data_dir) { return platform::Wide("\\\\.\\pipe\\" + pipeName(data_dir)); }

DWORD msLeft(SteadyTime deadline) { return static_cast<DWORD>(os::msLeft(deadline)); }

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
  if (!event.valid()) {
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

Error ioFailure(const IoResult& r, std::string_view what) {
  if (r.timed_out || r.error == ERROR_TIMEOUT) {
    return Error::Wrap("время обмена истекло", Error::Deadline());
  }
  if (r.error == ERROR_BROKEN_PIPE || r.error == ERROR_NO_DATA || r.error == ERROR_PIPE_NOT_CONNECTED) {
    return Error::Transport("соединение закрыто до конца строки");
  }
  return Error::Wrap(std::string(what), Error::Transport(platform::SystemError("канал", r.error).Message()));
}

// A new instance of the pipe; first: fails when the pipe exists already.
Handle newInstance(const std::wstring& name, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return Handle(CreateNamedPipeW(name.c_str(), open_mode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
}

// Whether any instance of the pipe exists (listening or busy).
bool pipeExists(const std::wstring& name) {
  return WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace

namespace os {

bool isOpen(NativeHandle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
void closeHandle(NativeHandle h) { CloseHandle(h); }

Result<Handle> dial(const std::string& data_dir) {
  const std::wstring name = fullName(data_dir);
  const SteadyTime deadline = std::chrono::steady_clock::now() + kDialTimeout;
  for (;;) {
    // Identification only: the running copy may learn who asks, never act as them.
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) return pipe;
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

Result<size_t> readSome(NativeHandle conn, char* buf, size_t size, SteadyTime deadline) {
  for (;;) {
    IoResult io = transfer(conn, false, buf, static_cast<DWORD>(size), deadline);
    if (io.error == ERROR_MORE_DATA) io.error = ERROR_SUCCESS;  // a message pipe would say so; bytes came
    if (io.error != ERROR_SUCCESS || io.timed_out) return Fail(ioFailure(io, "не удалось прочитать"));
    if (io.bytes != 0) return io.bytes;
  }
}

Result<size_t> writeSome(NativeHandle conn, std::string_view data, SteadyTime deadline) {
  // WriteFile only reads the buffer.
  IoResult r = transfer(conn, true, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), deadline);
  if (r.error != ERROR_SUCCESS || r.timed_out) return Fail(ioFailure(r, "не удалось отправить"));
  return r.bytes;
}

bool peerIsThisUser(NativeHandle conn) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(conn, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return false;
  const std::vector<unsigned char> peer = platform::UserSid(process.get());
  const std::vector<unsigned char> own = platform::UserSid(GetCurrentProcess());
  return !peer.empty() && !own.empty() && PeerAllowed(peer.data(), own.data());
}

// Until the requester has closed its end (it has read the answer then), or
// the deadline: closing first could drop an answer still in the pipe.
void awaitHangUp(NativeHandle conn, SteadyTime deadline) {
  char rest[64];
  while (transfer(conn, false, rest, sizeof rest, deadline).error == ERROR_SUCCESS) {
  }
}

void signalFreed(const Serving& serving) { SetEvent(serving.freed.get()); }

struct Channel {
  std::wstring name;
  Handle pending;                                            // the instance waiting for a client
  Handle wake{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set by Release
};

void ChannelDeleter::operator()(Channel* c) const { delete c; }

Result<ChannelPtr> takeChannel(const std::string& data_dir, Serving& serving) {
  ChannelPtr ch(new Channel);
  ch->name = fullName(data_dir);
  // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a live pipe; Wine ignores the flag,
  // so an existing pipe is refused first here as well.
  if (pipeExists(ch->name)) return Fail("канал уже занят другой копией программы");
  ch->pending = newInstance(ch->name, true);
  if (!ch->pending.valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) {
      return Fail("канал уже занят другой копией программы");
    }
    return Fail(platform::SystemError("не удалось создать канал", err));
  }
  serving.freed = Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));  // auto-reset
  if (!ch->wake.valid() || !serving.freed.valid()) {
    return Fail(platform::LastError("не удалось создать канал"));
  }
  return ch;
}

bool pauseUnlessReleased(Channel& ch) {
  return WaitForSingleObject(ch.wake.get(), kAcceptPauseMs) == WAIT_OBJECT_0;
}

namespace {

// Waits for a client on the pending instance; true when one connected, false
// when Release came first.
bool awaitClient(Channel& ch, bool* failed) {
  *failed = false;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) {
    *failed = true;
    return false;
  }
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (ConnectNamedPipe(ch.pending.get(), &ov)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_PIPE_CONNECTED) return true;
  if (err != ERROR_IO_PENDING) {
    *failed = true;
    return false;
  }
  HANDLE waits[2] = {ch.wake.get(), event.get()};
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (which != WAIT_OBJECT_0 + 1) {
    CancelIoEx(ch.pending.get(), &ov);
    DWORD n = 0;
    GetOverlappedResult(ch.pending.get(), &ov, &n, TRUE);
    return false;
  }
  DWORD n = 0;
  if (!GetOverlappedResult(ch.pending.get(), &ov, &n, FALSE)) {
    *failed = true;
    return false;
  }
  return true;
}

}  // namespace

// A listening instance always exists, so the name stays taken while the slots
// are full; a client that connects then waits there for a slot, as in a
// backlog.
Accepted acceptNext(Channel& ch, Serving& serving, size_t max_serving) {
  for (;;) {
    if (WaitForSingleObject(ch.wake.get(), 0) == WAIT_OBJECT_0) return {Handle(), true};
    if (!ch.pending.valid()) {
      ch.pending = newInstance(ch.name, false);
      if (!ch.pending.valid()) return {Handle(), false};
    }
    if (serving.count.load() >= max_serving) {
      HANDLE waits[2] = {ch.wake.get(), serving.freed.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return {Handle(), true};
      continue;
    }
    bool failed = false;
    if (!awaitClient(ch, &failed)) {
      if (!failed) return {Handle(), true};
      ch.pending.reset();
      return {Handle(), false};
    }
    Handle conn = std::move(ch.pending);
    ch.pending = newInstance(ch.name, false);  // before the connection can end; retried above when it failed
    return {std::move(conn), false};
  }
}

void wake(Channel& ch) { SetEvent(ch.wake.get()); }

void freeChannel(Channel& ch) {
  ch.pending.reset();  // the pipe's last listening instance: the name is free again
}

}  // namespace os

bool PeerAllowed(const void* peer_sid, const void* own_sid) {
  return IsValidSid(const_cast<void*>(peer_sid)) && IsValidSid(const_cast<void*>(own_sid)) &&
         EqualSid(const_cast<void*>(peer_sid), const_cast<void*>(own_sid));
}

}  // namespace nolt::single
