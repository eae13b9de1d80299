#include "platform/process_info.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// The system's handle list (SystemExtendedHandleInformation) and a handle's
// kind (ObjectTypeInformation), as ntdll lays them out.
constexpr ULONG kExtendedHandleInformation = 64;
constexpr ULONG kObjectTypeInformation = 2;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
  void* object;
  ULONG_PTR pid;
  ULONG_PTR handle;
  ULONG access;
  USHORT creator_back_trace;
  USHORT type_index;
  ULONG attributes;
  ULONG reserved;
};
struct HandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};
// The start of OBJECT_TYPE_INFORMATION: the kind's name.
struct TypeName {
  USHORT length;  // in bytes
  USHORT maximum_length;
  const wchar_t* buffer;
};

using QuerySystemInformation = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryObject = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

template <class F>
F NtdllFunction(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

Error StatusError(const char* what, LONG status) {
  char text[80];
  std::snprintf(text, sizeof text, "%s: status 0x%08lX", what, static_cast<unsigned long>(status));
  return Error::New(text);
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

Result<size_t> CountOpenHandles() {
  static const auto list_handles = NtdllFunction<QuerySystemInformation>("NtQuerySystemInformation");
  static const auto query_object = NtdllFunction<QueryObject>("NtQueryObject");
  if (list_handles == nullptr || query_object == nullptr) return Fail(Error::New("ntdll: no handle queries"));
  std::vector<ULONG_PTR> buf(64 * 1024 / sizeof(ULONG_PTR));
  for (;;) {
    ULONG need = 0;
    const ULONG size = static_cast<ULONG>(buf.size() * sizeof(ULONG_PTR));
    const LONG status = list_handles(kExtendedHandleInformation, buf.data(), size, &need);
    if (status == kInfoLengthMismatch) {
      // Handles come and go meanwhile: room for some more than asked.
      buf.resize(std::max<size_t>(buf.size() * 2, need / sizeof(ULONG_PTR) + 1024));
      continue;
    }
    if (status < 0) return Fail(StatusError("NtQuerySystemInformation", status));
    break;
  }
  const auto* list = reinterpret_cast<const HandleList*>(buf.data());
  const ULONG_PTR self = GetCurrentProcessId();
  size_t n = 0;
  for (ULONG_PTR i = 0; i < list->count; ++i) {
    const HandleEntry& e = list->entries[i];
    if (e.pid == self && IsIoHandle(query_object, reinterpret_cast<HANDLE>(e.handle))) ++n;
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
