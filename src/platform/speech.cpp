// What every platform's speech shares: the choice of a Russian voice.
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/speech.h"

namespace nolt::speech {
namespace {

bool isCyrillic(char32_t r) {
  return (r >= 0x0400 && r <= 0x052F) || (r >= 0x1C80 && r <= 0x1C8F) ||
         (r >= 0x2DE0 && r <= 0x2DFF) || (r >= 0xA640 && r <= 0xA69F) ||
         (r >= 0x1E030 && r <= 0x1E08F);
}

}  // namespace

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

}  // namespace nolt::speech
