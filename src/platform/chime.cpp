/*
 * Synthesises two short chimes and plays them in the background. A call to Play goes through one
 * process-wide Player, whose gate may drop it; otherwise a task runs play, which takes the WAV
 * text from a cache, or builds it from PCM on first use, and hands it to playWAV. One mutex in
 * play covers both the cache and the sound device, and a separate one guards the log function.
 */
#include "platform/chime.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <span>

#include "base/task.h"
#include "platform/chime_os.h"
#include "platform/wav.h"

namespace nolt::chime {
namespace {

struct Note {
  double frequency;  // Hz
  double duration;   // s
  double amplitude;  // fraction of full scale
  double silence;    // s of zero samples after the note
};

constexpr Note kRequestNotes[] = {
    {1319, 0.09, 0.55, 0.06},
    {1319, 0.09, 0.55, 0.06},
    {1319, 0.09, 0.55, 0.06},
};
constexpr Note kDoneNotes[] = {
    {784, 0.16, 0.35, 0.03},
    {1175, 0.38, 0.35, 0},
};

constexpr double kAttack = 0.008;  // s of linear fade-in against clicks
// Scaled by the note's own duration, so any note ends at exp(-5.5), about 0.4% of its level, and
// needs no fade-out.
constexpr double kDecay = 5.5;     // exponential decay over one note
constexpr double kOvertone = 0.25; // level of the second harmonic
constexpr auto kGateSpan = std::chrono::seconds(2);

std::span<const Note> notesOf(Kind kind) {
  if (kind == kRequest) return kRequestNotes;
  return kDoneNotes;
}

std::mutex g_log_mu;
LogFn g_log;  // guarded by g_log_mu

}  // namespace

std::vector<int16_t> PCM(Kind kind) {
  std::vector<int16_t> out;
  for (const Note& n : notesOf(kind)) {
    const int samples = static_cast<int>(kSampleRate * n.duration);
    for (int i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      const double attack = std::min(1.0, t / kAttack);
      const double decay = std::exp(-kDecay * t / n.duration);
      const double wave = std::sin(2 * std::numbers::pi * n.frequency * t) +
                          kOvertone * std::sin(4 * std::numbers::pi * n.frequency * t);
      // The wave peaks below 1 + 0.25, so the loudest note stays under 0.55 * 1.25 = 0.69. The
      // clamp matters for louder table entries, whose cast to int16_t would not fit.
      const double v = std::clamp(attack * decay * n.amplitude * wave, -1.0, 1.0);
      out.push_back(static_cast<int16_t>(32767 * v));
    }
    out.resize(out.size() + static_cast<size_t>(kSampleRate * n.silence), 0);
  }
  return out;
}

std::string WAV(Kind kind) {
  const std::vector<int16_t> pcm = PCM(kind);
  const auto data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::string out = wav::Header(kSampleRate, 1, 16, data_bytes);
  out.reserve(wav::kHeaderSize + data_bytes);
  for (int16_t s : pcm) {
    // Unsigned, so that the shift yields the plain high byte: -2 becomes 0xFFFE and is stored as
    // FE FF.
    const auto v = static_cast<uint16_t>(s);
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

bool Gate::Allow(Kind kind, TimePoint now) {
  std::lock_guard lock(mu_);
  if (last_) {
    const auto since = now - *last_;
    // A wall clock set back is not taken as "too soon": only [0, 2 s) refuses.
    const bool too_soon = since >= Duration::zero() && since < kGateSpan;
    const bool request_after_done = kind == kRequest && last_kind_ == kDone;
    if (too_soon && !request_after_done) return false;
  }
  // Only an allowed chime moves the window. Done at 0 s and a request at 0.5 s both pass; another
  // request at 1 s is refused, being 0.5 s after the last one.
  last_ = now;
  last_kind_ = kind;
  return true;
}

Player::Player(Clock& clock, PlayFn play, LogFn log)
    : clock_(clock), shared_(std::make_shared<Shared>()) {
  shared_->play = std::move(play);
  shared_->log = std::move(log);
}

void Player::Play(Kind kind) {
  if (!gate_.Allow(kind, clock_.Now())) return;
  Go([shared = shared_, kind] {
    Status s = shared->play(kind);
    // The flag is set before the log function is tested, so the first failure uses it up even when
    // there is no log.
    if (!s && !shared->failed_once.exchange(true) && shared->log) {
      shared->log("звуковой сигнал: " + s.error().Message());
    }
  });
}

Status play(Kind kind) {
  static std::mutex mu;  // one chime at a time; guards the cache
  static std::map<Kind, std::string> cache;
  std::lock_guard lock(mu);

  // Folds unknown kinds into done, so they share its cache entry.
  const Kind key = kind == kRequest ? kRequest : kDone;
  std::string& wav = cache[key];
  if (wav.empty()) wav = WAV(key);
  return playWAV(wav);
}

void SetLog(LogFn log) {
  std::lock_guard lock(g_log_mu);
  g_log = std::move(log);
}

void Play(Kind kind) {
  // Lives for the whole process: tasks it started may still run at exit.
  static Player* program = new Player(RealClock(), play, [](const std::string& line) {
    LogFn log;
    {
      std::lock_guard lock(g_log_mu);
      // Copied out so that the log function runs without g_log_mu held and may itself call SetLog.
      log = g_log;
    }
    if (log) log(line);
  });
  program->Play(kind);
}

}  // namespace nolt::chime
