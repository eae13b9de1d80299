// Fuzz target for invitation links and the key form.
//
// Input: the pasted text. An accepted link has a lower-case UUID, keys in the
// key form and an http(s) relay, and its written-back link reads to the same
// invitation; the key readers agree with each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::cloud {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) { fuzz::Die("invitation", what, detail); }

bool LowerUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace nolt::cloud

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt::cloud;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const bool key = IsKeyForm(text);
  if (KeyBytes(text).has_value() != key) Die("key readers disagree", text);
  if (Fingerprint(text).empty() == key) Die("fingerprint disagrees with the key form", text);

  auto inv = ParseInvitation(text);
  if (!inv) {
    if (inv.error().Message().empty()) Die("refusal without text", text);
    return 0;
  }
  if (!LowerUUID(inv->ServerID)) Die("server id", inv->ServerID);
  for (const std::string* k : {&inv->PublicKey, &inv->Token, &inv->Secret}) {
    if (!IsKeyForm(*k)) Die("key not in key form", *k);
  }
  if (!inv->Relay.starts_with("https://") && !inv->Relay.starts_with("http://")) Die("relay", inv->Relay);
  if (inv->ProfileID().empty()) Die("empty profile id", text);
  auto again = ParseInvitation(inv->URL);
  if (!again) Die("written-back link refused", inv->URL);
  if (again->URL != inv->URL || again->Relay != inv->Relay || again->ServerID != inv->ServerID ||
      again->PublicKey != inv->PublicKey || again->Token != inv->Token || again->Secret != inv->Secret) {
    Die("written-back link reads differently", inv->URL);
  }
  return 0;
}
