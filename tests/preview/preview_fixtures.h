// Fixtures of the preview tests and benchmark: a layout a click changes,
// and a one-page PDF filled red.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "preview/preview_engine.h"

namespace nolt::preview::testfixtures {

inline constexpr std::string_view kClickLayout =
    "<div id=\"box\" style=\"position:fixed;inset:0;background:#ff0000\" "
    "onclick=\"this.style.background='#00c800'\"></div>";

// A valid PDF of one 200 × 200 pt page painted red.
inline std::string RedPdf() {
  const std::string content = "1 0 0 rg 0 0 200 200 re f\n";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace nolt::preview::testfixtures
