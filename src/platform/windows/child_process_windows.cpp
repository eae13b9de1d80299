/*
 * Starts child processes with pipes on their streams, moves bytes through those pipes, ends a
 * child together with its descendants, and finds programs on PATH. StartChild keeps the server end
 * of each pipe as a Pipe, gives the client end to the child and then closes its own copy, so a
 * read sees the end once the child's side is gone. Read and Write wait on the operation's event
 * and a cancel event together, which lets another thread wake them. One Pipe has a single event
 * for its operations, so its reads and writes must not overlap.
 */
#include "platform/child_process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/random.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/security_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// The bytes the system buffers in each direction of a pipe.
constexpr DWORD kPipeBuffer = 64 * 1024;
// Flags of the C runtime's descriptor table handed to a child.
constexpr unsigned char kCrtOpen = 0x01;
constexpr unsigned char kCrtPipe = 0x08;
constexpr unsigned char kCrtDevice = 0x40;

// Owns one handle.
class Handle {
 public:
  Handle() = default;
  // CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE, CreateEventW as null.
  // Folding both into null lets one bool test serve them all.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.h_, nullptr));
    return *this;
  }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Closes the old handle before taking the new one, so h must not be the handle already held.
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

Error ExecError(const std::string& program, DWORD code) { return SystemError("exec \"" + program + "\"", code); }

// The error_code overloads keep a bad or unreachable path from throwing; it simply counts as no
// file.
bool IsFile(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::exists(file, ec) && !std::filesystem::is_directory(file, ec);
}

using Variables = std::vector<std::pair<std::string, std::string>>;

// Names and values end up as "name=value" strings closed by a null, so an equals sign in a name or
// a null in either would split the entry in the wrong place. The explicit length 2 is what makes
// the null part of the searched set.
bool ValidVariables(const Variables& vars) {
  return std::ranges::all_of(vars, [](const auto& v) {
    return !v.first.empty() && v.first.find_first_of(std::string_view("=\0", 2)) == std::string::npos &&
           v.second.find('\0') == std::string::npos;
  });
}

// Our environment with vars replacing ours by name (matched without case),
// as a block for CreateProcessW.
std::wstring EnvironmentWith(const Variables& vars) {
  std::vector<std::wstring> names;
  for (const auto& v : vars) names.push_back(Wide(v.first));
  auto replaced = [&](std::wstring_view entry) {
    // An entry matches when the name is followed at once by the equals sign: "path" replaces
    // "Path=C:\bin" but leaves "PATHEXT=.EXE" alone.
    return std::ranges::any_of(names, [&](const std::wstring& name) {
      return entry.size() > name.size() && entry[name.size()] == L'=' &&
             CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    });
  };
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The system's block is a run of null-terminated strings that ends with an empty one.
    for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) {
      if (!replaced(p)) block.append(p).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  for (size_t i = 0; i < vars.size(); ++i) {
    block.append(names[i]).append(L"=").append(Wide(vars[i].second)).push_back(L'\0');
  }
  // The extra null closes the block. It also makes the result non-empty, which StartChild relies
  // on to tell it from "no variables given".
  block.push_back(L'\0');
  return block;
}

}  // namespace

// [SECTION] Pipe

struct Pipe::Impl {
  Handle h;       // opened for overlapped I/O
  Handle io;      // the event of the operation in flight
  Handle cancel;  // manual reset, set once cancelled

  enum class Outcome { kDone, kCancelled, kTimedOut };

  // Finishes an overlapped operation begun on h: waits for it, the cancel
  // event or the time-out, the latter two aborting it. n: bytes moved.
  Outcome Finish(OVERLAPPED& ov, DWORD timeout, DWORD& n, DWORD& error) {
    Outcome outcome = Outcome::kDone;
    HANDLE waits[2] = {io.get(), cancel.get()};
    // When several events are set the lowest index is reported, so an operation that has completed
    // wins over a cancel that came at the same time.
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeout);
    if (w != WAIT_OBJECT_0) {
      outcome = w == WAIT_TIMEOUT ? Outcome::kTimedOut : Outcome::kCancelled;
      CancelIoEx(h.get(), &ov);
    }
    // Waits even after CancelIoEx, which merely asks for the abort: until the operation has really
    // ended the system may still write to ov and to the caller's buffer. The operation may also
    // have completed just before the abort, so n counts whatever was moved.
    error = GetOverlappedResult(h.get(), &ov, &n, TRUE) ? 0 : GetLastError();
    return outcome;
  }

  bool Cancelled() const { return WaitForSingleObject(cancel.get(), 0) == WAIT_OBJECT_0; }
};

