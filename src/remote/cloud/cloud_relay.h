// The relay's clock (offset per relay, from the Date of /healthz) and the
// pairing claim (POST /v1/pairs with a bearer token).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "remote/cloud/cloud_http.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::cloud {

// Time-out of one relay exchange, body included.
inline constexpr Duration kRelayHttpTimeout = std::chrono::seconds(20);
// Body bytes read and discarded from the answers.
inline constexpr size_t kHealthBodyLimit = 4096;
inline constexpr size_t kClaimBodyLimit = 16384;

inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr std::string_view kPairsPath = "/v1/pairs";

// Refreshes the stored offset of relay (an origin such as "https://host:port")
// from the Date header of GET /healthz: Date minus the local time of ctx's
// clock, in whole seconds, minus one. Any failure keeps the old offset.
void SyncClock(const Context& ctx, HttpClient& client, std::string_view relay);

// The relay's time as estimated here: clock's time plus the stored offset (0
// for a relay never synchronised). Any thread.
TimePoint RelayNow(std::string_view relay, Clock& clock = RealClock());

// Claims the pairing at the invitation's relay: synchronises its clock, then
// POSTs the claim with a bearer token dated in relay time. 200 and 400 are
// success. Local time is ctx's clock.
Status Claim(const Context& ctx, const Identity& identity, const Invitation& invitation);

// The claim body: devicePublicKey, serverId, serverPublicKey, token.
std::string ClaimBody(const Identity& identity, const Invitation& invitation);

// An HTTP date in any of the three forms HTTP allows (IMF-fixdate, RFC 850,
// asctime), read with Go's time layout rules.
std::optional<TimePoint> ParseHTTPDate(std::string_view text);

}  // namespace nolt::cloud
