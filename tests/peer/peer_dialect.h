// Which methods the test agent answers: all it has handlers for (the Nolt
// agent of today), only Codex's app-server methods (every other one refused
// as Codex refuses an unknown method: -32600 "unknown variant"), or Codex's
// methods and the "nolt/..." methods of an older agent (the rest refused
// with -32601).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolt::testpeer {

enum class Dialect { kNolt, kCodexOnly, kOlderAgent };

// An error reply refusing a method.
struct Refusal {
  int64_t code = 0;
  std::string message;
};

// The refusal of method in dialect; nothing when the method is answered as usual.
std::optional<Refusal> DialectRefusal(Dialect dialect, std::string_view method);

// Whether method is one of Codex's app-server methods.
bool IsCodexMethod(std::string_view method);

}  // namespace nolt::testpeer
