// Speech and WAV playback through a hidden Windows PowerShell: the text goes
// to its standard input, the WAV path into its environment, never onto the
// command line. It inherits its standard streams alone. The current call is a
// Job: Stop ends its process under the mutex, and a process started after its
// call was ended is ended at once.
#include <chrono>

#include "platform/child_process.h"
#include "platform/speech.h"
#include "platform/speech_os.h"

namespace nolt::speech {

struct Speaker::Job {
  bool stopped = false;                    // guarded by Speaker::mu_
  std::shared_ptr<platform::Child> child;  // the running PowerShell; guarded by Speaker::mu_
};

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

std::shared_ptr<Speaker::Job> newJob() { return std::make_shared<Speaker::Job>(); }

void stopJob(Speaker::Job& job) {
  job.stopped = true;
  if (job.child) job.child->EndTree();
}

Result<std::optional<std::string>> Speaker::run(const std::shared_ptr<Job>& job, const std::vector<std::string>& args,
                                               std::string_view text) {
  // args: the script, then the WAV path for NOLT_WAV (absent: none); text
  // goes to standard input. Nothing comes back.
  platform::ChildOptions options;
  options.argv = {options_.Program, "-NoProfile", "-NonInteractive", "-Command", args[0]};
  options.in = platform::ChildStream::kPipe;
  options.out = platform::ChildStream::kInherit;
  options.err = platform::ChildStream::kInherit;
  if (args.size() > 1) options.env = {{"NOLT_WAV", args[1]}};
  Result<std::unique_ptr<platform::Child>> started = platform::StartChild(options);
  if (!started) return Fail(started.error());
  std::shared_ptr<platform::Child> child = std::move(*started);
  std::unique_ptr<platform::Pipe> in = std::move(child->in);
  {
    std::lock_guard lock(mu_);
    if (job->stopped) {
      child->EndTree();  // ended before it started
    } else {
      job->child = child;
    }
  }
  // A write fails once the process has ended (its status tells); Stop ends
  // one that does not read.
  if (!text.empty()) (void)in->Write(text, std::chrono::steady_clock::time_point::max());
  in.reset();
  Result<int> code = child->Wait();
  {
    std::lock_guard lock(mu_);
    job->child.reset();
  }
  if (!code) return Fail(code.error());
  if (*code != 0) return Fail("powershell: код выхода " + std::to_string(*code));
  return std::optional<std::string>();
}

// Plays the WAV file at path (the file is PowerShell's to read).
Status Speaker::play(const std::shared_ptr<Job>& job, std::string_view path) {
  auto r = run(job, {std::string(kPlayScript), std::string(path)}, {});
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

}  // namespace nolt::speech