Pipe::Pipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pipe::~Pipe() = default;

// Returns the bytes read, or 0 once the far end has closed; a cancel is an error. A single call
// may return fewer bytes than asked for.
Result<size_t> Pipe::Read(char* buf, size_t size) {
  // ReadFile takes a 32-bit count, so one call asks for 1 GiB at most.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  for (;;) {
    if (impl_->Cancelled()) return Fail(Error::Canceled());
    OVERLAPPED ov{};
    ov.hEvent = impl_->io.get();
    DWORD n = 0, error = 0;
    Impl::Outcome outcome = Impl::Outcome::kDone;
    if (!ReadFile(impl_->h.get(), buf, want, nullptr, &ov)) {
      error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return 0;
      if (error != ERROR_IO_PENDING) return Fail(SystemError("read", error));
    }
    // Reached for a read that completed at once as well: its event is set already, so the wait
    // returns straight away and the count comes from the same place in both cases.
    outcome = impl_->Finish(ov, INFINITE, n, error);
    if (n > 0) return static_cast<size_t>(n);  // taken from the pipe: never dropped
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    if (outcome == Impl::Outcome::kCancelled || error == ERROR_OPERATION_ABORTED) return Fail(Error::Canceled());
    if (error != 0 && error != ERROR_MORE_DATA) return Fail(SystemError("read", error));
    // An empty write of the far end: wait on.
  }
}

// Takes what is already in the pipe and does not wait for more. 0 can mean nothing there yet, a
// closed far end or a size of 0; the caller cannot tell these apart from the result.
Result<size_t> Pipe::ReadReady(char* buf, size_t size) {
  DWORD avail = 0;
  if (!PeekNamedPipe(impl_->h.get(), nullptr, 0, nullptr, &avail, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return 0;
    return Fail(SystemError("read", error));
  }
  if (avail == 0 || size == 0) return 0;
  OVERLAPPED ov{};
  ov.hEvent = impl_->io.get();
  // Asking for no more than the pipe holds is what keeps the read from waiting.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, avail));
  DWORD n = 0, error = 0;
  if (!ReadFile(impl_->h.get(), buf, want, nullptr, &ov)) {
    error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return 0;
    if (error != ERROR_IO_PENDING) return Fail(SystemError("read", error));
  }
  // What the pipe holds completes at once; the wait ignores Cancel.
  if (!GetOverlappedResult(impl_->h.get(), &ov, &n, TRUE)) {
    error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return 0;
    if (error != ERROR_MORE_DATA) return Fail(SystemError("read", error));
  }
  return static_cast<size_t>(n);
}

// Writes everything or fails. On failure some of the bytes may already have gone out, and the
// caller is not told how many.
Status Pipe::Write(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (!bytes.empty()) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= 0ms) return Fail(Error::Deadline());
    OVERLAPPED ov{};
    ov.hEvent = impl_->io.get();
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD n = 0, error = 0;
    if (!WriteFile(impl_->h.get(), bytes.data(), part, nullptr, &ov)) {
      error = GetLastError();
      if (error != ERROR_IO_PENDING) return Fail(SystemError("write", error));
    }
    // The milliseconds left were rounded down, so one is added to avoid waking just short of the
    // deadline: 2.7 ms left becomes a wait of 3. The cap stays below INFINITE, which would switch
    // the time-out off.
    const DWORD timeout = static_cast<DWORD>(std::min<int64_t>(left.count() + 1, INFINITE - 1));
    const Impl::Outcome outcome = impl_->Finish(ov, timeout, n, error);
    // Done before the outcome is looked at: an aborted write may have moved part of the bytes, and
    // if it moved the last of them the call succeeds despite the cancel or time-out.
    bytes.remove_prefix(std::min<size_t>(n, bytes.size()));
    if (bytes.empty()) break;
    if (outcome == Impl::Outcome::kCancelled) return Fail(Error::Canceled());
    if (outcome == Impl::Outcome::kTimedOut) return Fail(Error::Deadline());
    if (error != 0 && error != ERROR_OPERATION_ABORTED) return Fail(SystemError("write", error));
  }
  return Ok();
}

