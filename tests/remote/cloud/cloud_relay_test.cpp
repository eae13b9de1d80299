#include "remote/cloud/cloud_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "peer/peer_relay.h"

namespace nolt::cloud {
namespace {

using namespace std::chrono_literals;
using testpeer::TestRelay;


// A fresh relay per test; the client trusts its CA through SSL_CERT_FILE.
class CloudRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.Start());
    testpeer::TrustRelayInThisProcess(relay);
    // Relay time runs 30 s ahead of the fake local clock.
    relay.SetNow([this] { return relay_time; });
  }
  void TearDown() override {
    relay.Stop();
    testpeer::ClearProxyVariables();
  }

  Context Ctx() { return Context::Background(clock); }
  void Sync() {
    HttpClient client(kRelayHttpTimeout);
    SyncClock(Ctx(), client, relay.Origin());
  }
  Duration Offset() { return RelayNow(relay.Origin(), clock) - clock.Now(); }
  Invitation Invite() {
    auto inv = ParseInvitation(relay.InvitationLink(relay.AddServer()));
    EXPECT_TRUE(inv) << inv.error().Message();
    return inv.value_or(Invitation{});
  }

  FakeClock clock;
  TimePoint relay_time = FakeClock::kDefaultStart + 30s;
  TestRelay relay;
};

TEST(CloudHttpDate, ThreeForms) {
  const TimePoint rfc_example = TimePoint(std::chrono::seconds(784111777));  // 1994-11-06 08:49:37 UTC
  for (const char* ok : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                         "Sun Nov  6 08:49:37 1994", "sun, 06 NOV 1994 08:49:37 GMT", "Mon, 06 Nov 1994 8:49:37 GMT",
                         "Sunday, 06-Nov-94 08:49:37 UTC", "Sun Nov 6 08:49:37 1994"}) {
    SCOPED_TRACE(ok);
    auto t = ParseHTTPDate(ok);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, rfc_example);
  }
  EXPECT_EQ(ParseHTTPDate("Monday, 06-Nov-94 08:49:37 GMT+3"), rfc_example - 3h);
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 1970 00:00:00 GMT"), TimePoint{});
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT x", "Sun, 06 Nov 94 08:49:37 GMT", "1994-11-06T08:49:37Z",
                          "Xyz, 06 Nov 1994 08:49:37 GMT"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHTTPDate(bad));
  }
}

// Zone offsets with more digits than int64 holds and years beyond the clock's
// range are refused, never computed.
TEST(CloudHttpDate, HostileValuesAreRefused) {
  const std::string many_digits(40, '9');
  for (const std::string& bad : std::initializer_list<std::string>{
           "Sunday, 06-Nov-94 08:49:37 GMT+" + many_digits,
           "Sunday, 06-Nov-94 08:49:37 GMT-" + many_digits,
           std::string("Sunday, 06-Nov-94 08:49:37 GMT+9223372036854775808"),
           std::string("Sunday, 06-Nov-94 08:49:37 GMT+24"),
           std::string("Fri, 31 Dec 9999 23:59:59 GMT"),
           std::string("Sat, 01 Jan 0000 00:00:00 GMT"),
           std::string("Fri, 31 Dec 1677 23:59:59 GMT"),
           std::string("Sat, 01 Jan 2262 00:00:00 GMT"),
           std::string("Fri Dec 31 23:59:59 9999"),
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHTTPDate(bad));
  }
  // The ends of the accepted range.
  const auto first = ParseHTTPDate("Sat, 01 Jan 1678 00:00:00 GMT");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, TimePoint(std::chrono::sys_days(std::chrono::year(1678) / 1 / 1).time_since_epoch()));
  const auto last = ParseHTTPDate("Sun, 31 Dec 2261 23:59:59 GMT");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, TimePoint(std::chrono::sys_days(std::chrono::year(2262) / 1 / 1).time_since_epoch()) - 1s);
  EXPECT_EQ(ParseHTTPDate("Monday, 06-Nov-94 08:49:37 GMT-23"),
            TimePoint(std::chrono::seconds(784111777)) + 23h);
}

// A relay clock centuries away from the local one gives its own time back
// without overflowing the local clock's nanoseconds.
TEST_F(CloudRelayTest, FarOffsetsStayInRange) {
  for (const char* date : {"Sat, 01 Jan 1678 00:00:00 GMT", "Sun, 31 Dec 2261 23:59:59 GMT"}) {
    SCOPED_TRACE(date);
    relay.SetHealthDate(date);
    Sync();
    EXPECT_EQ(RelayNow(relay.Origin(), clock), *ParseHTTPDate(date) - 1s);
  }
}

