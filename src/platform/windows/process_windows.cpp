#include "platform/windows/process_windows.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/child_process.h"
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

std::mutex& ProcessStartLock() {
  static std::mutex mu;
  return mu;
}

Result<ProcessResult> RunHidden(std::string_view program, const std::vector<std::string>& args, bool collect,
                                size_t max_output) {
  if (collect) {
    // Through StartChild, whose child inherits only its own handles: an
    // inheriting start without a list would also hand it the pipes of
    // children started at the same time on other threads.
    ChildOptions options;
    options.argv.emplace_back(program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.in = ChildStream::kInherit;
    options.out = ChildStream::kPipe;
    options.err = ChildStream::kInherit;
    Result<std::unique_ptr<Child>> child = StartChild(options);
    if (!child) return Fail(child.error());
    ProcessResult result;
    char buf[4096];
    for (;;) {
      Result<size_t> n = (*child)->out->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      const size_t room = max_output - std::min(max_output, result.output.size());
      result.output.append(buf, std::min<size_t>(*n, room));
    }
    Result<int> code = (*child)->Wait();
    if (!code) return Fail(code.error());
    result.exit_code = static_cast<unsigned long>(*code);
    return result;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  std::wstring line = Wide(CommandLine(program, args));
  PROCESS_INFORMATION pi{};
  std::unique_lock start(ProcessStartLock());
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return Fail(LastError("не удалось запустить " + std::string(program)));
  }
  start.unlock();
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  ProcessResult result;
  result.exit_code = code;
  return result;
}

}  // namespace nolt::platform
