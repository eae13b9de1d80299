// Fixtures of the preview tests: a layout a click changes, a one-page PDF
// filled red, and a start of real Chromium that tells a missing or
// unstartable browser (a skip) from any other failure.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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

// Starts Chromium; an error (meaning: skip, with its text) only when none
// is installed or it cannot start here. Other failures come back as a null
// engine after the test has failed.
inline Result<std::shared_ptr<Browser>> StartOrSkip(EngineOptions o) {
  if (Result<std::string> exe = Executable(); !exe) {
    return Fail("Chromium is not installed: " + exe.error().Message());
  }
  Result<std::shared_ptr<Browser>> b = Browser::Start(Context::Background(), std::move(o));
  if (!b && b.error().Message() == "Движок макета завершился при запуске") {
    return Fail("Chromium cannot start here: " + b.error().Message());
  }
  if (!b) {
    ADD_FAILURE() << b.error().Message();
    return std::shared_ptr<Browser>();
  }
  return b;
}

}  // namespace nolt::preview::testfixtures