TEST_F(CloudRelayTest, ClockOffsetFromDate) {
  EXPECT_EQ(Offset(), 0s);  // never synchronised
  Sync();
  EXPECT_EQ(Offset(), 29s);
  EXPECT_EQ(relay.HealthRequests(), 1);

  relay_time = clock.Now() + 999ms;  // the same local second
  Sync();
  EXPECT_EQ(Offset(), -1s);

  // The status does not matter; a redirect is not followed, its Date is used.
  relay_time = clock.Now() + 10s;
  relay.SetHealthStatus(503);
  Sync();
  EXPECT_EQ(Offset(), 9s);
  relay_time = clock.Now() + 20s;
  relay.SetHealthStatus(302);
  Sync();
  EXPECT_EQ(Offset(), 19s);
  EXPECT_EQ(relay.HealthRequests(), 4);

  // A missing or unreadable Date keeps the stored offset.
  relay.SetHealthStatus(200);
  relay.SetHealthDate(std::nullopt);
  Sync();
  EXPECT_EQ(Offset(), 19s);
  relay.SetHealthDate("yesterday");
  Sync();
  EXPECT_EQ(Offset(), 19s);
  relay.SetHealthDate("Monday, 01-Jan-24 00:01:40 GMT");  // RFC 850 form, 100 s after the local start
  Sync();
  EXPECT_EQ(Offset(), 99s);

  // An unreachable relay keeps its offset (0 when never set); relays are apart.
  HttpClient client(kRelayHttpTimeout);
  relay.Stop();
  SyncClock(Ctx(), client, relay.Origin());
  EXPECT_EQ(Offset(), 99s);
  EXPECT_EQ(RelayNow("https://127.0.0.1:1", clock), clock.Now());
}

TEST_F(CloudRelayTest, ClaimAccepted) {
  Invitation inv = Invite();
  Identity id = GenerateIdentity();
  auto st = Claim(Ctx(), id, inv);
  ASSERT_TRUE(st) << st.error().Message();
  auto claims = relay.Claims();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].status, 200);
  EXPECT_EQ(claims[0].reason, "");
  EXPECT_EQ(claims[0].body, R"({"devicePublicKey":")" + id.PublicKey() + R"(","serverId":")" + inv.ServerID +
                                R"(","serverPublicKey":")" + inv.PublicKey + R"(","token":")" + inv.Token + R"("})");
  EXPECT_EQ(claims[0].body.find(inv.Secret), std::string::npos);  // the pair secret stays out of the claim
  EXPECT_EQ(relay.ClaimedDevice(inv.ServerID), id.PublicKey());
  EXPECT_EQ(relay.HealthRequests(), 1);  // the clock was synchronised first
  EXPECT_EQ(Offset(), 29s);
}

TEST_F(CloudRelayTest, ClaimStatuses) {
  struct Case {
    int status;
    std::string error;  // empty: success
  };
  for (const Case& tc : {Case{400, ""}, Case{409, "не удалось привязать устройство (409)"},
                         Case{302, "не удалось привязать устройство (302)"},
                         Case{500, "не удалось привязать устройство (500)"}}) {
    SCOPED_TRACE(tc.status);
    relay.SetClaimStatus(tc.status);
    auto st = Claim(Ctx(), GenerateIdentity(), Invite());
    if (tc.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), tc.error);
    }
  }
}

TEST_F(CloudRelayTest, ClaimsThePeerRejects) {
  Invitation inv = Invite();
  ASSERT_TRUE(Claim(Ctx(), GenerateIdentity(), inv));
  // Another device for the same invitation.
  auto other = Claim(Ctx(), GenerateIdentity(), inv);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "не удалось привязать устройство (409)");
  // An invitation the relay never issued.
  Invitation unknown = inv;
  unknown.ServerID = "00000000-0000-4000-8000-000000000000";
  auto st = Claim(Ctx(), GenerateIdentity(), unknown);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "не удалось привязать устройство (404)");
  // Without a Date the stored offset stays while the relay clock jumps an hour:
  // the token has expired in relay time.
  relay.SetHealthDate(std::nullopt);
  relay_time = clock.Now() + 1h;
  Invitation late = Invite();
  auto expired = Claim(Ctx(), GenerateIdentity(), late);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "не удалось привязать устройство (401)");
  auto claims = relay.Claims();
  ASSERT_EQ(claims.size(), 4u);
  EXPECT_EQ(claims[1].reason, "claimed by another device");
  EXPECT_EQ(claims[2].reason, "unknown server");
  EXPECT_EQ(claims[3].reason, "token expired");
}

TEST_F(CloudRelayTest, RelayUnreachable) {
  Invitation inv = Invite();
  inv.Relay = "https://127.0.0.1:1";
  auto st = Claim(Ctx(), GenerateIdentity(), inv);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("Relay недоступен: ")) << st.error().Message();
  EXPECT_TRUE(st.error().Is(ErrorKind::kTransport));
  // A relay whose certificate is not trusted does not answer either.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  auto untrusted = Claim(Ctx(), GenerateIdentity(), Invite());
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Message().starts_with("Relay недоступен: ")) << untrusted.error().Message();
  EXPECT_TRUE(relay.Claims().empty());
}

TEST_F(CloudRelayTest, ProxyVariablesAreHonoured) {
  // Nothing listens at the proxy, so the claim goes nowhere...
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  auto st = Claim(Ctx(), GenerateIdentity(), Invite());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("Relay недоступен: ")) << st.error().Message();
  EXPECT_EQ(relay.HealthRequests(), 0);
  // ...unless the relay is exempt.
  setenv("NO_PROXY", "127.0.0.1", 1);
  EXPECT_TRUE(Claim(Ctx(), GenerateIdentity(), Invite()));
}

TEST_F(CloudRelayTest, CancelledClaim) {
  auto [ctx, cancel] = Context::WithCancel(Ctx());
  cancel();
  auto st = Claim(ctx, GenerateIdentity(), Invite());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Relay недоступен: операция отменена");
  EXPECT_TRUE(relay.Claims().empty());
}

}  // namespace
}  // namespace nolt::cloud
