// Fuzz target for the framed reader of the message channel.
//
// Input: a byte picking the length limit, a byte picking the size of the
// pieces the stream arrives in, then the stream. Every frame read is the next
// slice of the stream and within the limit; a refused length is refused as
// soon as its four bytes are in, and what is left unread is a frame not yet
// complete.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) { nolt::fuzz::Die("frame reader", what, detail); }

size_t Length(std::string_view s, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt::cloud;
  if (size < 2) return 0;
  static constexpr size_t kLimits[] = {1, 5, 64, 4096, kMessageFrameLimit};
  const size_t limit = kLimits[data[0] % std::size(kLimits)];
  const size_t piece = 1 + data[1] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  FrameReader reader;
  std::string buf;
  size_t fed = 0, consumed = 0;
  bool refused = false;
  while (!refused) {
    // Everything a whole frame of the buffer could give has been read.
    for (;;) {
      auto next = reader.Next(buf, limit);
      if (!next) break;
      if (!*next) {
        if (next->error().Message() != kBadFrameSize) Die("unexpected refusal", next->error().Message());
        const size_t n = Length(stream, consumed);
        if (n != 0 && n <= limit) Die("good length refused", stream.substr(consumed, 4));
        refused = true;
        break;
      }
      const std::string& payload = **next;
      const size_t n = Length(stream, consumed);
      if (payload.size() != n || n == 0 || n > limit) Die("frame size differs from its length");
      if (stream.substr(consumed + kFrameHeaderBytes, n) != payload) Die("frame bytes differ from the stream");
      consumed += kFrameHeaderBytes + n;
      if (buf.size() - reader.offset() != fed - consumed) Die("buffer lost or kept bytes");
    }
    if (refused || fed == stream.size()) break;
    const size_t take = std::min(piece, stream.size() - fed);
    buf.append(stream.substr(fed, take));
    fed += take;
  }
  if (!refused) {
    const size_t left = stream.size() - consumed;
    if (left >= kFrameHeaderBytes) {
      const size_t n = Length(stream, consumed);
      if (n == 0 || n > limit) Die("bad length not refused");
      if (left >= kFrameHeaderBytes + n) Die("whole frame left unread");
    }
  }
  // Writing a payload frames it so the reader gives it back.
  if (!stream.empty() && stream.size() <= limit) {
    auto frame = EncodeFrame(stream);
    if (!frame) Die("payload not framed");
    FrameReader back;
    std::string b = *frame;
    auto got = back.Next(b, limit);
    if (!got || !*got || **got != stream || !b.empty()) Die("framed payload not read back");
  }
  return 0;
}
