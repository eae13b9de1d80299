/*
 * Converts text between UTF-8 and UTF-16 and builds on that to turn system codes into errors and
 * to find the program's path. SystemError and ExecutablePath pass what Windows returns through
 * Narrow.
 */
#include "platform/windows/wide_windows.h"

#include <windows.h>

#include <vector>

namespace nolt::platform {

std::wstring Wide(std::string_view utf8) {
  // The API reports a zero length as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  // Without an output buffer the call only counts: "é" is 2 bytes in and 1 unit out.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Error SystemError(std::string_view what, unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) {
    message = Narrow(std::wstring_view(text, n));
    // System messages end in a full stop and a line break, which would break up a wrapped error.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (message.empty()) message = "системная ошибка " + std::to_string(code);
  return Error::Wrap(std::string(what), Error::New(message));
}

Error LastError(std::string_view what) { return SystemError(what, GetLastError()); }

Result<std::string> ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(LastError("путь программы"));
    // A cut-off path returns the buffer's full size, so only a smaller n is whole. The buffer
    // doubles from 260 up to 33280, then the call gives up.
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return Fail(Error::New("путь программы слишком длинный"));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace nolt::platform
