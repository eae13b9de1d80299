// The closed-channel error.
#include "base/chan.h"

namespace nolt {
namespace {
constexpr std::string_view kChanClosedText = "канал закрыт";
}

Error ChanClosedError() { return Error::New(std::string(kChanClosedText)); }

// Walks the cause chain, so a wrapped error still matches. Kind and text must both agree on the
// same link.
bool IsChanClosed(const Error& e) {
  for (const Error* p = &e; p; p = p->cause()) {
    if (p->kind() == ErrorKind::kOther && p->text() == kChanClosedText) return true;
  }
  return false;
}

}  // namespace nolt
