/*
 * Turns bytes into Base64 or hex text and back from Base64, hashes them and draws random ones,
 * with no state kept between calls. The encoder and the decoder pick their alphabet and padding
 * rule through the same two helpers, so a form means the same in both directions. Bad Base64 comes
 * back as an error, while a failing hash or random source ends the process, since those functions
 * return a plain string.
 */
#include "remote/cloud/cloud_encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace nolt::cloud {

namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsURL(Base64Form f) { return f == Base64Form::kURL || f == Base64Form::kRawURL; }
bool IsPadded(Base64Form f) { return f == Base64Form::kStd || f == Base64Form::kURL; }

Error Base64Error() { return Error::New("base64"); }

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Form form) {
  const std::string_view abc = IsURL(form) ? kURLAlphabet : kStdAlphabet;
  std::string out;
  // Rounded up to whole groups of four: 4 bytes reserve 8 characters, enough for the padded form.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero bits. One byte 0x4D gives v = 0x4D0000, so indexes 19
    // and 16, "TQ", then "==" in a padded form.
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    if (rest == 2) out += abc[(v >> 6) & 63];
    if (IsPadded(form)) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Form form) {
  const std::string_view abc = IsURL(form) ? kURLAlphabet : kStdAlphabet;
  std::array<int, 256> value;
  value.fill(-1);
  for (size_t i = 0; i < abc.size(); ++i) value[static_cast<uint8_t>(abc[i])] = static_cast<int>(i);

  std::string out;
  uint32_t acc = 0;
  int n = 0;       // characters in the current quantum
  int pads = 0;    // padding characters seen
  for (char ch : text) {
    if (ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      // Padding needs at least two characters of an open group before it, so "=" after a complete
      // group fails.
      if (!IsPadded(form) || n < 2) return Fail(Base64Error());
      ++pads;
      if (n + pads > 4) return Fail(Base64Error());
      continue;
    }
    if (pads > 0) return Fail(Base64Error());  // data after padding
    int v = value[static_cast<uint8_t>(ch)];
    if (v < 0) return Fail(Base64Error());
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out += static_cast<char>((acc >> 16) & 0xff);
      out += static_cast<char>((acc >> 8) & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      n = 0;
    }
  }
  // A single leftover character carries 6 bits, too few for a byte.
  if (n == 1) return Fail(Base64Error());
  // A padded form must fill its last group: "TQ==" passes, "TQ" and "TQ=" fail.
  if (IsPadded(form) && n > 0 && n + pads != 4) return Fail(Base64Error());
  // Two characters hold 12 bits, of which the low 4 are spare: "TQ" gives 0x4D0, and the shift by
  // 4 leaves 0x4D. Three hold 18 bits with 2 spare.
  if (n == 2) {
    out += static_cast<char>((acc >> 4) & 0xff);
  } else if (n == 3) {
    out += static_cast<char>((acc >> 10) & 0xff);
    out += static_cast<char>((acc >> 2) & 0xff);
  }
  return out;
}

std::string Sha256(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
                 nullptr) != 1 ||
      len != 32) {
    std::fputs("nolt: SHA-256 unavailable\n", stderr);
    std::abort();
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The high half goes first: 0xAF becomes "af".
  for (char c : bytes) {
    out += kDigits[(uint8_t(c) >> 4) & 15];
    out += kDigits[uint8_t(c) & 15];
  }
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("nolt: the random source failed\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace nolt::cloud
