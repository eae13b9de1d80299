// Every character that the program's own strings hold, as written in its
// sources, has a glyph in the atlas built from the embedded faces: none is
// drawn as the missing-glyph mark.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "imgui.h"
#include "ui/ui_assets.h"
#include "ui/ui_fonts.h"

namespace nolt::ui {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of the string literals of a C++ source, escapes resolved;
// comments and character literals skipped.
std::vector<std::string> stringLiterals(const std::string& src) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = src.size();
  while (i < n) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    if (src[i] == '\'') {
      // A digit separator (1'000) is no literal.
      if (i > 0 && std::isalnum(static_cast<unsigned char>(src[i - 1]))) {
        ++i;
        continue;
      }
      for (++i; i < n && src[i] != '\''; ++i) {
        if (src[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (src[i] == 'R' && i + 1 < n && src[i + 1] == '"') {
      const size_t open = src.find('(', i + 2);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const size_t end = src.find(close, open);
      out.push_back(src.substr(open + 1, end - open - 1));
      i = end + close.size();
      continue;
    }
    if (src[i] != '"') {
      ++i;
      continue;
    }
    std::string lit;
    for (++i; i < n && src[i] != '"'; ++i) {
      if (src[i] != '\\') {
        lit += src[i];
        continue;
      }
      const char e = src[++i];
      if (e == 'x') {
        int v = 0;
        while (i + 1 < n && hexDigit(src[i + 1]) >= 0) v = v * 16 + hexDigit(src[++i]);
        lit += char(v);
      } else if (e == 'u' || e == 'U') {
        const int len = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (int k = 0; k < len; ++k) cp = cp * 16 + uint32_t(hexDigit(src[++i]));
        AppendRune(lit, char32_t(cp));
      } else if (e >= '0' && e <= '7') {
        int v = e - '0';
        for (int k = 0; k < 2 && i + 1 < n && src[i + 1] >= '0' && src[i + 1] <= '7'; ++k) v = v * 8 + src[++i] - '0';
        lit += char(v);
      } else {
        lit += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
    }
    ++i;
    out.push_back(std::move(lit));
  }
  return out;
}

TEST(UiGlyphs, EveryCharacterOfTheProgramsStringsIsInTheAtlas) {
  const std::filesystem::path root = std::filesystem::path(NOLT_SOURCE_ROOT) / "src";
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  // The attachment line's paperclip is wire text: the program draws such a
  // line as a card with its file icon.
  const std::set<std::pair<std::string, char32_t>> wire = {{"core/drafts/drafts_upload.cpp", U'\U0001F4CE'},
                                                           {"core/live/live_message_text.cpp", U'\U0001F4CE'}};
  std::map<char32_t, std::string> seen;  // character -> first file using it
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string rel = entry.path().lexically_relative(root).generic_string();
    if (rel.starts_with("preview/")) continue;  // pages drawn by the web view
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    for (const std::string& lit : stringLiterals(buf.str())) {
      std::string_view s = lit;
      while (!s.empty()) {
        const auto [rune, size] = DecodeRune(s);
        s.remove_prefix(std::max<size_t>(size, 1));
        if (rune < 0x80 || size < 2 || wire.contains({rel, rune})) continue;  // a byte, not a character
        if (rune >= 0xE000 && rune <= 0xF8FF) continue;  // private markers, cut out before drawing
        seen.emplace(rune, rel);
      }
    }
  }
  ASSERT_GT(seen.size(), 50u) << "the Russian alphabet alone";
  ASSERT_TRUE(seen.contains(U'·')) << "the scan reads the escapes";

  FontSet fonts(EmbeddedAssets(), EmbeddedBuiltinFonts());
  const std::vector<Face> faces = {Face::kRegular, Face::kMedium, Face::kSemiBold, Face::kBold};
  for (Face f : faces) {
    fonts.Get(f, 14);
    for (const auto& [rune, file] : seen) {
      std::string one;
      AppendRune(one, rune);
      fonts.Require(f, one);
    }
  }
  fonts.Rebuild();
  for (Face f : faces) {
    ImFont* font = fonts.Get(f, 14).font;
    ASSERT_NE(font, nullptr);
    for (const auto& [rune, file] : seen) {
      const ImFontGlyph* g = rune <= 0xFFFF ? font->FindGlyphNoFallback(ImWchar(rune)) : nullptr;
      // The replacement character is the missing-glyph mark itself.
      const bool drawn = g != nullptr || (rune == 0xFFFD && font->FallbackGlyph != nullptr);
      EXPECT_TRUE(drawn) << "U+" << std::hex << std::uppercase << uint32_t(rune) << " of " << file << " in face "
                         << int(f);
    }
  }
}

}  // namespace
}  // namespace nolt::ui
