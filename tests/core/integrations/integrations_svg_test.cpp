// The allow-list check of SVG logos: a corpus of good, damaged and hostile
// documents, each accepted or refused within its bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/integrations/integrations_svg.h"

namespace nolt::core {
namespace {

// Left open on purpose, so a case can close it or leave it unclosed. Its viewBox already spends
// four numbers of the number budget.
const std::string kOpen = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)~";

// The root adds one element and one nesting level to whatever the body holds, which the limit
// tests below count in.
std::string Doc(const std::string& body) { return kOpen + body + "</svg>"; }

// Runs the whole table through one check. The accepted rows matter as much as the refused ones:
// they keep a tightened rule from turning away ordinary logos.
TEST(ValidatePluginSVG, Corpus) {
  // The name is printed on failure, since the documents themselves are long or hold unprintable
  // bytes.
  struct Case {
    const char* name;
    std::string svg;
    bool ok;
  };
  // Entities that multiply: a is 10 characters, b is 8 times a or 80, c is 640 and d is 5,120, so
  // one short reference in the title would grow 512-fold over a if it were expanded.
  const std::string billion_laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
      Doc("<title>&d;</title>");
  // The rows with a NUL inside give std::string an explicit length, because construction from a
  // plain literal would stop at that byte: "<title>", the NUL and "</title>" make 7 + 1 + 8 = 16.
  // The accepted gradient row fills its rectangle with a plain colour, as url() fills are refused
  // further down. The last row guards against a plain search for "inf": it is refused as a number,
  // yet allowed as part of a longer word.
  const std::vector<Case> cases = {
      {"plain", Doc(R"~(<path d="M0 0h24v24H0z" fill="#fff"/>)~"), true},
      {"declaration and comments",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a -->\n" + Doc("<!-- b --><g><rect x=\"1\" y=\"1\" "
                                                                         "width=\"2\" height=\"2\"/></g>") +
           "\n<!-- c -->\n",
       true},
      {"title text", Doc("<title>Логотип &amp; знак</title><desc>x</desc>"), true},
      {"no namespace", R"~(<svg viewBox="0 0 1 1"><circle cx="0.5" cy="0.5" r="0.5"/></svg>)~", true},
      {"prefixed svg namespace",
       R"~(<s:svg xmlns:s="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><s:rect width="1" height="1"/></s:svg>)~",
       true},
      {"gradient", Doc(R"~(<defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="red"/>)~"
                       R"~(</linearGradient></defs><rect width="24" height="24" fill="red"/>)~"),
       true},
      {"rotate transform", Doc(R"~(<g transform="rotate(45 12 12)"><rect width="1" height="1"/></g>)~"), true},
      {"percent width", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="0,0,2,2"></svg>)~", true},
      {"utf-8 byte order mark", "\xEF\xBB\xBF" + Doc(""), true},
      {"doctype", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">" +
                      Doc(""),
       false},
      {"entity expansion", billion_laughs, false},
      {"external entity", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + Doc("<title>&x;</title>"), false},
      {"undefined entity", Doc("<title>&x;</title>"), false},
      {"script", Doc("<script>alert(1)</script>"), false},
      {"image", Doc(R"~(<image href="https://example.com/a.png"/>)~"), false},
      {"foreign object", Doc("<foreignObject/>"), false},
      {"use", Doc(R"~(<use href="#a"/>)~"), false},
      {"href attribute", Doc(R"~(<g href="#a"/>)~"), false},
      {"xlink href",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 1 1">)~"
       R"~(<g xlink:href="https://example.com/x"/></svg>)~",
       false},
      {"onload", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1" onload="alert(1)"></svg>)~", false},
      {"style attribute", Doc(R"~(<rect style="fill:red" width="1" height="1"/>)~"), false},
      {"style element", Doc("<style>rect{fill:url(https://x)}</style>"), false},
      {"url fill", Doc(R"~(<rect fill="url(#g)" width="1" height="1"/>)~"), false},
      {"url fill upper case", Doc(R"~(<rect fill=" URL(https://x/a)" width="1" height="1"/>)~"), false},
      {"import", Doc(R"~(<rect fill="@import x" width="1" height="1"/>)~"), false},
      {"unknown attribute", Doc(R"~(<rect class="a" width="1" height="1"/>)~"), false},
      {"lower-case viewbox", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewbox="0 0 1 1"></svg>)~", false},
      {"other namespace element", Doc(R"~(<h:div xmlns:h="http://www.w3.org/1999/xhtml"/>)~"), false},
      {"other namespace root", R"~(<svg xmlns="http://example.com/ns"></svg>)~", false},
      {"unbound prefix", Doc("<x:g/>"), false},
      {"second root", Doc("") + "<svg/>", false},
      {"text after root", Doc("") + "text", false},
      {"text before root", "text" + Doc(""), false},
      {"root not svg", "<g/>", false},
      {"unclosed", kOpen + "<g>", false},
      {"empty", "", false},
      {"whitespace only", "  \n ", false},
      {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + Doc(""), false},
      {"declaration after root", kOpen + "<?xml version=\"1.0\"?></svg>", false},
      {"processing instruction", "<?xml-stylesheet href=\"a.css\"?>" + Doc(""), false},
      {"instruction inside", Doc("<?php echo 1; ?>"), false},
      {"latin-1 declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Doc(""), false},
      {"utf-16 byte order mark", std::string("\xFF\xFE<\0s\0", 6), false},
      {"nul byte", Doc(std::string("<title>\0</title>", 16)), false},
      {"invalid utf-8", Doc("<title>\xFF</title>"), false},
      {"cdata outside", Doc("") + "<![CDATA[x]]>", false},
      {"zero-width viewBox", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 10"></svg>)~", false},
      {"negative viewBox", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 -1"></svg>)~", false},
      {"three-field viewBox", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10"></svg>)~", false},
      {"huge width", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1e8" height="10"></svg>)~", false},
      {"huge viewBox", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 99999999 1"></svg>)~", false},
      {"infinite width", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="inf" height="10"></svg>)~", false},
      {"nan", Doc(R"~(<rect width="NaN" height="1"/>)~"), false},
      {"overflowing exponent", Doc(R"~(<rect width="1e400" height="1"/>)~"), false},
      {"word containing inf passes", Doc(R"~(<g transform="infx(1)"/>)~"), true},
  };
  for (const Case& c : cases) {
    Status st = ValidatePluginSVG(c.svg);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    // A refusal carries the same message whatever rule was broken, so callers can show or compare
    // one text.
    if (!st) {
      EXPECT_EQ(st.error().Message(), kPluginSVGRefused) << c.name;
    }
  }
}

// Tests each limit from both sides, at the last accepted value and at the first refused one, so a
// shift by one in the validator shows up.
TEST(ValidatePluginSVG, NestingElementAndAttributeLimits) {
  // The root is level 1 and the loops start at 1, so nested(32) writes 31 groups inside it.
  auto nested = [](int depth) {
    std::string s = kOpen;
    for (int i = 1; i < depth; ++i) s += "<g>";
    for (int i = 1; i < depth; ++i) s += "</g>";
    return s + "</svg>";
  };
  EXPECT_TRUE(ValidatePluginSVG(nested(32)));
  EXPECT_FALSE(ValidatePluginSVG(nested(33)));

  // Counts the root as well: many(2048) is the root and 2,047 empty groups, all at level 2, so the
  // nesting limit plays no part.
  auto many = [](int elements) {
    std::string body;
    for (int i = 1; i < elements; ++i) body += "<g/>";
    return Doc(body);
  };
  EXPECT_TRUE(ValidatePluginSVG(many(2048)));
  EXPECT_FALSE(ValidatePluginSVG(many(2049)));

  // 48 attributes pass; a 49th refuses (the list repeats none).
  const char* names[] = {"id", "fill", "stroke", "fill-rule", "clip-rule", "stroke-linecap", "stroke-linejoin",
                         "gradientUnits", "spreadMethod", "stop-color", "preserveAspectRatio", "role",
                         "aria-hidden", "aria-label", "version", "d", "points", "transform", "gradientTransform",
                         "x", "y", "x1", "x2", "y1", "y2", "cx", "cy", "fx", "fy", "r", "rx", "ry", "width",
                         "height", "stroke-width", "stroke-miterlimit", "opacity", "fill-opacity",
                         "stroke-opacity", "stop-opacity", "offset"};
  // The list gives 41 different names. A name may not be repeated to reach the limit, since XML
  // forbids duplicate attributes and the document would be refused for that instead.
  std::string attrs;
  int n = 0;
  for (const char* a : names) {
    attrs += std::string(" ") + a + "=\"1\"";
    ++n;
  }
  // Fill up to 48 with prefixed attributes whose local names are allowed.
  std::string ns = " xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" xmlns:d=\"urn:d\" xmlns:e=\"urn:e\""
                   " xmlns:f=\"urn:f\" xmlns:h=\"urn:h\" xmlns:i=\"urn:i\"";
  // Each prefix is bound to its own namespace, so a:id and b:id are different attributes. The
  // bindings stand on the root, where they do not add to the count of the tested group.
  const char prefixes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'h', 'i'};
  size_t p = 0;
  // Seven prefixed attributes raise 41 to 48 and leave p at 7, so the last prefix, i, is still
  // free for the 49th.
  while (n < 48) {
    attrs += std::string(" ") + prefixes[p++] + ":id=\"1\"";
    ++n;
  }
  // Both documents share the root and the 48 attributes, so the extra one is the sole difference
  // between acceptance and refusal.
  const std::string at48 = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + ns + "><g" + attrs + "/></svg>";
  EXPECT_TRUE(ValidatePluginSVG(at48));
  const std::string at49 =
      "<svg xmlns=\"http://www.w3.org/2000/svg\"" + ns + "><g" + attrs + " " + prefixes[p] + ":id=\"1\"/></svg>";
  EXPECT_FALSE(ValidatePluginSVG(at49));
}

TEST(ValidatePluginSVG, LengthAndNumberBudgets) {
  // One value of 131,072 bytes passes; one byte more refuses.
  const std::string fill(131'072 - 1, ' ');
  // The '#' and 131,071 spaces make exactly 131,072 bytes; the second document puts one more space
  // inside the quotes.
  EXPECT_TRUE(ValidatePluginSVG(Doc("<rect fill=\"#" + fill + "\"/>")));
  EXPECT_FALSE(ValidatePluginSVG(Doc("<rect fill=\"#" + fill + " \"/>")));
  // Path data in all: two paths of 65,536 bytes pass, one byte more refuses.
  const std::string half(65'536 - 1, 'M');
  // Each value is about half of the single-value limit, so the refusal can come from the sum
  // alone: 65,536 + 65,537 = 131,073. Path data made of letters holds no numbers and leaves the
  // number budget alone.
  EXPECT_TRUE(ValidatePluginSVG(Doc("<path d=\"M" + half + "\"/><path d=\"M" + half + "\"/>")));
  EXPECT_FALSE(ValidatePluginSVG(Doc("<path d=\"M" + half + "\"/><path d=\"MM" + half + "\"/>")));
  // Numbers in all: the viewBox holds 4, so 32,764 more pass and one more refuses.
  auto numbers = [](int n) {
    // Each step adds one number in two bytes, so 32,764 of them take 65,529 bytes with the M, well
    // below the length budgets. With the four of the viewBox they come to 32,768.
    std::string d = "M";
    for (int i = 0; i < n; ++i) d += " 1";
    return Doc("<path d=\"" + d + "\"/>");
  };
  EXPECT_TRUE(ValidatePluginSVG(numbers(32'764)));
  EXPECT_FALSE(ValidatePluginSVG(numbers(32'765)));
  // Data over 1 MiB is refused before it is read.
  EXPECT_FALSE(ValidatePluginSVG(Doc("<title>" + std::string(kPluginLogoMaxBytes, 'x') + "</title>")));
}

}  // namespace
}  // namespace nolt::core
