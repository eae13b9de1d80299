// /etc/mime.types: "type ext ext ..." lines, "#" to the line's end a comment.
#include <fstream>
#include <map>
#include <sstream>

#include "base/text/unicode.h"
#include "platform/mime_types.h"

namespace nolt::platform {
namespace {

// Read once.
const std::map<std::string, std::string, std::less<>>& table() {
  static const std::map<std::string, std::string, std::less<>> types = [] {
    std::map<std::string, std::string, std::less<>> out;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream fields(line);
      std::string type;
      if (!(fields >> type)) continue;
      std::string ext;
      while (fields >> ext) out.emplace("." + ToLower(ext), type);  // the first listing wins
    }
    return out;
  }();
  return types;
}

}  // namespace

std::optional<std::string> SystemMimeType(std::string_view ext) {
  auto it = table().find(ext);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

}  // namespace nolt::platform
