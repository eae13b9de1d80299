// The PDF page: the program's own viewer page around pdf.js, served with
// the PDF and every file it needs from the private origin, so a PDF
// preview never touches the network. The PDF reaches the page in parts of
// at most 1 MiB, each its own answer, never as one giant command.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "preview/preview_engine.h"

namespace nolt::preview {

inline constexpr size_t kPdfMaxBytes = 67108864;   // 64 MiB
inline constexpr size_t kPdfPartBytes = 1048576;   // one answer of the PDF's bytes
inline constexpr size_t kPdfSignatureWindow = 1024;

struct PdfPage {
  std::string html;
  ResourceLoader loader;
};

// The page for a PDF (light chooses the light colours) and the loader that
// serves it, its parts, the font and the pdf.js files. A PDF that is empty,
// over 64 MiB or without "%PDF-" in its first 1024 bytes is refused.
Result<PdfPage> PdfDocument(std::shared_ptr<const std::string> pdf, bool light, std::string_view font);

// What the PDF page's loader serves for a URL, given the PDF and the font;
// exposed for the table of cases.
std::optional<ServedResource> PdfResource(std::string_view url, const std::shared_ptr<const std::string>& pdf,
                                          const std::shared_ptr<const std::string>& font);

}  // namespace nolt::preview
