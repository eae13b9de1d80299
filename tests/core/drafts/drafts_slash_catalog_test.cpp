/*
 * Follows a slash command from the typed text to its catalog row. SlashInput separates commands
 * from ordinary text and paths, ParseSlashCatalog turns a JSON document into checked rows, Exact
 * resolves typed input to a row and Matches filters rows for a search. The built-in catalog is
 * parsed once for its group of tests, which only read it. Their row counts and name lists mirror
 * that document, so a change to the catalog has to be carried over here.
 */
#include "core/drafts/drafts_slash_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolt::core {
namespace {

TEST(SlashInput, RecognisesCommandsButNotPaths) {
  struct Case {
    std::string text;
    bool command;
    std::string rest;
  };
  // The first word decides. A dot, slash or backslash in it marks a path, and so does the name of
  // a well-known root directory, compared in any case but only as a whole word: "/Home" is a path,
  // "/homework" a command. The remainder loses its outer spaces and keeps its inner ones, so "/
  // review  main  " gives "review  main".
  const std::vector<Case> cases = {
      {"/", true, ""},
      {"/   ", true, ""},
      {"/compact", true, "compact"},
      {"/review main", true, "review main"},
      {"/  review  main  ", true, "review  main"},
      {" /compact", false, ""},  // leading white space: ordinary text
      {"compact", false, ""},
      {"", false, ""},
      {"/tmp", false, ""},
      {"/TMP", false, ""},
      {"/Home", false, ""},
      {"/lost+found", false, ""},
      {"/ usr", false, ""},  // the space is trimmed before the word is taken
      {"/homework", true, "homework"},
      {"/lib128", true, "lib128"},
      {"/docs/notes.txt", false, ""},
      {"/readme.md", false, ""},
      {"/a\\b", false, ""},
      {"/1.5 more", false, ""},
      {"/goal\u00a0x", true, "goal\u00a0x"},  // Unicode white space ends the word
  };
  for (const Case& c : cases) {
    const SlashText got = SlashInput(c.text);
    EXPECT_EQ(got.is_command, c.command) << c.text;
    EXPECT_EQ(got.command, c.rest) << c.text;
  }
}

class BuiltinCatalog : public ::testing::Test {
 protected:
  // Runs once, before the first test of the group. The parsed value is local to this function, so
  // it is moved to the heap, where it stays until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    auto parsed = ParseSlashCatalog(BuiltinSlashCatalog());
    ASSERT_TRUE(parsed) << parsed.error().Message();
    catalog_ = new SlashCatalog(std::move(*parsed));
  }
  static void TearDownTestSuite() { delete catalog_; }
  static SlashCatalog* catalog_;
};
SlashCatalog* BuiltinCatalog::catalog_ = nullptr;

TEST_F(BuiltinCatalog, HoldsBothAgentsWithTenWiredCodexCommands) {
  const SlashCatalog& c = *catalog_;
  EXPECT_EQ(c.Schema, 1);
  EXPECT_EQ(c.SourceRows, 203);
  ASSERT_EQ(c.Commands.size(), 192u);
  size_t codex = 0;
  while (codex < c.Commands.size() && c.Commands[codex].Executor == "codex") ++codex;
  EXPECT_EQ(codex, 70u) << "the Codex rows come first";
  // Starts at the first row that is not Codex. A Codex row further down would fail here, so the 70
  // Codex rows are followed by 122 Claude rows without mixing.
  for (size_t i = codex; i < c.Commands.size(); ++i) EXPECT_EQ(c.Commands[i].Executor, "claude");

  std::vector<std::string> wired;
  // A row is either wired, with no reason and its own name as the only form, or not wired, and
  // then it must say why.
  for (const SlashCommand& row : c.Commands) {
    if (row.Wired()) {
      wired.push_back(row.Name);
      EXPECT_EQ(row.Reason, "") << row.Name;
      EXPECT_EQ(row.Forms, std::vector<std::string>{row.Name});
    } else {
      EXPECT_NE(row.Reason, "") << row.Name;
    }
  }
  // Names are compared in catalog order, which is not alphabetical: "/status" stands before
  // "/skills".
  EXPECT_EQ(wired, (std::vector<std::string>{"/compact", "/fast", "/fork", "/goal", "/mcp", "/model", "/reasoning",
                                              "/review", "/status", "/skills"}));
  // The sources are added up over the rows and are a separate figure from SourceRows: 207 here
  // against 203 there. Removed is a bool and counts as 0 or 1.
  size_t sources = 0, removed = 0;
  for (const SlashCommand& row : c.Commands) {
    sources += row.Sources.size();
    removed += row.Removed;
  }
  EXPECT_EQ(sources, 207u);
  EXPECT_EQ(removed, 3u);
}

