/*
 * Tests a device identity built from a 32-byte Ed25519 seed, and the signed tokens it issues for
 * HTTP requests. The fixed-seed tests compare keys, IDs, a fingerprint and one whole token with
 * constants computed elsewhere, so a change in encoding, claim order or time rounding shows up as
 * a mismatch. Signatures are also checked by OpenSSLVerify, which calls OpenSSL directly instead
 * of the identity's own code, on the pieces that Split cuts from a token. Freshly generated
 * identities and jtis have no fixed value, so they are tested by format and by how they relate to
 * each other.
 */
#include "remote/cloud/cloud_identity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/json/json.h"
#include "base/text/regex.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::cloud {
namespace {

// Expected values computed independently (Python's cryptography package and
// ssh-keygen) for the seed bytes 00 01 02 ... 1f.
constexpr std::string_view kSeed = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view kPub = "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg";
constexpr std::string_view kDeviceID = "b43cdfe1bf180ef4e22bb93ea9cc8f0ef23b762de714053b3bf0acdda2d7470d";
// aud "https://relay.example:8443", POST /v1/pairs, body {"a":1}, iat
// 1704067200, jti bytes a0 a1 ... af.
constexpr std::string_view kGoldenToken =
    "eyJhbGciOiJFZERTQSIsInR5cCI6IkpXVCJ9."
    "eyJhdWQiOiJodHRwczovL3JlbGF5LmV4YW1wbGU6ODQ0MyIsImJvZHkiOiIwMTVhYmQ3ZjVjYzU3YTJkZDk0Yjc1OTBmMDRhZDgwODQyNzM5MD"
    "VlZTMzZWM1Y2ViZWFlNjIyNzZhOTdmODYyIiwiZXhwIjoxNzA0MDY3MjYwLCJpYXQiOjE3MDQwNjcyMDAsImp0aSI6ImEwYTFhMmEzLWE0YTUt"
    "NDZhNy1hOGE5LWFhYWJhY2FkYWVhZiIsIm1ldGhvZCI6IlBPU1QiLCJwYXRoIjoiL3YxL3BhaXJzIiwic3ViIjoiYjQzY2RmZTFiZjE4MGVmNG"
    "UyMmJiOTNlYTljYzhmMGVmMjNiNzYyZGU3MTQwNTNiM2JmMGFjZGRhMmQ3NDcwZCJ9."
    "tkRXigVzGBRyf5wHrjg4vwSZtLI7ZwBmF--wGVZ8eAYaoTQ-drvpgX6F13pnlx60V55gLlU5il3R3RqjffnFCA";
// Compared as text, so the sorted member order and the lack of spaces count. exp is iat plus 60
// seconds. In the jti, byte a6 appears as 46 because the UUID version replaces its upper half,
// while a8 already carries the variant bits and stays as it is.
constexpr std::string_view kGoldenClaims =
    R"({"aud":"https://relay.example:8443","body":"015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862",)"
    R"("exp":1704067260,"iat":1704067200,"jti":"a0a1a2a3-a4a5-46a7-a8a9-aaabacadaeaf","method":"POST",)"
    R"("path":"/v1/pairs","sub":"b43cdfe1bf180ef4e22bb93ea9cc8f0ef23b762de714053b3bf0acdda2d7470d"})";
constexpr TimePoint kIat = TimePoint(std::chrono::seconds(1704067200));

// The raw public key of a key text, checked by OpenSSL alone.
bool OpenSSLVerify(std::string_view pub_text, std::string_view msg, std::string_view sig) {
  auto raw = Base64Decode(pub_text, Base64Form::kRawURL);
  // The key constructor below is told to read 32 bytes from this buffer, so the length has to be
  // settled first.
  if (!raw || raw->size() != 32) return false;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()), 32),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest argument must be null and the message goes through a
  // single EVP_DigestVerify call. A result of 1 alone means a valid signature; both a mismatch and
  // an error give something else.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

struct TokenParts {
  std::string header, claims, signature, signing_input;
};
// Expects a token with two dots and three unpadded base64url parts.
TokenParts Split(std::string_view token) {
  size_t a = token.find('.');
  size_t b = token.find('.', a + 1);
  TokenParts p;
  p.header = *Base64Decode(token.substr(0, a), Base64Form::kRawURL);
  p.claims = *Base64Decode(token.substr(a + 1, b - a - 1), Base64Form::kRawURL);
  p.signature = *Base64Decode(token.substr(b + 1), Base64Form::kRawURL);
  // The signature covers the encoded header and claims with the dot between them, so this part is
  // kept undecoded.
  p.signing_input = std::string(token.substr(0, b));
  return p;
}

