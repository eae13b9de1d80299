/*
 * Decides whether the bytes of an SVG logo are acceptable by running them once through expat and
 * stopping at the first thing that is not allowed. ValidatePluginSVG checks the raw bytes, then
 * registers free callbacks that forward to one Walk passed as user data. Walk carries the running
 * totals and the refusal flag from callback to callback; no tree is built and the data is not
 * rewritten. The verdict is read after parsing, from expat's status and the Walk together, and
 * every failure gives the same error.
 */
#include "core/integrations/integrations_svg.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "base/text/regex.h"
#include "base/text/strings.h"

namespace nolt::core {
namespace {

constexpr int kMaxDepth = 32;
constexpr int kMaxElements = 2048;
constexpr int kMaxAttributes = 48;
constexpr size_t kMaxAttributeBytes = 131'072;
// A total over the d and points values of the whole document, as kMaxNumbers is over its numbers;
// kMaxAttributeBytes applies to one value at a time.
constexpr size_t kMaxPathBytes = 131'072;
constexpr size_t kMaxNumbers = 32'768;
constexpr double kMaxMagnitude = 10'000'000;

constexpr std::string_view kSVGNamespace = "http://www.w3.org/2000/svg";
// Expat joins a resolved namespace and a local name with this byte, which no
// XML name or attribute value can hold.
constexpr char kNamespaceSep = '\x01';

constexpr std::string_view kElements[] = {"svg",      "g",        "path",    "rect", "circle",
                                          "ellipse",  "line",     "polyline", "polygon", "title",
                                          "desc",     "defs",     "linearGradient", "radialGradient", "stop"};
constexpr std::string_view kPlainAttributes[] = {
    "xmlns",          "version",         "id",          "fill",        "stroke",          "fill-rule",
    "clip-rule",      "stroke-linecap",  "stroke-linejoin", "gradientUnits", "spreadMethod", "stop-color",
    "preserveAspectRatio", "role",       "aria-hidden", "aria-label"};
// A name listed here is accepted and also has the numbers in its value checked; values of
// kPlainAttributes get no number check.
constexpr std::string_view kNumericAttributes[] = {
    "d",  "points", "transform", "gradientTransform", "viewBox", "x",  "y",      "x1",     "x2",
    "y1", "y2",     "cx",        "cy",                "fx",      "fy", "r",      "rx",     "ry",
    "width", "height", "stroke-width", "stroke-miterlimit", "opacity", "fill-opacity", "stroke-opacity",
    "stop-opacity", "offset"};

template <size_t N>
bool OneOf(std::string_view name, const std::string_view (&list)[N]) {
  for (std::string_view v : list) {
    if (v == name) return true;
  }
  return false;
}

// Finds these words only where no letter touches them: "0,nan" and "5inf" match, "info" does not.
// Number() matches digits only and would pass over them, so they need their own test.
const Regex& NonFinite() {
  static const Regex re("(?i)(?:^|[^a-z])(?:nan|inf(?:inity)?)(?:$|[^a-z])");
  return re;
}
const Regex& Number() {
  static const Regex re(R"([-+]?(?:\d*\.\d+|\d+\.?\d*)(?:[eE][-+]?\d+)?)");
  return re;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// A 64-bit float of the whole text, finite; a leading "+" is allowed.
bool FiniteNumber(std::string_view s, double& out) {
  // std::from_chars does not take a leading plus.
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // An overflowing value such as 1e999 fails by its error code, "12px" by the end test, and the
  // words inf and nan, which from_chars accepts, by isfinite.
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// Local name and namespace of an expat name ("uri\x01local" or "local").
std::pair<std::string_view, std::string_view> SplitName(const XML_Char* raw) {
  std::string_view name(raw);
  if (size_t sep = name.rfind(kNamespaceSep); sep != std::string_view::npos) {
    return {name.substr(sep + 1), name.substr(0, sep)};
  }
  return {name, {}};
}

// State of a single parse; nothing resets the totals or root flags, so a second parse needs a new
// Walk. depth is the number of elements now open.
struct Walk {
  XML_Parser parser = nullptr;
  bool refused = false;
  int depth = 0;
  int elements = 0;
  bool root_seen = false;
  bool root_closed = false;
  size_t path_bytes = 0;
  size_t numbers = 0;

  // XML_FALSE makes the stop final, so XML_Parse returns an error. Expat may still deliver a
  // callback after the stop, which is why Start and End test refused first.
  void Refuse() {
    if (!refused) {
      refused = true;
      XML_StopParser(parser, XML_FALSE);
    }
  }

  // A false result refuses the whole document; the attribute is not merely dropped.
  bool Attribute(std::string_view name, std::string_view value) {
    const bool numeric = OneOf(name, kNumericAttributes);
    if (!numeric && !OneOf(name, kPlainAttributes)) return false;
    // The value tests use a trimmed lower-case copy, so "URL(" is caught like "url(". The allow
    // lists are matched with case, as XML names are case-sensitive.
    const std::string test = Lower(TrimSpace(value));
    if (Lower(name).starts_with("on") || name == "href" || name == "style") return false;
    if (test.find("url(") != std::string::npos || test.find("@import") != std::string::npos) return false;
    if (value.size() > kMaxAttributeBytes) return false;
    if (name == "d" || name == "points") {
      // Two paths of 70,000 bytes each pass the single-value limit but add up to 140,000, so the
      // second one is refused.
      path_bytes += value.size();
      if (path_bytes > kMaxPathBytes) return false;
    }
    if (numeric) {
      if (NonFinite().Match(test)) return false;
      for (std::string_view n : Number().FindAll(test)) {
        if (++numbers > kMaxNumbers) return false;
        double v = 0;
        if (!FiniteNumber(n, v) || std::fabs(v) > kMaxMagnitude) return false;
      }
    }
    if (name == "viewBox") {
      // Commas and spaces both separate the fields: "0,0,24,24" gives four numbers and passes,
      // while "0 0 0 24" fails below because the width must be above zero.
      std::string box = test;
      for (char& c : box) {
        if (c == ',') c = ' ';
      }
      std::vector<std::string_view> fields = Fields(box);
      if (fields.size() != 4) return false;
      double v[4];
      for (size_t i = 0; i < 4; ++i) {
        if (!FiniteNumber(fields[i], v[i])) return false;
      }
      if (!(v[2] > 0) || !(v[3] > 0)) return false;
    }
    return true;
  }

  void Start(const XML_Char* raw, const XML_Char** atts) {
    if (refused) return;
    int count = 0;
    // atts is a null-terminated list of alternating names and values, hence the step of two. Expat
    // handles namespace declarations itself and leaves them out of it.
    for (const XML_Char** a = atts; *a != nullptr; a += 2) ++count;
    // depth does not yet include this element, so 32 nested levels pass and the 33rd is refused.
    if (depth + 1 > kMaxDepth || ++elements > kMaxElements || count > kMaxAttributes) return Refuse();
    auto [local, space] = SplitName(raw);
    if (!OneOf(local, kElements)) return Refuse();
    // An element in no namespace is accepted too, so a document without an xmlns declaration can
    // pass.
    if (!space.empty() && space != kSVGNamespace) return Refuse();
    if (depth == 0) {
      if (local != "svg" || root_seen || root_closed) return Refuse();
      root_seen = true;
    }
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      // The attribute's namespace is dropped and its local name alone is judged, so xlink:href is
      // treated as href.
      if (!Attribute(SplitName(a[0]).first, a[1])) return Refuse();
    }
    // Raised only after all checks pass, so the root test above sees 0 for the outermost element.
    ++depth;
  }

  void End() {
    if (refused) return;
    if (depth == 1) root_closed = true;
    --depth;
  }
};

void OnStart(void* user, const XML_Char* name, const XML_Char** atts) { static_cast<Walk*>(user)->Start(name, atts); }
void OnEnd(void* user, const XML_Char*) { static_cast<Walk*>(user)->End(); }
void OnText(void* user, const XML_Char* s, int len) {
  auto* w = static_cast<Walk*>(user);
  if (w->depth == 0 && !TrimSpace(std::string_view(s, size_t(len))).empty()) w->Refuse();
}
void OnInstruction(void* user, const XML_Char*, const XML_Char*) { static_cast<Walk*>(user)->Refuse(); }
void OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Walk*>(user)->Refuse();
}
void OnDeclaration(void* user, const XML_Char*, const XML_Char* encoding, int) {
  // A declared encoding other than UTF-8 would be read one way here and
  // another way by the renderer.
  if (encoding != nullptr && Lower(encoding) != "utf-8") static_cast<Walk*>(user)->Refuse();
}
void OnEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
              const XML_Char*, const XML_Char*) {
  static_cast<Walk*>(user)->Refuse();
}
int OnExternal(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  // This status makes expat fail the parse at the external reference.
  return XML_STATUS_ERROR;
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

Status ValidatePluginSVG(std::string_view data) {
  auto refuse = [] { return Fail(std::string(kPluginSVGRefused)); };
  if (data.empty() || data.size() > kPluginLogoMaxBytes) return refuse();
  // UTF-16 and UTF-32 documents (byte order marks or NUL bytes) are not read.
  if (data.find('\0') != std::string_view::npos || data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE")) {
    return refuse();
  }
  // Naming UTF-8 here overrides whatever encoding the document declares. A null parser means expat
  // could not allocate one.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreateNS("UTF-8", kNamespaceSep));
  if (!parser) return refuse();
  Walk walk;
  walk.parser = parser.get();
  XML_Parser p = parser.get();
  XML_SetUserData(p, &walk);
  XML_SetElementHandler(p, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p, OnText);
  XML_SetProcessingInstructionHandler(p, OnInstruction);
  XML_SetStartDoctypeDeclHandler(p, OnDoctype);
  XML_SetXmlDeclHandler(p, OnDeclaration);
  XML_SetEntityDeclHandler(p, OnEntity);
  XML_SetExternalEntityRefHandler(p, OnExternal);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  // The size limit above keeps the length within int. XML_TRUE marks the final piece, so an
  // element left open is an error and not a wait for more data.
  const XML_Status st = XML_Parse(p, data.data(), int(data.size()), XML_TRUE);
  if (st != XML_STATUS_OK || walk.refused) return refuse();
  if (!walk.root_seen || !walk.root_closed || walk.depth != 0) return refuse();
  return Ok();
}

}  // namespace nolt::core
