// CommonMark rendered into styled spans, and the plain-label test of spans.
#include <gtest/gtest.h>

#include "ui/content/content_markdown.h"

namespace nolt::ui {
namespace {

constexpr Color kText = rgb(0x111111);
constexpr Color kLink = rgb(0x0000FF);

// The renderer gets only its two colours here, so sizes and faces checked below are its own
// defaults. A failed render marks the test as failed and yields no spans, so a caller that indexes
// the result must check its size first.
std::vector<mdSpan> render(std::string_view text) {
  mdRenderer r;
  r.color = kText;
  r.linkColor = kLink;
  Result<std::vector<mdSpan>> spans = r.Render(text);
  EXPECT_TRUE(spans.has_value());
  return spans ? *spans : std::vector<mdSpan>{};
}

// Adds nothing between spans, so the blank lines, bullets and quote bars the cases expect must be
// span content themselves.
std::string joined(const std::vector<mdSpan>& spans) {
  std::string s;
  for (const mdSpan& sp : spans) s += sp.content;
  return s;
}

TEST(ContentMarkdownRender, PlainTextOfBlocks) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"Привет, **мир**", "Привет, мир"},
      {"one\ntwo", "one two"},     // a soft break is a space
      {"one  \ntwo", "one\ntwo"},  // a hard break is a line feed
      {"a\n\nb", "a\n\nb"},
      {"# Заголовок\nтекст", "Заголовок\n\nтекст"},
      {"- a\n- b", "• a\n• b"},
      {"- a\n\n- b", "• a\n\n• b"},
      {"3. x\n4. y", "3. x\n4. y"},
      {"1) x", "1) x"},
      {"- a\n  - b", "• a\n   • b"},
      {"```go\nfunc f() {}\n\treturn\n```", "func f() {}\n\treturn"},
      {"> цитата", "│ цитата"},
      {"[ссылка](https://e.com) и `код`", "ссылка и код"},
      {"a\n\n---\n\nb", "a\n\n———\n\nb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(render(c.src)), c.want) << c.src;
}

TEST(ContentMarkdownRender, StylesAndLinks) {
  const std::vector<mdSpan> spans = render("# H\n\nword **bold** `code` [l1](https://a)[l2](https://a)");
  // Stops the test before spans[0] is read, here and as the fallback of find.
  ASSERT_GE(spans.size(), 7u);
  EXPECT_EQ(spans[0].content, "H");
  EXPECT_EQ(spans[0].size, 20);
  EXPECT_EQ(spans[0].font, Face::kSemiBold);
  // Returns the first span whose whole content matches, by reference into spans. With no match it
  // records a failure and hands back spans[0], so the checks after it still have a valid object.
  auto find = [&](std::string_view content) -> const mdSpan& {
    for (const mdSpan& s : spans) {
      if (s.content == content) return s;
    }
    ADD_FAILURE() << "no span " << content;
    return spans[0];
  };
  EXPECT_EQ(find("bold").font, Face::kBold);
  EXPECT_EQ(find("bold").color, kText);
  EXPECT_EQ(find("code").font, Face::kMono);
  const mdSpan& l1 = find("l1");
  EXPECT_TRUE(l1.link);
  EXPECT_EQ(l1.color, kLink);
  EXPECT_EQ(l1.meta.at("url"), "https://a");
  // Adjacent links with one target stay two spans.
  EXPECT_TRUE(find("l2").link);

  // Indexed by level - 1: "### t" is level 3 and expects sizes[2], 16. Levels 5 and 6 share 14,
  // the size of plain text.
  const int sizes[] = {20, 18, 16, 15, 14, 14};
  for (int level = 1; level <= 6; ++level) {
    const std::vector<mdSpan> h = render(std::string(size_t(level), '#') + " t");
    // A lone heading gives exactly one span, with no separator after it.
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].size, sizes[level - 1]) << level;
  }
}

TEST(ContentMarkdownRender, UniformSpans) {
  struct Case {
    std::string src;
    bool uniform;
  } cases[] = {
      {"Просто абзац текста.\n\nИ второй.", true},
      {"один **жирный**", false},
      {"a [b](https://x)", false},
      {"a [b]()", false},  // a link without a target is still a link span
      {"*курсив*", true},  // one style throughout
      {"# H\n\ntext", false},
  };
  for (const Case& c : cases) {
    // Two paragraphs still count as uniform: the break between them carries no style of its own.
    const mdUniform u = uniformMarkdownText(render(c.src));
    EXPECT_EQ(u.uniform, c.uniform) << c.src;
  }
  // No spans at all is not uniform.
  EXPECT_FALSE(uniformMarkdownText({}).uniform);
  const mdUniform u = uniformMarkdownText(render("plain"));
  EXPECT_EQ(u.text, "plain");
  EXPECT_EQ(u.style.color, kText);
  EXPECT_EQ(u.style.size, 14);
}

}  // namespace
}  // namespace nolt::ui
