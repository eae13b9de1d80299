// The loopback relay's claim check: every member of the token and the body is
// held to the form the desktop sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_http.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/cloud/cloud_relay.h"
#include "peer/peer_relay.h"

namespace nolt::cloud {
namespace {

using namespace std::chrono_literals;
using testpeer::TestRelay;

// Starts a loopback relay for the test, sends it claims over HTTPS and checks both the HTTP status
// and the reason the relay recorded. SetUp fixes the relay's time and prepares one invitation and
// one claim body; the token helpers digest that body, so they depend on SetUp having run. The
// refused claims go first and share the invitation with the good claim at the end, which succeeds
// only if none of them used it up.
constexpr TimePoint kRelayTime = TimePoint(std::chrono::seconds(1704067200));

class PeerClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy taken from the environment would keep the client from reaching the loopback relay
    // directly.
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    ASSERT_TRUE(relay.Start());
    setenv("SSL_CERT_FILE", relay.CAFile().c_str(), 1);
    // With the relay's time pinned, the token ages in the cases are exact and do not depend on how
    // long the test runs.
    relay.SetNow([] { return kRelayTime; });
    auto inv = ParseInvitation(relay.InvitationLink(relay.AddServer()));
    ASSERT_TRUE(inv);
    invitation = *inv;
    body = ClaimBody(device, invitation);
  }

  std::string Token(std::string_view method = "POST", std::string_view path = "/v1/pairs",
                    std::string_view signed_body = "", TimePoint at = kRelayTime) const {
    // An empty signed_body stands for the fixture's body, so this helper cannot sign for an empty
    // payload.
    return device.Proof(relay.Origin(), method, path, signed_body.empty() ? body : signed_body, at);
  }
  // A token with the given claims text, signed by `by`.
  static std::string RawToken(const Identity& by, std::string_view claims,
                              std::string_view header = R"({"alg":"EdDSA","typ":"JWT"})") {
    // The signature covers the encoded header and claims, so an altered claim or header still
    // arrives correctly signed and has to be refused for its own content.
    std::string signing = Base64Encode(header, Base64Form::kRawURL) + "." + Base64Encode(claims, Base64Form::kRawURL);
    return signing + "." + Base64Encode(by.Sign(signing), Base64Form::kRawURL);
  }
  std::string Claims(std::string_view extra = "", int64_t exp_delta = 60, std::string sub = "") const {
    // Must equal kRelayTime in seconds; otherwise the age of the token could fail before the
    // member under test.
    const int64_t iat = 1704067200;
    // extra goes in just before the closing brace and so has to begin with a comma: `,"nbf":1`
    // gives `..."sub":"<id>","nbf":1}`.
    return R"({"aud":")" + relay.Origin() + R"(","body":")" + Digest(body) + R"(","exp":)" +
           std::to_string(iat + exp_delta) + R"(,"iat":)" + std::to_string(iat) +
           R"(,"jti":"a0a1a2a3-a4a5-46a7-a8a9-aaabacadaeaf","method":"POST","path":"/v1/pairs","sub":")" +
           (sub.empty() ? device.DeviceID() : sub) + "\"" + std::string(extra) + "}";
  }

  // Posts a claim; returns the status and the relay's reason.
  std::pair<int, std::string> Post(const std::string& auth, const std::string& payload, bool json_type = true) {
    auto req = NewRequest("POST", relay.Origin() + "/v1/pairs", payload);
    EXPECT_TRUE(req);
    if (!auth.empty()) req->Headers.emplace_back("Authorization", auth);
    if (json_type) req->Headers.emplace_back("Content-Type", "application/json");
    HttpClient client(kRelayHttpTimeout);
    auto resp = client.Do(Context::Background(), *req, kClaimBodyLimit);
    EXPECT_TRUE(resp) << resp.error().Message();
    auto claims = relay.Claims();
    // Read after the response, so the last recorded claim is this one; an accepted claim has an
    // empty reason, and status 0 means no response came.
    return {resp ? resp->Status : 0, claims.empty() ? "" : claims.back().reason};
  }

  TestRelay relay;
  Identity device = GenerateIdentity();
  Invitation invitation;
  std::string body;
};

