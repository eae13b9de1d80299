// The request rules of layout pages, the wrapped layout, and what the PDF
// page's loader serves.
#include <gtest/gtest.h>

#include "preview/preview_page.h"
#include "preview/preview_pdf.h"
#include "preview/preview_vendor.h"

namespace nolt::preview {
namespace {

// Each row pins one edge of the rule. Scheme and host ignore case, and an explicit port passes
// only when it is 443, the https default. User info, plain http and a broken percent escape are
// refused. The host must match whole, so an allowed name followed by another domain fails. Of the
// about: addresses, only the two exact spellings pass; a fragment is enough to refuse one.
TEST(PreviewRules, AllowedResource) {
  const struct {
    std::string url;
    bool want;
  } cases[] = {
      {"https://cdn.jsdelivr.net/npm/chart.js@4/dist/chart.umd.min.js", true},
      {"https://CDN.JSDELIVR.NET/npm/x.js", true},
      {"https://cdn.jsdelivr.net:443/npm/x.js", true},
      {"https://cdn.jsdelivr.net:8443/npm/x.js", false},
      {"https://user@cdn.jsdelivr.net/npm/x.js", false},
      {"https://user:pw@fonts.googleapis.com/css", false},
      {"http://cdn.jsdelivr.net/npm/x.js", false},
      {"https://fonts.gstatic.com/s/inter.woff2", true},
      {"https://evil.example/x.js", false},
      {"https://cdn.jsdelivr.net.evil.example/x.js", false},
      {"data:image/png;base64,AAAA", true},
      {"DATA:text/plain,x", true},
      {"blob:null/1234", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#x", false},
      {"file:///etc/passwd", false},
      {"ws://cdn.jsdelivr.net/", false},
      {"https://cdn.jsdelivr.net/%zz", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowedResource(c.url), c.want) << c.url;
  // Fixes the length of the list, so adding or dropping an entry has to be matched here.
  EXPECT_EQ(AllowList().size(), 7u);
}

TEST(PreviewRules, ScriptsFromTheCdnsNeedAPinnedIntegrity) {
  const std::string pinned = "https://cdn.jsdelivr.net/npm/chart.js@4.4.1/dist/chart.umd.min.js";
  // Four script tags, of which one qualifies: the first has an allowed host and a sha384 digest.
  // The second has no integrity, the third names md5, and the fourth has a sha256 digest but a
  // host outside the list.
  const std::string layout =
      "<div>график</div><script src=\"" + pinned +
      "\" integrity=\"sha384-9nhczxUqK87bcKHh20fSQcTGD4qq5GhayNYSYWqwBkINBhOfQLg/P5HG5lF1urn4\" "
      "crossorigin=\"anonymous\"></script>"
      "<SCRIPT SRC='https://unpkg.com/d3@7/dist/d3.min.js'></SCRIPT>"
      "<script src=\"https://unpkg.com/x.js\" integrity=\"md5-abc\"></script>"
      "<script src=\"https://evil.example/y.js\" integrity=\"sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\"></script>";
  Result<LayoutPage> page = Document(layout, true);
  ASSERT_TRUE(page) << page.error().Message();
  // Comparing the whole set also catches a script that was pinned by mistake.
  EXPECT_EQ(page->pinnedScripts, (std::set<std::string, std::less<>>{pinned}));
  // The semicolon right after the pinned address proves that no further script source follows it
  // in the policy.
  EXPECT_NE(page->html.find("script-src 'unsafe-inline' " + std::string(kPrivateOrigin) + " " + pinned + ";"),
            std::string::npos);
  // The request type matters: the d3 address is refused as a script but allowed as a stylesheet,
  // since only CDN scripts need a pin. A data: script passes without one.
  const struct {
    std::string url, type;
    bool want;
  } cases[] = {
      {pinned, "Script", true},
      {"https://unpkg.com/d3@7/dist/d3.min.js", "Script", false},
      {"https://unpkg.com/x.js", "Script", false},
      {"https://unpkg.com/d3@7/dist/d3.min.js", "Stylesheet", true},
      {"https://fonts.gstatic.com/a.woff2", "Font", true},
      {"https://evil.example/y.js", "Script", false},
      {"data:text/javascript,1", "Script", true},
      {"https://evil.example/a.png", "Image", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowedLayoutRequest(c.url, c.type, *page), c.want) << c.url << " " << c.type;
}

TEST(PreviewPage, WrapsTheLayoutEscapedInASandboxedFrame) {
  const std::string layout = "<p class=\"x\">Tom's <b>bold</b> & \"quoted\"</p>";
  // The second argument picks the colours: false gives the dark page, and true, used further down,
  // the light one.
  Result<LayoutPage> dark = Document(layout, false);
  ASSERT_TRUE(dark);
  const std::string& h = dark->html;
  EXPECT_NE(h.find("sandbox=\"allow-scripts\""), std::string::npos);
  EXPECT_NE(h.find("title=\"Интерактивный макет\""), std::string::npos);
  // Both kinds of quote, the angle brackets and the ampersand are all escaped, so the layout stays
  // text in the outer page.
  EXPECT_NE(h.find("&lt;p class=&#34;x&#34;&gt;Tom&#39;s &lt;b&gt;bold&lt;/b&gt; &amp; &#34;quoted&#34;&lt;/p&gt;"),
            std::string::npos);
  // Raw markup here would be parsed as part of the outer page, outside the sandboxed frame.
  EXPECT_EQ(h.find(layout), std::string::npos);
  EXPECT_NE(h.find("color-scheme:dark"), std::string::npos);
  EXPECT_EQ(h.find("color-scheme:light"), std::string::npos);
  // The outer page may frame itself; the inner one frames nothing.
  EXPECT_NE(h.find("frame-src 'self'"), std::string::npos);
  // The inner page's policy travels escaped inside the outer one. Its quotes therefore read &#39;,
  // which tells it apart from the outer policy checked above.
  EXPECT_NE(h.find("frame-src &#39;none&#39;"), std::string::npos);
  EXPECT_NE(h.find("connect-src 'none'"), std::string::npos);
  // The icon library comes from the program, not from a CDN.
  EXPECT_NE(h.find(std::string(kPrivateOrigin) + "/vendor/lucide/lucide.min.js"), std::string::npos);
  std::optional<Resource> icons = LayoutResource(std::string(kPrivateOrigin) + "/vendor/lucide/lucide.min.js");
  ASSERT_TRUE(icons);
  EXPECT_EQ(icons->type, "text/javascript");
  EXPECT_NE(icons->body.find("createIcons"), std::string_view::npos);
  // Sharing the private origin is not enough: the layout loader refuses this PDF script path.
  EXPECT_FALSE(LayoutResource(std::string(kPrivateOrigin) + "/vendor/pdfjs/build/pdf.mjs"));
  EXPECT_TRUE(Document(layout, true)->html.find("color-scheme:light") != std::string::npos);

  // The limit is inclusive: exactly kLayoutMaxBytes passes and one byte more fails.
  EXPECT_TRUE(Document(std::string(kLayoutMaxBytes, 'a'), true));
  Result<LayoutPage> big = Document(std::string(kLayoutMaxBytes + 1, 'a'), true);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "макет должен содержать UTF-8 размером до 1 МБ");
  // Far below the size limit, but the byte 0xff never occurs in UTF-8.
  EXPECT_FALSE(Document("\xff\xfe", true));
}

TEST(PdfPage, LoaderServesOnlyThePrivateOrigin) {
  const std::string o(kPrivateOrigin);
  // The header line is 9 bytes, so the document is 19 bytes longer than one part and needs a
  // second, short part.
  auto pdf = std::make_shared<const std::string>("%PDF-1.4\n" + std::string(kPdfPartBytes + 10, 'x'));
  auto font = std::make_shared<const std::string>("FONT");
  // Types follow the file extension, with application/octet-stream for the rest. Browsers refuse a
  // module script that lacks a JavaScript type, so the .mjs rows matter most.
  const struct {
    std::string url, type;
  } served[] = {
      {o + "/document.json", "application/json"},
      {o + "/document/0", "application/pdf"},
      {o + "/document/1", "application/pdf"},
      {o + "/Inter.otf", "font/otf"},
      {o + "/vendor/build/pdf.mjs", "text/javascript"},
      {o + "/vendor/build/pdf.worker.mjs", "text/javascript"},
      {o + "/vendor/wasm/openjpeg.wasm", "application/wasm"},
      {o + "/vendor/standard_fonts/LiberationSans-Regular.ttf", "font/ttf"},
      {o + "/vendor/cmaps/Adobe-Japan1-UCS2.bcmap", "application/octet-stream"},
      {o + "/vendor/LICENSE", "application/octet-stream"},
  };
  for (const auto& c : served) {
    std::optional<ServedResource> r = PdfResource(c.url, pdf, font);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->type, c.type) << c.url;
    EXPECT_FALSE(r->body->empty()) << c.url;
  }
  // The size is 1048576 + 19 = 1048595 bytes, split into a full part and one of 19 bytes.
  EXPECT_EQ(*PdfResource(o + "/document.json", pdf, font)->body, "{\"size\":1048595,\"parts\":2}");
  EXPECT_EQ(PdfResource(o + "/document/0", pdf, font)->body->size(), kPdfPartBytes);
  // Joined in order, the parts must give back the document with no gap or overlap.
  EXPECT_EQ(*PdfResource(o + "/document/0", pdf, font)->body + *PdfResource(o + "/document/1", pdf, font)->body, *pdf);
  // With two parts the last valid index is 1, so 2 is refused, as are a negative and an empty
  // index. Dot segments, queries, fragments, another port, http, user info and a longer host name
  // fail too, even where the rest of the address names a served file.
  for (const std::string& url : std::vector<std::string>{o + "/document/2", o + "/document/-1", o + "/document/", o + "/vendor/../secret", o + "/vendor/build/../x",
        o + "/vendor/build/pdf.mjs?x=1", o + "/vendor/build/pdf.mjs#top", o + ":8443/vendor/build/pdf.mjs",
        "http://nolt-preview.invalid/document.json", "https://u@nolt-preview.invalid/document.json",
        "https://NOLT-PREVIEW.INVALID.evil/document.json", o + "/vendor/none.js", o + "/vendor/", o + "/other",
        "data:application/pdf,x"}) {
    EXPECT_FALSE(PdfResource(url, pdf, font)) << url;
  }
}

TEST(PdfPage, AcceptsOnlyAPdfOfAtMost64MiB) {
  auto page = [](std::string bytes) { return PdfDocument(std::make_shared<const std::string>(std::move(bytes)), true, "F"); };
  EXPECT_TRUE(page("%PDF-1.7\n"));
  EXPECT_TRUE(page(std::string(1000, 'j') + "%PDF-1.4"));
  // The PDF marker must end within the first 1024 bytes: 1019 + 5 = 1024 passes, while one more
  // byte of junk makes 1025 and fails.
  EXPECT_TRUE(page(std::string(1019, 'j') + "%PDF-"));
  EXPECT_FALSE(page(std::string(1020, 'j') + "%PDF-"));
  EXPECT_FALSE(page(""));
  // The header here is 8 bytes, so kPdfMaxBytes - 7 spaces bring the total to one byte over the
  // limit.
  std::string big = "%PDF-1.4" + std::string(kPdfMaxBytes - 7, ' ');
  ASSERT_EQ(big.size(), kPdfMaxBytes + 1);
  Result<PdfPage> refused = page(std::move(big));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "PDF повреждён, пуст или больше 64 МБ");
  Result<PdfPage> light = page("%PDF-1.7\n");
  EXPECT_NE(light->html.find("color-scheme:light"), std::string::npos);
  // No opening braces of a template placeholder may be left in the finished page.
  EXPECT_EQ(light->html.find("{{"), std::string::npos);
  EXPECT_NE(page("%PDF-1.7\n")->html.find("Управление PDF"), std::string::npos);
  EXPECT_TRUE(page("%PDF-1.7\n")->loader(std::string(kPrivateOrigin) + "/document.json"));
  EXPECT_FALSE(VendorFiles().empty());
}

}  // namespace
}  // namespace nolt::preview
