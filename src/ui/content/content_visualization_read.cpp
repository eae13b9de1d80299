// Reading a layout's file from the server.
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "ui/content/content_documents.h"
#include "ui/content/content_visualization.h"

namespace nolt::ui {
namespace {

// A path written as the path of a URL: bytes outside the unreserved set and
// "/" percent-encoded.
std::string urlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> ReadVisualization(core::Core& core, const std::string& server, const std::string& path,
                                      const std::string& mode) {
  if (!ValidUtf8(path) || !ValidUtf8(mode) ||
      parseVisualization(DumpJson(Json{{"path", path}, {"mode", mode}})).Path.empty()) {
    return Fail("формат макета не поддерживается");
  }
  Result<Document> doc = ReadDocument(core, server, urlPath(path), "/");
  if (!doc) return Fail(doc.error());
  if (doc->Body.size() > kVisualizationFileMax) return Fail("макет превышает 1 МБ");
  return std::move(doc->Body);
}

}  // namespace nolt::ui
