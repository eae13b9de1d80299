// No SVG decoder in the Windows build: every document is refused.
#include "platform/svg_render.h"

namespace nolt::platform::svg {

bool Supported() { return false; }

Result<std::unique_ptr<Document>> Open(std::string_view) {
  return Fail("SVG не поддерживается (в этой сборке нет декодера SVG)");
}

}  // namespace nolt::platform::svg
