// Byte encodings and hashes of the server link: Base64 in its four forms,
// SHA-256, the cryptographic random source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::cloud {

enum class Base64Form {
  kStd,         // standard alphabet, padded
  kRawStd,      // standard alphabet, no padding
  kURL,         // URL-safe alphabet, padded
  kRawURL,      // URL-safe alphabet, no padding
};

std::string Base64Encode(std::string_view bytes, Base64Form form);
// Decodes as Go's base64 decoders do: line breaks are skipped, the spare low
// bits of the last character are not checked. Error text "base64".
Result<std::string> Base64Decode(std::string_view text, Base64Form form);

// The 32 bytes of the SHA-256 of bytes.
std::string Sha256(std::string_view bytes);
// Bytes as lower-case hexadecimal digits.
std::string HexLower(std::string_view bytes);
// n bytes of the cryptographic random source; a failing source aborts the process.
std::string RandomBytes(size_t n);

}  // namespace nolt::cloud
