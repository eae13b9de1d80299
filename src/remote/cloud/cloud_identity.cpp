/*
 * Turns a 32-byte seed into an Ed25519 key pair and signs relay requests with it. NewIdentity
 * checks the seed text through KeyBytes and derives the public half once, so the text accessors
 * only encode parts of key_. Proof draws random bytes and hands them to ProofWithJti, which builds
 * the claims, signs them together with the header and joins the three parts. A bad seed text is an
 * ordinary error, but a failure in OpenSSL's key or signing calls ends the process.
 */
#include "remote/cloud/cloud_identity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/json/json_writer.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::cloud {

namespace {

constexpr std::string_view kBadSeed = "повреждён ключ устройства";
constexpr std::string_view kProofHeader = R"({"alg":"EdDSA","typ":"JWT"})";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Does not return, so code after a check that calls it may take the key or context as valid.
[[noreturn]] void CryptoFault(const char* what) {
  std::fprintf(stderr, "nolt: Ed25519 %s failed\n", what);
  std::abort();
}

PkeyPtr PrivateKey(const uint8_t* seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
  if (!key) CryptoFault("key");
  return key;
}

std::string_view Bytes(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

// OPENSSL_cleanse is used because a plain fill of a dying object may be optimised away. Each copy
// wipes its own array.
Identity::~Identity() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<Identity> NewIdentity(std::string_view seed_text) {
  auto seed = KeyBytes(seed_text);
  // Replaces the error of KeyBytes, whose text speaks of an invitation key.
  if (!seed) return Fail(std::string(kBadSeed));
  Identity id;
  std::copy(seed->begin(), seed->end(), id.key_.begin());
  OPENSSL_cleanse(seed->data(), seed->size());
  PkeyPtr key = PrivateKey(id.key_.data());
  // Goes in as the room available and comes back as the bytes written; the public key lands at
  // offset 32, where PublicKey reads it.
  size_t len = 32;
  if (EVP_PKEY_get_raw_public_key(key.get(), id.key_.data() + 32, &len) != 1 || len != 32) CryptoFault("public key");
  return id;
}

Identity GenerateIdentity() {
  std::string seed = RandomBytes(32);
  // Goes through the text form so that new and stored seeds share one construction path; 32 bytes
  // always encode to a text that KeyBytes accepts.
  auto id = NewIdentity(Base64Encode(seed, Base64Form::kRawURL));
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!id) CryptoFault("seed");
  return *id;
}

std::string Identity::Seed() const { return Base64Encode(Bytes(key_.data(), 32), Base64Form::kRawURL); }

std::string Identity::PublicKey() const { return Base64Encode(Bytes(key_.data() + 32, 32), Base64Form::kRawURL); }

// Hashes the 43-character text, not the 32 raw bytes.
std::string Identity::DeviceID() const { return Digest(PublicKey()); }

std::string Identity::Sign(std::string_view msg) const {
  PkeyPtr key = PrivateKey(key_.data());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument must be null for Ed25519, which hashes internally and signs the message in
  // one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) CryptoFault("sign");
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1 ||
      len != 64) {
    CryptoFault("sign");
  }
  return sig;
}

std::string UUIDv4(const JtiBytes& in) {
  JtiBytes b = in;
  // Sixteen 0xff bytes give ffffffff-ffff-4fff-bfff-ffffffffffff: only the version nibble and the
  // two variant bits are overwritten.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = HexLower(Bytes(b.data(), b.size()));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string Identity::Proof(std::string_view aud, std::string_view method, std::string_view path,
                            std::string_view body, TimePoint at) const {
  std::string random = RandomBytes(16);
  JtiBytes jti;
  std::copy(random.begin(), random.end(), jti.begin());
  return ProofWithJti(aud, method, path, body, at, jti);
}

std::string Identity::ProofWithJti(std::string_view aud, std::string_view method, std::string_view path,
                                   std::string_view body, TimePoint at, const JtiBytes& jti) const {
  // Fractions round down: at 100.9 s, iat is 100 and exp is 160.
  const int64_t iat = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  JsonWriter claims;
  claims.BeginObject()
      .StringField("aud", aud)
      .StringField("body", Digest(body))
      .IntField("exp", iat + kProofLifetimeSeconds)
      .IntField("iat", iat)
      .StringField("jti", UUIDv4(jti))
      .StringField("method", method)
      .StringField("path", path)
      .StringField("sub", DeviceID())
      .EndObject();
  std::string signing = Base64Encode(kProofHeader, Base64Form::kRawURL) + "." +
                        Base64Encode(claims.str(), Base64Form::kRawURL);
  // The signature covers the encoded text with its dot, not the raw JSON, so that text must be
  // sent unchanged.
  std::string sig = Sign(signing);
  return signing + "." + Base64Encode(sig, Base64Form::kRawURL);
}

}  // namespace nolt::cloud