TEST_F(BuiltinCatalog, ExactFindsCodexRowsOnly) {
  auto review = catalog_->Exact("/review main");
  ASSERT_NE(review.row, nullptr);
  EXPECT_EQ(review.row->ID, "codex:/review");
  EXPECT_EQ(review.args, "main");

  // Names are looked up without regard to case, and a command without arguments yields an empty
  // string.
  auto compact = catalog_->Exact("/COMPACT");
  ASSERT_NE(compact.row, nullptr);
  EXPECT_EQ(compact.row->ID, "codex:/compact");
  EXPECT_EQ(compact.args, "");

  // The command exists only in the Claude part of the catalog, so there is no row to run.
  auto claude_only = catalog_->Exact("/add-dir x");
  EXPECT_EQ(claude_only.row, nullptr);
  EXPECT_EQ(claude_only.args, "x") << "the arguments come back either way";

  // An alias leads to the row that owns it, so callers should use the row's name and not the word
  // that was typed.
  auto alias = catalog_->Exact("/clean");
  ASSERT_NE(alias.row, nullptr);
  EXPECT_EQ(alias.row->Name, "/stop");

  // Both find nothing, for different reasons: "/" is a command with no name yet, "/tmp" is taken
  // for a path.
  EXPECT_EQ(catalog_->Exact("/").row, nullptr);
  EXPECT_EQ(catalog_->Exact("/tmp").row, nullptr);
}

TEST_F(BuiltinCatalog, MatchesSearchesNameDescriptionAliasesAndForms) {
  auto find = [&](std::string_view query) {
    std::vector<std::string> ids;
    for (const SlashCommand& row : catalog_->Commands) {
      if (row.Matches(query)) ids.push_back(row.ID);
    }
    return ids;
  };
  auto has = [](const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  EXPECT_EQ(find("  ").size(), 192u) << "an empty query matches every row";
  // The query is Cyrillic, so the comparison must fold case beyond ASCII; the next line repeats it
  // in capitals.
  EXPECT_TRUE(has(find("сжать"), "codex:/compact")) << "through the description, in any case";
  EXPECT_TRUE(has(find("СЖАТЬ КОНТЕКСТ"), "codex:/compact"));
  EXPECT_TRUE(has(find("bg"), "claude:/background")) << "through an alias";
  EXPECT_TRUE(has(find("[instructions]"), "claude:/compact")) << "through a form";
  EXPECT_FALSE(has(find("Нужен отдельный"), "claude:/compact")) << "the reason is not searched";
}

TEST(ParseSlashCatalog, RefusesUnknownFormatsAndDamagedRows) {
  // The smallest accepted row: the remaining fields may be absent.
  const std::string row_a = R"({"id":"codex:/a","name":"/a","provider":"Codex","executor":"codex"})";
  struct Case {
    std::string doc;
    std::string error;  // empty: accepted
  };
  // An unknown key is tolerated, but another schema number or an empty command list rejects the
  // format. A repeated row, an empty ID, a name without its slash, or a provider or executor
  // outside the known spellings counts as damage, and one such row refuses the whole document.
  // "Codex" is the provider and "codex" the executor, so case matters here.
  const std::vector<Case> cases = {
      {R"({"schema":1,"commands":[)" + row_a + "]}", ""},
      {R"({"schema":1,"extra":{"x":1},"commands":[)" + row_a + "]}", ""},
      {R"({"schema":2,"commands":[)" + row_a + "]}", "Каталог команд недоступен: неизвестный формат"},
      {R"({"schema":1,"commands":[]})", "Каталог команд недоступен: неизвестный формат"},
      {R"({"schema":1,"commands":[)" + row_a + "," + row_a + "]}", "Каталог команд повреждён"},
      {R"({"schema":1,"commands":[{"id":"","name":"/a","provider":"Codex","executor":"codex"}]})",
       "Каталог команд повреждён"},
      {R"({"schema":1,"commands":[{"id":"x","name":"a","provider":"Codex","executor":"codex"}]})",
       "Каталог команд повреждён"},
      {R"({"schema":1,"commands":[{"id":"x","name":"/a","provider":"codex","executor":"codex"}]})",
       "Каталог команд повреждён"},
      {R"({"schema":1,"commands":[{"id":"x","name":"/a","provider":"Codex","executor":"gpt"}]})",
       "Каталог команд повреждён"},
  };
  for (const Case& c : cases) {
    auto got = ParseSlashCatalog(c.doc);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(got) << c.doc << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.doc;
      EXPECT_EQ(got.error().Message(), c.error) << c.doc;
    }
  }
  EXPECT_FALSE(ParseSlashCatalog("{not json"));
  EXPECT_FALSE(ParseSlashCatalog(R"({"schema":"1","commands":[]})")) << "a decoding error is returned as is";
}

}  // namespace
}  // namespace nolt::core