// Nothing here resets the event, so a cancel lasts: a Read begun later fails at its first check.
// The event is shared with nothing but this Pipe.
void Pipe::Cancel() { SetEvent(impl_->cancel.get()); }

bool Pipe::Cancelled() const { return impl_->Cancelled(); }

namespace {

// Our end with its events.
Result<std::unique_ptr<Pipe>> OurEnd(Handle h) {
  auto impl = std::make_unique<Pipe::Impl>();
  // Both events are manual reset, so waiting does not clear them. GetOverlappedResult can
  // therefore wait on the io event again after Finish has seen it, and the cancel event stays
  // visible to later calls.
  impl->io.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  impl->cancel.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->io || !impl->cancel) return Fail(LastError("CreateEvent"));
  impl->h = std::move(h);
  return std::make_unique<Pipe>(std::move(impl));
}

// A named pipe of one instance, open to this user alone and to no other
// machine, under a random name; server is ours (overlapped), and client,
// opened at once, the other end. server_reads says which end reads.
Status NewPipe(bool server_reads, bool client_inherit, bool client_overlapped, Handle& server, Handle& client,
               DWORD buffer = kPipeBuffer) {
  static std::atomic<uint64_t> counter{0};
  unsigned char random[16];
  if (auto st = FillRandom(random); !st) return st;
  // The process id and the counter keep names apart within this system; the random part, 32 hex
  // digits from 16 bytes, keeps them from being predicted.
  std::string name = "\\\\.\\pipe\\nolt-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(counter.fetch_add(1)) + "-";
  for (unsigned char c : random) {
    name += "0123456789abcdef"[c >> 4];
    name += "0123456789abcdef"[c & 15];
  }
  const std::wstring wname = Wide(name);
  OwnerOnly owner(false);
  if (owner.Attributes() == nullptr) return Fail(LastError("pipe"));
  // With the first-instance flag the creation fails if a pipe of this name already exists, instead
  // of joining it.
  const DWORD mode = (server_reads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                     FILE_FLAG_FIRST_PIPE_INSTANCE;
  server.Reset(CreateNamedPipeW(wname.c_str(), mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                                        PIPE_REJECT_REMOTE_CLIENTS,
                                1, buffer, buffer, 0, owner.Attributes()));
  if (!server) return Fail(LastError("pipe"));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, client_inherit ? TRUE : FALSE};
  // A child gets an end without the overlapped flag, since ordinary reads and writes pass no
  // OVERLAPPED. MakePipe asks for the flag because its client end is driven through Pipe too.
  client.Reset(CreateFileW(wname.c_str(), (server_reads ? GENERIC_WRITE : GENERIC_READ) | FILE_WRITE_ATTRIBUTES, 0,
                           &inherit, OPEN_EXISTING, client_overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr));
  if (!client) return Fail(LastError("pipe"));
  // The one instance is taken by client: nobody else can connect now.
  OVERLAPPED ov{};
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ov.hEvent = event.get();
  // The client is connected already, so ERROR_PIPE_CONNECTED is the expected answer and counts as
  // success.
  if (!ConnectNamedPipe(server.get(), &ov)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      DWORD n = 0;
      if (!GetOverlappedResult(server.get(), &ov, &n, TRUE)) return Fail(LastError("pipe"));
    } else if (error != ERROR_PIPE_CONNECTED) {
      return Fail(SystemError("pipe", error));
    }
  }
  return Ok();
}

