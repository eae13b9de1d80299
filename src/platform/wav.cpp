/*
 * Writes and reads WAV headers one byte at a time, low byte first, so the result does not depend
 * on the machine's byte order. Parse walks the chunks until it meets the sound and returns a view
 * into the caller's bytes, which must outlive the Sound.
 */
#include "platform/wav.h"

#include <algorithm>

namespace nolt::wav {
namespace {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Goes from the highest byte down: 44 AC 00 00 (hex) gives 44100. The cast stops a signed char
// from spreading its sign bit. The caller checks the range.
uint32_t get(std::string_view b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

}  // namespace

std::string Header(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes) {
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  std::string h;
  h.reserve(kHeaderSize);
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the sound.
  put32(h, 36 + data_bytes);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, channels);
  put32(h, rate);
  put32(h, rate * block);
  put16(h, block);
  put16(h, bits);
  h += "data";
  put32(h, data_bytes);
  return h;
}

Result<Sound> Parse(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    return Fail("не файл WAV");
  }
  Sound s;
  bool have_fmt = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string_view id = b.substr(at, 4);
    const size_t size = get(b, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > b.size()) return Fail("повреждённый файл WAV");
      s.format = static_cast<uint16_t>(get(b, body, 2));
      s.channels = static_cast<uint16_t>(get(b, body + 2, 2));
      s.rate = get(b, body + 4, 4);
      s.bits = static_cast<uint16_t>(get(b, body + 14, 2));
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return Fail("повреждённый файл WAV");
      // Clipped before the size check below, which would otherwise turn an overlong data chunk
      // away.
      s.data = b.substr(body, std::min(size, b.size() - body));
      return s;
    }
    if (size > b.size() - body) break;
    // Chunks are padded to an even length: a size of 5 takes 6 bytes.
    at = body + size + (size & 1);
  }
  return Fail("повреждённый файл WAV");
}

}  // namespace nolt::wav