TEST_F(PeerClaimTest, ChecksEveryMember) {
  Identity stranger = GenerateIdentity();
  // Well formed but carrying the stranger's key, so a token made for it fails on the digest of the
  // body actually sent.
  const std::string other_body = ClaimBody(stranger, invitation);
  struct Case {
    std::string name;
    std::string auth;
    std::string payload;
    int status;
    std::string reason;
  };
  // The altered bodies keep a token signed for the original body yet expect 422, not "token body":
  // their form is judged before the digest is compared. Cutting the last character drops the
  // closing brace so that another member can be appended.
  const Case cases[] = {
      {"no token", "", body, 401, "no bearer token"},
      {"other scheme", "Basic " + Token(), body, 401, "no bearer token"},
      {"signed by another key", "Bearer " + stranger.Proof(relay.Origin(), "POST", "/v1/pairs", body, kRelayTime),
       body, 401, "token signature"},
      {"other path", "Bearer " + Token("POST", "/v1/pairs/x"), body, 401, "token path"},
      {"other method", "Bearer " + Token("GET"), body, 401, "token method"},
      {"other body", "Bearer " + Token("POST", "/v1/pairs", other_body), body, 401, "token body"},
      {"other audience", "Bearer " + device.Proof("https://127.0.0.1:1", "POST", "/v1/pairs", body, kRelayTime),
       body, 401, "token aud"},
      {"from the future", "Bearer " + Token("POST", "/v1/pairs", "", kRelayTime + 6s), body, 401,
       "token iat in the future"},
      {"expired", "Bearer " + Token("POST", "/v1/pairs", "", kRelayTime - 60s), body, 401, "token expired"},
      {"other sub", "Bearer " + RawToken(device, Claims("", 60, stranger.DeviceID())), body, 401, "token sub"},
      {"long life", "Bearer " + RawToken(device, Claims("", 61)), body, 401, "token exp"},
      {"extra claim", "Bearer " + RawToken(device, Claims(R"(,"nbf":1)")), body, 401,
       "token claims: "},
      {"other header", "Bearer " + RawToken(device, Claims(), R"({"alg":"none","typ":"JWT"})"), body, 401,
       "token header"},
      {"padded part", "Bearer " + Token() + "=", body, 401, "token part is not base64url"},
      {"no content type", "Bearer " + Token(), body, 415, "content type"},
      {"extra body member", "Bearer " + Token(), body.substr(0, body.size() - 1) + R"(,"pairSecret":"x"})", 422,
       "body: "},
      {"body member twice", "Bearer " + Token(), body.substr(0, body.size() - 1) + R"(,"token":"x"})", 422, "body: "},
      {"body without token", "Bearer " + Token(), R"({"devicePublicKey":")" + device.PublicKey() + R"("})", 422,
       "body: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The case is picked by its name; renaming it in the table alone would send the header and
    // turn it into a valid claim.
    auto [status, reason] = Post(tc.auth, tc.payload, tc.name != "no content type");
    EXPECT_EQ(status, tc.status);
    // Only the start is compared, because reasons such as "body: " and "token claims: " go on with
    // details.
    EXPECT_TRUE(reason.starts_with(tc.reason)) << reason;
  }
  EXPECT_EQ(relay.ClaimedDevice(invitation.ServerID), "");

  // A good token is accepted once.
  const std::string good = "Bearer " + Token();
  EXPECT_EQ(Post(good, body), (std::pair<int, std::string>{200, ""}));
  EXPECT_EQ(relay.ClaimedDevice(invitation.ServerID), device.PublicKey());
  // The very same token string is sent again, so even the device that holds the claim is refused
  // on a repeat.
  EXPECT_EQ(Post(good, body), (std::pair<int, std::string>{401, "token jti reused"}));
}

}  // namespace
}  // namespace nolt::cloud