// An inheritable handle for a child's standard stream that is ours.
Handle InheritedStd(DWORD which) {
  // The copy is inheritable while our own handle keeps its settings, and closing the copy leaves
  // our stream open. An empty Handle comes back when this process has no such stream, as a
  // windowed program may not.
  HANDLE std = GetStdHandle(which);
  if (std == nullptr || std == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), std, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
  return Handle(copy);
}

Handle NullDevice() {
  // Opened for both reading and writing, so the same call serves as a child's input or output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
}

class AttributeList {
 public:
  // One attribute: the handles the child inherits, and no others.
  bool Init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    // The first call is meant to fail: it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      // Cleared so that the destructor does not delete a list that was never set up.
      list_ = nullptr;
      return false;
    }
    // The list keeps a pointer to the handles instead of copying them, so the vector must stay
    // alive and unchanged for as long as the list is used.
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Both ends are for this process, so neither is inheritable and both are overlapped. The first of
// the pair reads, the second writes. A buffer of 0 selects the default size, and larger requests
// are capped at 1 GiB.
Result<std::pair<std::unique_ptr<Pipe>, std::unique_ptr<Pipe>>> MakePipe(size_t buffer) {
  Handle server, client;
  const DWORD size = buffer > 0 ? static_cast<DWORD>(std::min<size_t>(buffer, 1u << 30)) : kPipeBuffer;
  if (auto st = NewPipe(true, false, true, server, client, size); !st) return Fail(st.error());
  auto read_end = OurEnd(std::move(server));
  if (!read_end) return Fail(read_end.error());
  auto write_end = OurEnd(std::move(client));
  if (!write_end) return Fail(write_end.error());
  return std::pair{std::move(*read_end), std::move(*write_end)};
}

// [SECTION] Child

struct Child::Impl {
  Handle process;  // held, so the process id is not reused while we may end it
  DWORD pid = 0;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::~Child() = default;

int Child::Pid() const { return static_cast<int>(impl_->pid); }

// Can be called again after the child has ended, because the process handle stays open. Exit codes
// are unsigned in Windows, so a crash code such as 0xC0000005 comes back as a negative number.
Result<int> Child::Wait() {
  if (WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) return Fail(LastError("wait"));
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return Fail(LastError("wait"));
  return static_cast<int>(code);
}

namespace {

// Joins the two halves of the time into one number that can be compared. 0 stands for a time that
// could not be read.
uint64_t CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Ends root and, from one snapshot of the system's processes, every process
// descended from it. A process counts as a child only when it was created
// after its parent, so a reused parent id is not followed.
void EndByParents(HANDLE root, DWORD root_pid) {
  std::vector<PROCESSENTRY32W> all;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snapshot.get(), &e); more; more = Process32NextW(snapshot.get(), &e)) {
      all.push_back(e);
    }
  }
  std::vector<std::pair<DWORD, uint64_t>> parents{{root_pid, CreationTime(root)}};
  TerminateProcess(root, 1);
  // The list grows while it is walked, which covers all generations: with 200 started by 100 and
  // 300 by 200, the pass for 100 adds 200 and the pass for 200 adds 300.
  for (size_t i = 0; i < parents.size(); ++i) {
    // Copied, not referenced: emplace_back below may move the vector's storage.
    const auto [parent, born] = parents[i];
    for (const PROCESSENTRY32W& e : all) {
      if (e.th32ParentProcessID != parent || e.th32ProcessID == parent || e.th32ProcessID == 0) continue;
      Handle p(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
      if (!p) continue;
      const uint64_t created = CreationTime(p.get());
      // A process older than its supposed parent was started by an earlier holder of that id, so
      // it is left alone. One without a readable time is skipped as well, as its age cannot be
      // checked.
      if (created == 0 || created < born) continue;
      TerminateProcess(p.get(), 1);
      parents.emplace_back(e.th32ProcessID, created);
    }
  }
}

}  // namespace

