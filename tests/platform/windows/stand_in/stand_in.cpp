// A stand-in for a program the tests cannot run (Windows PowerShell under
// Wine). It appends its command line and a line feed to the file named by
// NOLT_STAND_IN_LOG; with NOLT_STAND_IN_DETAILS it appends there the value of
// NOLT_WAV and, when NOLT_STAND_IN_READ is set, its whole standard input.
// With NOLT_STAND_IN_DESKTOP set it first opens the desktop, so that the
// desktop's process is started by it. With NOLT_STAND_IN_HANG set it then
// waits until it is killed. It writes
// NOLT_STAND_IN_ANSWER to standard output in UTF-8, as the program writes its
// texts, and exits with NOLT_STAND_IN_EXIT (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void append(const wchar_t* file, const std::string& text) {
  if (FILE* f = _wfopen(file, L"ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  if (std::getenv("NOLT_STAND_IN_DESKTOP") != nullptr) GetDesktopWindow();
  if (const wchar_t* log = _wgetenv(L"NOLT_STAND_IN_LOG")) append(log, utf8(GetCommandLineW()) + "\n");
  if (const wchar_t* details = _wgetenv(L"NOLT_STAND_IN_DETAILS")) {
    const wchar_t* wav = _wgetenv(L"NOLT_WAV");
    std::string text = "wav: " + (wav != nullptr ? utf8(wav) : std::string("(none)")) + "\n";
    if (std::getenv("NOLT_STAND_IN_READ") != nullptr) {
      std::string in;
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) in.append(buf, n);
      text += "in: " + in + "\n";
    }
    append(details, text);
  }
  if (std::getenv("NOLT_STAND_IN_HANG") != nullptr) Sleep(INFINITE);
  if (const wchar_t* answer = _wgetenv(L"NOLT_STAND_IN_ANSWER")) std::fputs(utf8(answer).c_str(), stdout);
  const char* code = std::getenv("NOLT_STAND_IN_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
