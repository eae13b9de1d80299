// RIFF WAV files of integer PCM: the 44-byte header, and reading one back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::wav {

inline constexpr size_t kHeaderSize = 44;

// The canonical 44-byte header of integer PCM with data_bytes of sound.
std::string Header(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes);

// The format and sound of a WAV file.
struct Sound {
  uint16_t format = 0;  // 1: integer PCM
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::string_view data;  // a part of the parsed bytes
};

// Reads the "fmt " and "data" chunks. A data chunk whose size runs past the
// end (a header written before the length was known) is taken to the end.
Result<Sound> Parse(std::string_view bytes);

}  // namespace nolt::wav
