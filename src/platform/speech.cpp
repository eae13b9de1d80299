// What every platform's speech shares: the choice of a Russian voice, and
// the one current call of a speaker.
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/speech.h"
#include "platform/speech_os.h"

namespace nolt::speech {
namespace {

bool isCyrillic(char32_t r) {
  return (r >= 0x0400 && r <= 0x052F) || (r >= 0x1C80 && r <= 0x1C8F) ||
         (r >= 0x2DE0 && r <= 0x2DFF) || (r >= 0xA640 && r <= 0xA69F) ||
         (r >= 0x1E030 && r <= 0x1E08F);
}

}  // namespace

// True when more than a third of the letters are Cyrillic; digits, spaces and punctuation do not
// count. "Hi Мир" has 5 letters, 3 of them Cyrillic, and 5 < 9 holds; one in three fails, as does
// a text without letters.
bool isRussian(std::string_view text) {
  size_t letters = 0, cyrillic = 0;
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    text.remove_prefix(r.size);
    if (!IsLetterRune(r.rune)) continue;
    ++letters;
    if (isCyrillic(r.rune)) ++cyrillic;
  }
  return letters < 3 * cyrillic;
}

Speaker::Speaker() : Speaker(Options{}) {}
Speaker::Speaker(Options options) : options_(std::move(options)) {}
Speaker::~Speaker() { Stop(); }

void Speaker::Stop() {
  std::lock_guard lock(mu_);
  stopLocked();
}

// The caller holds mu_. Clearing current_ is also how end learns that its job was stopped.
void Speaker::stopLocked() {
  if (!current_) return;
  stopJob(*current_);
  current_.reset();
  cv_.notify_all();
}

std::shared_ptr<Speaker::Job> Speaker::begin() {
  auto job = newJob();
  {
    std::lock_guard lock(mu_);
    stopLocked();
    // Replaced under the same lock as the stop, so two calls starting together cannot both stay
    // current.
    current_ = job;
  }
  if (options_.BeforeStart) options_.BeforeStart();
  return job;
}

Status Speaker::end(const std::shared_ptr<Job>& job, Status result) {
  std::lock_guard lock(mu_);
  // A job no longer current was stopped on purpose, so its error is dropped and Ok returned.
  if (current_ == job) {
    current_.reset();
    return result;
  }
  return Ok();  // ended by Stop or by a newer call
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
