#include "platform/process_info.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// A handle's kind (ObjectTypeInformation), as ntdll lays it out.
constexpr ULONG kObjectTypeInformation = 2;

// The start of OBJECT_TYPE_INFORMATION: the kind's name.
struct TypeName {
  USHORT length;  // in bytes
  USHORT maximum_length;
  const wchar_t* buffer;
};

using QueryObject = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

template <class F>
F NtdllFunction(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// Whether a handle of ours stands for input and output: a file (files,
// pipes, sockets, devices and consoles are all of that kind) or a
// completion port.
bool IsIoHandle(QueryObject query, HANDLE handle) {
  alignas(8) unsigned char info[512];
  if (query(handle, kObjectTypeInformation, info, sizeof info, nullptr) < 0) return false;  // closed meanwhile
  TypeName name;
  std::memcpy(&name, info, sizeof name);
  const std::wstring_view kind(name.buffer, name.length / sizeof(wchar_t));
  return kind == L"File" || kind == L"IoCompletion";
}

}  // namespace

// Walks this process's own handle values (multiples of four, the lowest
// free one reused first) rather than the system's handle list: asking for
// that list while other processes start and end takes Wine's server down.
// The walk ends after a long run of values that name no handle.
Result<size_t> CountOpenHandles() {
  static const auto query_object = NtdllFunction<QueryObject>("NtQueryObject");
  if (query_object == nullptr) return Fail(Error::New("ntdll: no handle queries"));
  constexpr ULONG_PTR kStep = 4;
  constexpr ULONG_PTR kLongestGap = 1 << 12;
  size_t n = 0;
  for (ULONG_PTR value = kStep, gap = 0; gap < kLongestGap; value += kStep) {
    HANDLE h = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) {
      ++gap;
      continue;
    }
    gap = 0;
    if (IsIoHandle(query_object, h)) ++n;
  }
  return n;
}

Result<size_t> CountOpenSockets() {
  return Fail(Error::New("the system does not tell sockets from other handles"));
}

Result<size_t> CountThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return Fail(LastError("CreateToolhelp32Snapshot"));
  const DWORD self = GetCurrentProcessId();
  size_t n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    n += entry.th32OwnerProcessID == self;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return n;
}

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace nolt::platform