void Child::EndTree() {
  // An exit code of 0 is taken as the whole tree ended. Neither way waits for the child to
  // disappear; that is left to Wait.
  Result<ProcessResult> killed = RunHidden("taskkill.exe", {"/T", "/F", "/PID", std::to_string(impl_->pid)});
  if (killed && killed->exit_code == 0) return;
  // taskkill missing, failing, or without /T (Wine's): the tree by hand.
  EndByParents(impl_->process.get(), impl_->pid);
}

Result<std::unique_ptr<Child>> StartChild(const ChildOptions& options) {
  if (options.argv.empty()) return Fail(ExecError("", ERROR_FILE_NOT_FOUND));
  const std::string& program = options.argv[0];
  // A null would cut the command line or the folder short at that point, so the child would start
  // with something other than what was asked for.
  for (const std::string& a : options.argv) {
    if (a.find('\0') != std::string::npos) return Fail(ExecError(program, ERROR_INVALID_PARAMETER));
  }
  if (options.cwd.find('\0') != std::string::npos) return Fail(ExecError(program, ERROR_INVALID_PARAMETER));
  if (!ValidVariables(options.env)) return Fail(ExecError(program, ERROR_INVALID_PARAMETER));

  auto child = std::make_unique<Child>(std::make_unique<Child::Impl>());
  // From the child's first end made until the last one is closed again.
  std::unique_lock start(ProcessStartLock());
  // Declared after the lock, so on an early return these inheritable handles are closed before the
  // lock is released. A child started by another thread in between could inherit them and hold a
  // pipe open after this child has ended.
  std::vector<Handle> theirs;  // the child's ends, in descriptor order
  std::vector<unsigned char> crt_flags;
  // Adds the child's end and its flag byte together, so both lists keep the same length and order,
  // and returns our end, which works in the opposite direction.
  auto connect = [&](bool child_reads) -> Result<std::unique_ptr<Pipe>> {
    Handle server, client;
    if (auto st = NewPipe(!child_reads, true, false, server, client); !st) return Fail(st.error());
    theirs.push_back(std::move(client));
    crt_flags.push_back(kCrtOpen | kCrtPipe);
    return OurEnd(std::move(server));
  };
  const ChildStream kinds[3] = {options.in, options.out, options.err};
  std::unique_ptr<Pipe>* slots[3] = {&child->in, &child->out, &child->err};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == ChildStream::kPipe) {
      auto end = connect(i == 0);
      if (!end) return Fail(end.error());
      *slots[i] = std::move(*end);
      continue;
    }
    // A stream to be inherited that this process does not have falls back to the null device, the
    // same as one that was not asked for.
    Handle h = kinds[i] == ChildStream::kInherit ? InheritedStd(std_ids[i]) : Handle();
    crt_flags.push_back(kCrtOpen | (h ? 0 : kCrtDevice));
    if (!h) h = NullDevice();
    if (!h) return Fail(LastError("NUL"));
    theirs.push_back(std::move(h));
  }
  // These follow the three standard streams, so the first extra pipe is descriptor 3 in the child,
  // the second 4.
  for (const ChildPipe p : options.extra) {
    auto end = connect(p == ChildPipe::kIn);
    if (!end) return Fail(end.error());
    child->extra.push_back(std::move(*end));
  }

  std::vector<HANDLE> handles;
  // Borrowed copies: theirs still owns the handles and has to keep them open until CreateProcessW
  // has returned.
  for (const Handle& h : theirs) handles.push_back(h.get());
  AttributeList attributes;
  if (!attributes.Init(handles)) return Fail(LastError("exec \"" + program + "\""));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = handles[0];
  si.StartupInfo.hStdOutput = handles[1];
  si.StartupInfo.hStdError = handles[2];
  // The C runtime's table: a count, a flag byte per descriptor, then the
  // handles, unaligned.
  std::vector<unsigned char> crt;
  // The table is needed just for descriptors from 3 up; the standard three already travel in the
  // startup information.
  if (!options.extra.empty()) {
    const int count = static_cast<int>(handles.size());
    // With one extra pipe on a 64-bit system this is 4 + 4 * (1 + 8) = 40 bytes: the count, four
    // flags, four handles. The handles begin at offset 8 here but need not be aligned in general,
    // hence memcpy.
    crt.resize(sizeof(int) + handles.size() * (1 + sizeof(HANDLE)));
    std::memcpy(crt.data(), &count, sizeof count);
    std::memcpy(crt.data() + sizeof(int), crt_flags.data(), crt_flags.size());
    std::memcpy(crt.data() + sizeof(int) + handles.size(), handles.data(), handles.size() * sizeof(HANDLE));
    si.StartupInfo.cbReserved2 = static_cast<WORD>(crt.size());
    si.StartupInfo.lpReserved2 = crt.data();
  }
  std::vector<std::string> args(options.argv.begin() + 1, options.argv.end());
  // Kept in a variable of its own because CreateProcessW may write into the command line it is
  // given.
  std::wstring line = Wide(CommandLine(program, args));
  const std::wstring cwd = Wide(options.cwd);
  std::wstring env = options.env.empty() ? std::wstring() : EnvironmentWith(options.env);
  PROCESS_INFORMATION pi{};
  // A null environment or folder means the child takes ours. No application name is given, so the
  // system finds the program from the first word of the command line.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                      env.empty() ? nullptr : env.data(), options.cwd.empty() ? nullptr : cwd.c_str(),
                      &si.StartupInfo, &pi)) {
    return Fail(LastError("exec \"" + program + "\""));
  }
  // While our copies of the child's ends were open, a read on its output could not see the end of
  // the stream even after the child had exited.
  theirs.clear();  // before another child can start
  start.unlock();
  // The thread handle is of no further use; the process handle goes to the child object, for Wait
  // and EndTree.
  CloseHandle(pi.hThread);
  child->impl_->process.Reset(pi.hProcess);
  child->impl_->pid = pi.dwProcessId;
  return child;
}

