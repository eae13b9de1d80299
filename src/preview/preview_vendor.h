// The vendor files embedded at build time from the pinned npm packages
// (pdf.js for the PDF page, the icon library for layouts), by served path:
// "pdfjs/build/pdf.mjs", "lucide/lucide.min.js", …
#pragma once

#include <map>
#include <string_view>

namespace nolt::preview {

const std::map<std::string_view, std::string_view>& VendorFiles();

}  // namespace nolt::preview
