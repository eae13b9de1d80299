// Speech and WAV playback through a hidden Windows PowerShell: the text goes
// to its standard input, the WAV path into its environment, never onto the
// command line. The current call is a Job: Stop kills its process under the
// mutex, and a process started after its call was ended is killed at once.
#include <windows.h>

#include "platform/speech.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::speech {

struct Speaker::Job {
  bool stopped = false;      // guarded by Speaker::mu_
  HANDLE process = nullptr;  // the running PowerShell; guarded by Speaker::mu_
};

namespace {

// The program's environment plus name=value, as a block for CreateProcessW.
std::wstring environmentWith(std::wstring_view name, std::wstring_view value) {
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      if (entry.size() > name.size() && entry[name.size()] == L'=' &&
          CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                               static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
        continue;  // replaced below
      }
      block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

std::string SpeakScript(std::string_view text) {
  std::string script =
      "Add-Type -AssemblyName System.Speech;$s=New-Object System.Speech.Synthesis.SpeechSynthesizer;"
      "$t=[Console]::In.ReadToEnd();";
  if (isRussian(text)) {
    script +=
        "$v=$s.GetInstalledVoices()|?{$_.VoiceInfo.Culture.Name -like 'ru*'}|select -First 1;"
        "if($v){$s.SelectVoice($v.VoiceInfo.Name)};";
  }
  script += "$s.Speak($t)";
  return script;
}

Speaker::Speaker() : Speaker(Options{}) {}
Speaker::Speaker(Options options) : options_(std::move(options)) {}
Speaker::~Speaker() { Stop(); }

void Speaker::Stop() {
  std::lock_guard lock(mu_);
  stopLocked();
}

void Speaker::stopLocked() {
  if (!current_) return;
  current_->stopped = true;
  if (current_->process != nullptr) TerminateProcess(current_->process, 1);
  current_.reset();
  cv_.notify_all();
}

std::shared_ptr<Speaker::Job> Speaker::begin() {
  auto job = std::make_shared<Job>();
  {
    std::lock_guard lock(mu_);
    stopLocked();
    current_ = job;
  }
  if (options_.BeforeStart) options_.BeforeStart();
  return job;
}

Status Speaker::end(const std::shared_ptr<Job>& job, Status result) {
  std::lock_guard lock(mu_);
  if (current_ == job) {
    current_.reset();
    return result;
  }
  return Ok();  // ended by Stop or by a newer call
}

Result<std::optional<std::string>> Speaker::run(const std::shared_ptr<Job>& job, const std::vector<std::string>& args,
                                               std::string_view text) {
  // args: the script, then the environment block as UTF-8 (absent: the
  // program's own); text goes to standard input. Nothing comes back.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return Fail(platform::LastError("не удалось создать канал"));
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = read_end;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line =
      platform::Wide(platform::CommandLine(options_.Program, {"-NoProfile", "-NonInteractive", "-Command", args[0]}));
  std::wstring env = args.size() > 1 ? platform::Wide(args[1]) : std::wstring();
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                                      env.empty() ? nullptr : env.data(), nullptr, &si, &pi);
  const DWORD start_error = GetLastError();
  CloseHandle(read_end);
  if (!started) {
    CloseHandle(write_end);
    return Fail(platform::SystemError("не удалось запустить " + options_.Program, start_error));
  }
  CloseHandle(pi.hThread);
  {
    std::lock_guard lock(mu_);
    if (job->stopped) {
      TerminateProcess(pi.hProcess, 1);  // ended before it started
    } else {
      job->process = pi.hProcess;
    }
  }
  for (std::string_view rest = text; !rest.empty();) {
    DWORD n = 0;
    if (!WriteFile(write_end, rest.data(), static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 16)), &n,
                   nullptr)) {
      break;  // it ended without reading everything; its status tells
    }
    rest.remove_prefix(n);
  }
  CloseHandle(write_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  {
    std::lock_guard lock(mu_);
    job->process = nullptr;
  }
  CloseHandle(pi.hProcess);
  if (code != 0) return Fail("powershell: код выхода " + std::to_string(code));
  return std::optional<std::string>();
}

// Plays the WAV file at path (the file is PowerShell's to read).
Status Speaker::play(const std::shared_ptr<Job>& job, std::string_view path) {
  const std::wstring env = environmentWith(L"NOLT_WAV", platform::Wide(path));
  auto r = run(job, {std::string(kPlayScript), platform::Narrow(env)}, {});
  return r ? Ok() : Status(Fail(r.error()));
}

Result<std::optional<std::string>> Speaker::synthesize(const std::shared_ptr<Job>& /*job*/, std::string_view) {
  return Fail("синтез речи в файл недоступен");
}

Result<std::optional<std::string>> Speaker::Synthesize(std::string_view text) {
  const auto job = begin();
  auto wav = synthesize(job, text);
  if (Status st = end(job, wav ? Ok() : Status(Fail(wav.error()))); !st) return Fail(st.error());
  return std::optional<std::string>();
}

Status Speaker::Speak(std::string_view text) {
  const auto job = begin();
  auto r = run(job, {SpeakScript(text)}, text);
  return end(job, r ? Ok() : Status(Fail(r.error())));
}

Status Speaker::PlayWAV(const std::string& path) {
  const auto job = begin();
  return end(job, play(job, path));
}

namespace {
Speaker& programSpeaker() {
  static Speaker speaker;
  return speaker;
}
}  // namespace

Status Speak(std::string_view text) { return programSpeaker().Speak(text); }
Status PlayWAV(const std::string& path) { return programSpeaker().PlayWAV(path); }
void Stop() { programSpeaker().Stop(); }

}  // namespace nolt::speech
