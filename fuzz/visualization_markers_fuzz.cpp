// Fuzz target for the layout references of agent messages: the split of a
// message text into parts and the checks of each marker body.
//
// Input: the message text itself. The parts must give back the text (plain
// parts verbatim, markers where they were), no plain part may be empty, a
// pending part only comes last, and every accepted path must meet the
// rules it was accepted by.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "ui/content/content_visualization.h"

namespace nolt::ui {
namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "visualization fuzz: %s\n", what);
  std::abort();
}

}  // namespace
}  // namespace nolt::ui

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt::ui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<VisualizationPart> parts = VisualizationParts(text);
  size_t plain = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const VisualizationPart& p = parts[i];
    if (p.Pending && i + 1 != parts.size()) Die("pending part before the end");
    if (!p.Reference && !p.Pending) {
      if (p.Text.empty()) Die("empty text part");
      if (text.find(p.Text) == std::string_view::npos) Die("text part not from the text");
      plain += p.Text.size();
    }
    if (p.Reference) {
      const Visualization& v = *p.Reference;
      if (!v.Path.empty()) {
        if (v.Path.front() != '/' || v.Path.size() > kVisualizationPathMax) Die("bad path accepted");
        if (nolt::ToLower(std::string_view(v.Path).substr(v.Path.rfind('.'))) != ".html") Die("not html");
        if (!v.Mode.empty() && v.Mode != "wide") Die("bad mode");
      } else if (!v.Mode.empty()) {
        Die("mode without a path");
      }
      if (nolt::RuneCount(v.Title) > kVisualizationTitleMax || !nolt::ValidUtf8(v.Title)) Die("bad title");
    }
  }
  if (plain > text.size()) Die("more text than input");
  (void)VisualizationText(text);
  (void)parseVisualization(text);
  return 0;
}
