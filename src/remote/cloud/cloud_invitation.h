// Invitation links and the key form shared by keys, seeds, tokens, pair
// secrets and challenges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::cloud {

// Longest link accepted, after trimming white space.
inline constexpr size_t kMaxInvitationBytes = 4096;
// Key form: 43 characters of unpadded base64url that decode to 32 bytes.
inline constexpr size_t kKeyTextLength = 43;

using KeyBytes32 = std::array<uint8_t, 32>;

// A parsed invitation link; all members are texts.
struct Invitation {
  std::string URL;        // the link as written back (the inner link of a wrapper)
  std::string Relay;      // scheme + "://" + host with optional port
  std::string ServerID;   // lower-case UUID
  std::string PublicKey;  // the server's Ed25519 key, key form
  std::string Token;      // pairing token, key form
  std::string Secret;     // pair secret, key form; never logged

  // The local server id: "cloud:" + Digest(Relay + "/" + ServerID).
  std::string ProfileID() const;
};

// Reads a pasted link: a plain "https://host/pair#..." link or a
// "nolt://pair?url=..." wrapper around one. The error is a user-facing text.
Result<Invitation> ParseInvitation(std::string_view link);

// The 32 bytes of a key-form text, or "некорректный ключ приглашения".
Result<KeyBytes32> KeyBytes(std::string_view text);
// Whether text is in the key form.
bool IsKeyForm(std::string_view text);

// SHA-256 of bytes as 64 lower-case hex digits.
std::string Digest(std::string_view bytes);
// "SHA256:" + unpadded Base64 of the SHA-256 of the key's SSH wire blob; empty
// when the text is not in the key form.
std::string Fingerprint(std::string_view public_key_text);

}  // namespace nolt::cloud
