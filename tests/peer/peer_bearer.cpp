/*
 * Checks the signed token of an Authorization header against the request it came with. The token
 * is split and decoded, its signature is checked with the device's key, and only then are its
 * claims parsed and compared with what the caller expects. The token's id goes into the caller's
 * ledger as the very last step, so the order of the checks matters. The first check that fails
 * names the reason.
 */
#include "peer/peer_bearer.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>

#include "base/json/json_strict.h"
#include "base/text/regex.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::testpeer {

namespace {

using cloud::Base64Decode;
using cloud::Base64Encode;
using cloud::Base64Form;

// Compared as bytes, so the same two fields in another order or with a space between them are
// refused.
constexpr std::string_view kHeader = R"({"alg":"EdDSA","typ":"JWT"})";

// The signed statement: whom it is for, which request it covers and when it holds. All eight
// fields must be present and not null; exp and iat are in seconds.
struct Claims {
  std::string aud, body, jti, method, path, sub;
  int64_t exp = 0, iat = 0;
  static const JsonFields<Claims>& JsonFieldsOf() {
    static const JsonFields<Claims> f = JsonFields<Claims>()
                                            .Add("aud", &Claims::aud, kFieldRequired | kFieldNotNull)
                                            .Add("body", &Claims::body, kFieldRequired | kFieldNotNull)
                                            .Add("exp", &Claims::exp, kFieldRequired | kFieldNotNull)
                                            .Add("iat", &Claims::iat, kFieldRequired | kFieldNotNull)
                                            .Add("jti", &Claims::jti, kFieldRequired | kFieldNotNull)
                                            .Add("method", &Claims::method, kFieldRequired | kFieldNotNull)
                                            .Add("path", &Claims::path, kFieldRequired | kFieldNotNull)
                                            .Add("sub", &Claims::sub, kFieldRequired | kFieldNotNull);
    return f;
  }
};

// Unpadded base64url that writes back to itself.
Result<std::string> Part(std::string_view text) {
  // Encoding the bytes again catches spare bits in the last character: "QQ" and "QR" both carry
  // the single byte 0x41, but only "QQ" is what the encoder writes.
  auto raw = Base64Decode(text, Base64Form::kRawURL);
  if (!raw || Base64Encode(*raw, Base64Form::kRawURL) != text) return Fail("token part is not base64url");
  return raw;
}

bool Verify(const cloud::KeyBytes32& key, std::string_view msg, std::string_view sig) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null arguments.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; a wrong signature gives 0 and an error may give a negative number, so
  // the result must not be used as a plain truth value.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace

Status CheckBearer(std::string_view authorization, std::string_view device_public_key, const BearerExpect& expect,
                   JtiLedger& ledger) {
  static constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return Fail("no bearer token");
  std::string_view token = authorization.substr(kScheme.size());
  size_t dot1 = token.find('.');
  // With no first dot this stays npos, so the one test below covers both missing dots. For "a.b.c"
  // the dots are at 1 and 3, and the middle part is substr(2, 1).
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return Fail("token is not three parts");
  }
  auto header = Part(token.substr(0, dot1));
  auto claims_text = Part(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto sig = Part(token.substr(dot2 + 1));
  if (!header || !claims_text || !sig) return Fail("token part is not base64url");
  if (*header != kHeader) return Fail("token header");

  auto key = cloud::KeyBytes(device_public_key);
  if (!key) return Fail("device key");
  // The signature covers the encoded text up to the second dot, as received, not the decoded
  // parts.
  if (sig->size() != 64 || !Verify(*key, token.substr(0, dot2), *sig)) return Fail("token signature");

  Claims c;
  DecodeOptions strict = kStrictDecode;
  // A claim given twice is an error, so neither value can quietly win.
  strict.refuse_duplicates = true;
  if (auto st = DecodeJson(*claims_text, c, strict); !st) return Fail("token claims: " + st.error().Message());
  if (c.sub != cloud::Digest(device_public_key)) return Fail("token sub");
  if (c.aud != expect.aud) return Fail("token aud");
  if (c.method != expect.method) return Fail("token method");
  if (c.path != expect.path) return Fail("token path");
  // An empty body gets no special case: its digest must match as well.
  if (c.body != cloud::Digest(expect.body)) return Fail("token body");
  const int64_t now = std::chrono::floor<std::chrono::seconds>(expect.now.time_since_epoch()).count();
  // The lifetime is fixed, so a token cannot claim a longer one. Both ends are exact: iat may
  // equal now plus the skew, while exp equal to now is already expired.
  if (c.exp != c.iat + cloud::kProofLifetimeSeconds) return Fail("token exp");
  if (c.iat > now + kBearerFutureSkewSeconds) return Fail("token iat in the future");
  if (now >= c.exp) return Fail("token expired");
  // Lower case only, with 4 as the version digit and 8, 9, a or b opening the fourth group.
  static const Regex kUUIDv4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  if (!kUUIDv4.Match(c.jti)) return Fail("token jti form");
  // Last on purpose: a token refused by an earlier check does not use up its id.
  if (!ledger.Use(c.jti)) return Fail("token jti reused");
  return Ok();
}

}  // namespace nolt::testpeer
