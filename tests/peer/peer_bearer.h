// The relay's strict check of a device's bearer token.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timer.h"

namespace nolt::testpeer {

// Seconds a token's "iat" may lie ahead of the relay's clock.
inline constexpr int64_t kBearerFutureSkewSeconds = 5;

// Token ids already used; a token is accepted once.
class JtiLedger {
 public:
  // False when jti was seen before; records it otherwise.
  bool Use(const std::string& jti) {
    std::lock_guard lk(mu_);
    return seen_.insert(jti).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

// What the request must carry.
struct BearerExpect {
  std::string aud;     // the relay's own origin
  std::string method;  // of the request
  std::string path;    // of the request, without query
  std::string body;    // the exact body bytes received
  TimePoint now;       // the relay's time
};

// Checks "Bearer <jws>" against the device key (43-character key text):
// header bytes, signature, sub = device id of the key, aud, method, path,
// body digest, iat/exp window, jti form and single use. Only unknown members
// and duplicates are refused too. The error text names the failed check.
Status CheckBearer(std::string_view authorization, std::string_view device_public_key, const BearerExpect& expect,
                   JtiLedger& ledger);

}  // namespace nolt::testpeer