// [SECTION] Finding programs

Result<std::string> ProgramPath() { return ExecutablePath(); }

// Folders are tried in PATH order, and within a folder the name as given comes before the name
// with each extension. For "git" and C:\bin that is C:\bin\git, then C:\bin\git.COM,
// C:\bin\git.EXE and so on. An empty result means not found.
std::string FindOnSearchPath(std::string_view name) {
  if (name.empty()) return {};
  const wchar_t* path = _wgetenv(L"PATH");
  const wchar_t* pathext = _wgetenv(L"PATHEXT");
  const std::string dirs = path != nullptr ? Narrow(path) : "";
  const std::string exts = pathext != nullptr && *pathext != L'\0' ? Narrow(pathext) : ".COM;.EXE;.BAT;.CMD";
  auto split = [](std::string_view list) {
    std::vector<std::string> parts;
    // Empty parts are dropped: "a;;b" gives a and b. The loop ends because from becomes size + 1
    // after the last part.
    for (size_t from = 0; from <= list.size();) {
      size_t to = list.find(';', from);
      if (to == std::string_view::npos) to = list.size();
      if (to > from) parts.emplace_back(list.substr(from, to - from));
      from = to + 1;
    }
    return parts;
  };
  const std::vector<std::string> ext_list = split(exts);
  for (const std::string& dir : split(dirs)) {
    // Joining with an absolute name yields that name alone, so a full path is tested as it stands.
    const std::filesystem::path base = std::filesystem::path(Wide(dir)) / std::filesystem::path(Wide(name));
    if (IsFile(base)) return Narrow(base.wstring());
    for (const std::string& ext : ext_list) {
      std::filesystem::path file = base;
      file += Wide(ext);
      if (IsFile(file)) return Narrow(file.wstring());
    }
  }
  return {};
}

// An unset variable and an empty one both give an empty string.
std::string EnvironmentValue(const char* name) {
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  return value != nullptr ? Narrow(value) : "";
}

// Checks that a file is there, not that its extension or contents can be executed.
bool CanRun(const std::string& path) { return IsFile(std::filesystem::path(Wide(path))); }

std::string ExecutableName(std::string_view name) { return std::string(name) + ".exe"; }

}  // namespace nolt::platform
