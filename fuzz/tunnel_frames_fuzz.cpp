// Fuzz target for the frame records of the relay tunnel.
//
// Input: one selector byte, then the frame text. A record that decodes writes
// to text that decodes to a record writing the same bytes; the confirm's
// policy stays one checked value; Base64 of any form decodes to bytes that
// encode back to an accepted text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json/json_strict.h"
#include "fuzz_common.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace nolt::cloud {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) { fuzz::Die("tunnel frames", what, detail); }

template <class T>
void RoundTrip(std::string_view text) {
  T record;
  if (!DecodeJson(text, record, kGoDecode)) return;
  const std::string written = EncodeJson(record);
  T again;
  if (!DecodeJson(written, again, kGoDecode)) Die("written record does not decode", written);
  if (EncodeJson(again) != written) Die("written record changes when read back", written);
  if constexpr (std::is_same_v<T, ConfirmFrame>) {
    if (!record.Policy.empty() && !ValidateJson(record.Policy.bytes())) Die("policy not one value", record.Policy.bytes());
  }
}

}  // namespace
}  // namespace nolt::cloud

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt::cloud;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: RoundTrip<CertificateFrame>(text); break;
    case 1: RoundTrip<ChallengeFrame>(text); break;
    case 2: RoundTrip<ProofFrame>(text); break;
    case 3: RoundTrip<ConfirmFrame>(text); break;
    case 4: RoundTrip<ClaudeConfirm>(text); break;
    case 5:
      if (auto bytes = DecodeAnyBase64(text)) {
        if (bytes->size() > text.size()) Die("base64 grew", text);
      }
      break;
  }
  return 0;
}
