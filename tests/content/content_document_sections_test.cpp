// Sections of a document, heading anchors and Markdown files.
#include <gtest/gtest.h>

#include "ui/content/content_document_sections.h"

namespace nolt::ui {
namespace {

using Sections = std::vector<std::string>;

// A cut removes just the newline before a heading, so joining the sections with "\n" gives the
// text back. "a\n\n# B" becomes "a\n" and "# B".
TEST(DocumentSections, CutAtHeadingLines) {
  struct Case {
    std::string name, text;
    Sections want;
  };
  // Empty text still gives one empty section. A line counts as a heading even without a space
  // after "#", as "#tag" shows, but not inside a fence, and an unclosed fence runs to the end of
  // the text.
  const Case cases[] = {
      {"no heading", "a\nb\n", {"a\nb\n"}},
      {"empty", "", {""}},
      {"two sections", "# A\ntext\n# B\nmore", {"# A\ntext", "# B\nmore"}},
      {"heading first, final newline", "# A\n", {"# A\n"}},
      {"text before the first heading", "intro\n## A\nx", {"intro", "## A\nx"}},
      {"indented heading keeps its spaces", "a\n   # B\nb", {"a", "   # B\nb"}},
      {"no space after #", "a\n#tag\n", {"a", "#tag\n"}},
      {"fence hides headings; ~~~ does not close ```",
       "# A\n```sh\n# comment\n~~~\n# still code\n```\n# B",
       {"# A\n```sh\n# comment\n~~~\n# still code\n```", "# B"}},
      {"~~~ fence", "x\n~~~\n# in\n~~~\n# out", {"x\n~~~\n# in\n~~~", "# out"}},
      {"unclosed fence", "x\n```\n# in", {"x\n```\n# in"}},
      {"shell script comments", "#!/bin/sh\n# step 1\nls\n# step 2\npwd",
       {"#!/bin/sh", "# step 1\nls", "# step 2\npwd"}},
      {"blank line before a heading", "a\n\n# B", {"a\n", "# B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(documentSections(c.text), c.want) << c.name;
}

TEST(DocumentSections, HeadingIDs) {
  // Letters become lower case, punctuation is dropped and each inner space turns into its own
  // hyphen, so "2.0" gives "20" and two spaces give two hyphens. Dropping the emoji leaves the
  // spaces on both sides of it, hence "emoji--done". Closing "#" marks and outer spaces go first.
  const std::pair<std::string, std::string> cases[] = {
      {"## Установка и запуск", "установка-и-запуск"},
      {"### API: release 2.0 (beta) ###", "api-release-20-beta"},
      {"# Hello  World", "hello--world"},
      {"  #   Trim me   #  ", "trim-me"},
      {"# snake_case-and-dash", "snake_case-and-dash"},
      {"# Ünïcödé ΑΒΓ ١٢٣", "ünïcödé-αβγ-١٢٣"},
      {"# -edge-", "-edge-"},
      {"#", ""},
      {"# emoji 🚀 done", "emoji--done"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(headingID(line), want) << line;
}

TEST(DocumentSections, MarkdownPaths) {
  // The dot is required and must be in the last path component: "/srv/.md" passes, "/srv/md" and
  // "/srv.md/notes" do not. Case is ignored.
  const std::pair<std::string, bool> cases[] = {
      {"/srv/README.MD", true},   {"/srv/notes.Markdown", true}, {"a.mdown", true},
      {"/srv/archive.md.txt", false}, {"/srv/md", false},         {"/srv.md/notes", false},
      {"/srv/.md", true},         {"", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(isMarkdownPath(path), want) << path;
}

TEST(DocumentSections, Anchors) {
  const std::string body =
      "intro\n# Обзор\na\n## Детали\nb\n# Обзор\nc\n# Обзор-1\nd\n```\n# Детали\n```\n# x\n# X\n";
  // Sections: 0 intro, 1 Обзор, 2 Детали, 3 Обзор (обзор-1), 4 Обзор-1 (its own id taken
  // already), 5 x, 6 X (x-1).
  struct Case {
    std::string anchor;
    std::optional<size_t> want;
  };
  // The leading "#" is optional and percent escapes are decoded before matching. "%zz" is no
  // escape and "%D0" is only the first byte of a two-byte character, so both find nothing. "# X"
  // has the same id as "# x" once lowered, which makes it x-1.
  const Case cases[] = {
      {"#обзор", 1},
      {"#обзор-1", 3},  // the second Обзор wins over the heading whose own id is обзор-1
      {"#%D0%BE%D0%B1%D0%B7%D0%BE%D1%80-1", 3},
      {"%D0%B4%D0%B5%D1%82%D0%B0%D0%BB%D0%B8", 2},
      {"#x", 5},
      {"#x-1", 6},
      {"#детали-1", std::nullopt},  // the fenced line is no heading
      {"#", std::nullopt},
      {"#%zz", std::nullopt},
      {"#%D0", std::nullopt},
      {"#нет-такого", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(anchorSection(body, c.anchor), c.want) << c.anchor;
  // An empty body has one section but no heading, so no anchor can match.
  EXPECT_EQ(anchorSection("", "#a"), std::nullopt);
}

}  // namespace
}  // namespace nolt::ui