TEST(CloudIdentity, GoldenIdentity) {
  auto id = NewIdentity(kSeed);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->Seed(), kSeed);
  EXPECT_EQ(id->PublicKey(), kPub);
  EXPECT_EQ(id->DeviceID(), kDeviceID);
  EXPECT_EQ(Fingerprint(id->PublicKey()), "SHA256:lbmsoA0yIEcEiVDRnMWuzm+nV+3ZEEpVIURqFoeSspg");
  auto again = NewIdentity(kSeed);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->DeviceID(), id->DeviceID());
  const std::string sig = id->Sign("message");
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_TRUE(OpenSSLVerify(kPub, "message", sig));
  EXPECT_FALSE(OpenSSLVerify(kPub, "messagE", sig));
}

TEST(CloudIdentity, BadSeeds) {
  // 32 bytes take 43 characters, which hold 258 bits and so leave two spare. 42 characters are too
  // few and 44 too many, with or without padding. The 43 underscores have the right length but set
  // the spare bits, which must be zero.
  for (std::string bad : {std::string(), std::string(kSeed.substr(0, 42)), std::string(kSeed) + "A",
                          std::string(kSeed) + "=", std::string(43, '_')}) {
    SCOPED_TRACE(bad);
    auto id = NewIdentity(bad);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), "повреждён ключ устройства");
  }
}

TEST(CloudIdentity, GoldenToken) {
  auto id = NewIdentity(kSeed);
  ASSERT_TRUE(id);
  JtiBytes jti;
  for (int i = 0; i < 16; ++i) jti[i] = static_cast<uint8_t>(0xa0 + i);
  // The extra 999 ms must be cut off, not rounded up: iat stays 1704067200.
  const std::string token = id->ProofWithJti("https://relay.example:8443", "POST", "/v1/pairs", R"({"a":1})",
                                             kIat + std::chrono::milliseconds(999), jti);
  EXPECT_EQ(token, kGoldenToken);
  TokenParts p = Split(token);
  EXPECT_EQ(p.header, R"({"alg":"EdDSA","typ":"JWT"})");
  EXPECT_EQ(p.header.size(), 27u);
  EXPECT_EQ(p.claims, kGoldenClaims);
  EXPECT_TRUE(OpenSSLVerify(kPub, p.signing_input, p.signature));
}

TEST(CloudIdentity, FreshTokensDifferInJti) {
  Identity id = GenerateIdentity();
  auto copy = NewIdentity(id.Seed());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->PublicKey(), id.PublicKey());
  EXPECT_NE(GenerateIdentity().PublicKey(), id.PublicKey());

  // Ed25519 signatures are deterministic, so with equal arguments and an equal time the two tokens
  // can differ only through their jti.
  const std::string a = id.Proof("https://r", "GET", "/v2/servers/x/tunnel", "", kIat);
  const std::string b = id.Proof("https://r", "GET", "/v2/servers/x/tunnel", "", kIat);
  EXPECT_NE(a, b);
  static const Regex kUUIDv4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string jtis[2];
  int i = 0;
  for (const std::string& token : {a, b}) {
    TokenParts p = Split(token);
    EXPECT_TRUE(OpenSSLVerify(id.PublicKey(), p.signing_input, p.signature));
    Json c = *ParseJson(p.claims);
    EXPECT_EQ(NumAt(c, "iat"), 1704067200);
    EXPECT_EQ(NumAt(c, "exp"), 1704067260);
    EXPECT_EQ(StrAt(c, "body"), Digest(""));
    EXPECT_EQ(StrAt(c, "sub"), id.DeviceID());
    EXPECT_TRUE(kUUIDv4.Match(StrAt(c, "jti"))) << StrAt(c, "jti");
    jtis[i++] = StrAt(c, "jti");
  }
  EXPECT_NE(jtis[0], jtis[1]);
}

// Byte 6 keeps its low four bits under a 4 (ff gives 4f, 00 gives 40), and byte 8 keeps its low
// six bits under binary 10 (ff gives bf, 00 gives 80). Using both extremes shows that the fixed
// bits are set as well as cleared.
TEST(CloudIdentity, UUIDBits) {
  JtiBytes ones;
  ones.fill(0xff);
  EXPECT_EQ(UUIDv4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  JtiBytes zeros{};
  EXPECT_EQ(UUIDv4(zeros), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace nolt::cloud
