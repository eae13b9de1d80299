// A stand-in for a program the tests cannot run (Windows PowerShell under
// Wine): appends its command line and a line feed to the file named by
// NOLT_STAND_IN_LOG, writes NOLT_STAND_IN_ANSWER to standard output and exits
// with NOLT_STAND_IN_EXIT (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int main() {
  if (const wchar_t* log = _wgetenv(L"NOLT_STAND_IN_LOG")) {
    const wchar_t* line = GetCommandLineW();
    const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    char* utf8 = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
    WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, n, nullptr, nullptr);
    if (FILE* f = _wfopen(log, L"ab")) {
      std::fputs(utf8, f);
      std::fputc('\n', f);
      std::fclose(f);
    }
    std::free(utf8);
  }
  if (const char* answer = std::getenv("NOLT_STAND_IN_ANSWER")) std::fputs(answer, stdout);
  const char* code = std::getenv("NOLT_STAND_IN_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
