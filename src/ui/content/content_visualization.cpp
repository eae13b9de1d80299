/*
 * Cuts message text at marker pairs, checks the JSON between them, and flattens the result to
 * plain text. The cutter hands each closed body to the checker, which reports an unusable body
 * through empty fields, so one bad marker does not stop the rest of the message. The flattener
 * works from the same parts. No state is kept between calls.
 */
#include "ui/content/content_visualization.h"

#include "base/json/json_strict.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace nolt::ui {
namespace {

constexpr std::string_view kPendingText = "Макет готовится…";
constexpr std::string_view kUntitled = "Макет";

struct MarkerBody {
  std::string path, title, mode;
  static const JsonFields<MarkerBody>& JsonFieldsOf() {
    static const JsonFields<MarkerBody> f = JsonFields<MarkerBody>()
                                                .Add("path", &MarkerBody::path)
                                                .Add("title", &MarkerBody::title)
                                                .Add("mode", &MarkerBody::mode);
    return f;
  }
};

bool acceptedPath(std::string_view path, std::string_view mode) {
  if (path.empty() || path.front() != '/' || path.size() > kVisualizationPathMax) return false;
  // The explicit length 4 matters: the literal starts with NUL, so without it the view would be
  // empty and match nothing.
  if (path.find_first_of(std::string_view("\0\\\r\n", 4)) != std::string_view::npos) return false;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot must belong to the last component: in "/a.html/x" it is at 2 and the slash at 7, so
  // the path is refused.
  if (dot == std::string_view::npos || dot < slash) return false;
  if (ToLower(path.substr(dot)) != ".html") return false;
  return mode.empty() || mode == "wide";
}

}  // namespace

Visualization parseVisualization(std::string_view body) {
  Visualization v;
  if (body.size() > kVisualizationBodyMax || !ValidUtf8(body)) return v;
  MarkerBody m;
  if (!DecodeJson(body, m, kGoDecode)) return v;
  if (RuneCount(m.title) <= kVisualizationTitleMax) v.Title = std::move(m.title);
  // Path and mode stand or fall together, while a title accepted above survives a refused path.
  if (acceptedPath(m.path, m.mode)) {
    v.Path = std::move(m.path);
    v.Mode = std::move(m.mode);
  }
  return v;
}

std::vector<VisualizationPart> VisualizationParts(std::string_view text) {
  std::vector<VisualizationPart> parts;
  while (!text.empty()) {
    const size_t open = text.find(kVisualizationOpen);
    if (open == std::string_view::npos) {
      parts.push_back({std::string(text), std::nullopt, false});
      break;
    }
    if (open > 0) parts.push_back({std::string(text.substr(0, open)), std::nullopt, false});
    text.remove_prefix(open + kVisualizationOpen.size());
    // Positions now count from the body's start. "a", a marker, then "b" gives three parts; an
    // unclosed marker swallows the remaining text.
    const size_t close = text.find(kVisualizationClose);
    if (close == std::string_view::npos) {
      parts.push_back({"", std::nullopt, true});
      break;
    }
    parts.push_back({"", parseVisualization(text.substr(0, close)), false});
    text.remove_prefix(close + kVisualizationClose.size());
  }
  return parts;
}

std::string VisualizationText(std::string_view text) {
  if (text.find(kVisualizationOpen) == std::string_view::npos) return std::string(text);
  std::string out;
  for (const VisualizationPart& p : VisualizationParts(text)) {
    if (p.Pending) {
      out += kPendingText;
    } else if (p.Reference) {
      out += p.Reference->Title.empty() ? kUntitled : std::string_view(p.Reference->Title);
    } else {
      out += p.Text;
    }
  }
  return out;
}

}  // namespace nolt::ui
