#include "platform/windows/process_windows.h"

#include <windows.h>

#include "platform/windows/wide_windows.h"

namespace nolt::platform {

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out.push_back('"');
  return out;
}

std::string CommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = QuoteArgument(program);
  for (const std::string& a : args) {
    line.push_back(' ');
    line += QuoteArgument(a);
  }
  return line;
}

Result<ProcessResult> RunHidden(std::string_view program, const std::vector<std::string>& args, bool collect,
                                size_t max_output) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (collect) {
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return Fail(LastError("не удалось создать канал"));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  if (collect) {
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  std::wstring line = Wide(CommandLine(program, args));
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, collect ? TRUE : FALSE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  const DWORD start_error = GetLastError();
  if (write_end != nullptr) CloseHandle(write_end);  // the child holds its own copy
  if (!started) {
    if (read_end != nullptr) CloseHandle(read_end);
    return Fail(SystemError("не удалось запустить " + std::string(program), start_error));
  }
  CloseHandle(pi.hThread);
  ProcessResult result;
  if (collect) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
      const size_t room = max_output - std::min(max_output, result.output.size());
      result.output.append(buf, std::min<size_t>(n, room));
    }
    CloseHandle(read_end);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  result.exit_code = code;
  return result;
}

}  // namespace nolt::platform
