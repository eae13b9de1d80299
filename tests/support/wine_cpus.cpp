// Built into every Windows test. Under Wine, the heap's lock spins in user
// space; with a dozen threads allocating at once (TLS handshakes on both ends
// of the test peers) on eight or more cores, the spinning takes the cores
// from the lock's holder, and twenty connections took a minute instead of
// four seconds. Each test process keeps four of its cores, a block chosen by
// its process id so that parallel tests spread over the machine. Real Windows
// is left as it is.
#ifdef _WIN32
#include <windows.h>

namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const bool kLimited = [] {
  constexpr int kKeep = 4;
  DWORD_PTR mask = 0, system = 0;
  if (!UnderWine() || !GetProcessAffinityMask(GetCurrentProcess(), &mask, &system)) return false;
  int bits[64];
  int n = 0;
  for (int b = 0; b < 64; ++b) {
    if (mask & (DWORD_PTR{1} << b)) bits[n++] = b;
  }
  if (n <= kKeep) return false;
  const int first = static_cast<int>(GetCurrentProcessId() / 4 % static_cast<DWORD>(n));
  DWORD_PTR keep = 0;
  for (int i = 0; i < kKeep; ++i) keep |= DWORD_PTR{1} << bits[(first + i) % n];
  return SetProcessAffinityMask(GetCurrentProcess(), keep) != 0;
}();

}  // namespace
#endif
