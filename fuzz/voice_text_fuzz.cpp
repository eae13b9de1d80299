// Fuzz target for what voice messages read from outside: a WAV recording
// turned into 16 kHz mono samples, and an answer's Markdown turned into the
// text read aloud and cut into synthesis pieces.
//
// Input: the first byte picks the reader (even: WAV, odd: speech text), the
// rest is its input. A converted recording holds at most as many samples as
// an 8 kHz mono source could give; every piece is non-empty, within the
// piece size in characters, and valid UTF-8 when the text was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "core/voice/voice_speakable.h"
#include "core/voice/voice_speechkit.h"
#include "fuzz_common.h"

namespace nolt::core {
namespace {

constexpr const char* kTarget = "voice text";

size_t Runes(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

void Run(std::string_view input) {
  if (input.empty()) return;
  const bool wav = (static_cast<unsigned char>(input[0]) & 1) == 0;
  input.remove_prefix(1);
  if (wav) {
    auto samples = WAVTo16k(input);
    if (samples && samples->size() > input.size() + 16) fuzz::Die(kTarget, "more samples than the recording holds");
    if (!samples && samples.error().Message().empty()) fuzz::Die(kTarget, "a refusal without a text");
    return;
  }
  const std::string text = SpeechText(input);
  for (size_t max : {size_t{1}, size_t{7}, kSpeechPieceChars}) {
    for (const std::string& piece : SpeechChunks(text, max)) {
      if (piece.empty()) fuzz::Die(kTarget, "an empty piece");
      if (Runes(piece) > max) fuzz::Die(kTarget, "a piece over the size", piece);
      if (ValidUtf8(text) && !ValidUtf8(piece)) fuzz::Die(kTarget, "a piece of broken UTF-8", piece);
    }
  }
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::core::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
