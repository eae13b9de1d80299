// Device identity: one Ed25519 key pair per paired server, made from a seed
// kept in the vault; it signs bearer tokens and the tunnel's proof.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timer.h"

namespace nolt::cloud {

// How long a bearer token is valid after its "iat", in seconds.
inline constexpr int64_t kProofLifetimeSeconds = 60;

using JtiBytes = std::array<uint8_t, 16>;

// Any thread: an identity is read-only once made.
class Identity {
 public:
  Identity() = default;
  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  ~Identity();

  // The 32-byte seed in unpadded base64url (43 characters). A secret.
  std::string Seed() const;
  // The 32-byte public key in unpadded base64url (43 characters).
  std::string PublicKey() const;
  // Digest of the PublicKey text: 64 hex digits.
  std::string DeviceID() const;
  // The 64-byte Ed25519 signature of msg.
  std::string Sign(std::string_view msg) const;
  // The bearer token (compact JWS) for one relay request at the relay's time
  // `at`; sent as "Authorization: Bearer " + token.
  std::string Proof(std::string_view aud, std::string_view method, std::string_view path, std::string_view body,
                    TimePoint at) const;
  // Proof with the 16 random bytes of its "jti" given.
  std::string ProofWithJti(std::string_view aud, std::string_view method, std::string_view path,
                           std::string_view body, TimePoint at, const JtiBytes& jti) const;

 private:
  friend Result<Identity> NewIdentity(std::string_view seed_text);
  // The 32-byte seed followed by the 32-byte public key.
  std::array<uint8_t, 64> key_{};
};

// An identity from a stored seed text, or "повреждён ключ устройства" when the
// text is not in the key form.
Result<Identity> NewIdentity(std::string_view seed_text);
// A new identity from 32 bytes of the random source.
Identity GenerateIdentity();

// A version 4 UUID text from 16 bytes (version and variant bits set).
std::string UUIDv4(const JtiBytes& bytes);

}  // namespace nolt::cloud
