// Layout references in agent messages: a private-use marker around a small
// JSON object naming an HTML file on the server. The text is cut into plain
// parts and references; a reference still streaming is a pending part.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::core {
class Core;
}

namespace nolt::ui {

inline constexpr std::string_view kVisualizationOpen = "\xEE\x88\x80visualize\xEE\x88\x82";  // U+E200 … U+E202
inline constexpr std::string_view kVisualizationClose = "\xEE\x88\x81";                      // U+E201
inline constexpr size_t kVisualizationBodyMax = 8192;
inline constexpr size_t kVisualizationTitleMax = 120;  // code points
inline constexpr size_t kVisualizationPathMax = 4096;
inline constexpr size_t kVisualizationFileMax = 1048576;

// One checked reference. Path (and Mode) are empty when the marker is unusable.
struct Visualization {
  std::string Path, Title, Mode;
  friend bool operator==(const Visualization&, const Visualization&) = default;
};

// One piece of a message text: plain text, a reference, or a reference
// whose closing marker has not arrived yet.
struct VisualizationPart {
  std::string Text;
  std::optional<Visualization> Reference;
  bool Pending = false;
  friend bool operator==(const VisualizationPart&, const VisualizationPart&) = default;
};

// The parts of a message text in order; none for an empty text, and no
// empty text parts around markers. Linear in the text.
std::vector<VisualizationPart> VisualizationParts(std::string_view text);
// The message as plain text: references by their titles ("Макет" without
// one), a pending one as "Макет готовится…".
std::string VisualizationText(std::string_view text);
// Checks one marker body; never fails: an unusable body gives an empty
// reference, a title too long is dropped whole.
Visualization parseVisualization(std::string_view body);
// Reads the layout's HTML from the server (path and mode checked again, at
// most 1 MiB). Any thread; blocks on the call.
Result<std::string> ReadVisualization(core::Core& core, const std::string& server, const std::string& path,
                                      const std::string& mode);

}  // namespace nolt::ui
