// The block split of Markdown texts: fences, pipe tables, image links, and
// the keys and occurrence ids of the pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/content/content_markdown.h"

namespace nolt::ui {
namespace {

// A compact picture of a split: blocks joined by " || ", text as T(...),
// images as I(...), tables as TABLE(head; aligns; rows) with cells by ",".
std::string describe(const std::vector<mdBlock>& blocks) {
  std::string out;
  for (const mdBlock& b : blocks) {
    if (!out.empty()) out += " || ";
    if (b.isImage()) {
      out += "I(" + b.image + ")";
    } else if (b.isText()) {
      out += "T(" + b.text + ")";
    } else {
      auto cells = [](const std::vector<std::string>& cs) {
        std::string s;
        for (size_t j = 0; j < cs.size(); ++j) s += (j ? "," : "") + cs[j];
        return s;
      };
      out += "TABLE(" + cells(b.table->head) + "; ";
      for (mdAlign a : b.table->align) out += a == mdAlign::kStart ? "<" : a == mdAlign::kEnd ? ">" : "=";
      for (const auto& row : b.table->rows) out += "; " + cells(row);
      out += ")";
    }
  }
  return out;
}

TEST(ContentMarkdownFence, Lines) {
  struct Case {
    std::string line;
    std::optional<mdFence> want;
  } cases[] = {
      {"```", mdFence{'`', 3}},
      {"```go", mdFence{'`', 3}},
      {"   ~~~~~", mdFence{'~', 5}},
      {"    ```", std::nullopt},  // four spaces: indented code
      {"\t```", std::nullopt},    // a tab is not stripped
      {"``", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"`~~", std::nullopt},
      {"ab```", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(markdownFence(c.line), c.want) << "[" << c.line << "]";
}

TEST(ContentMarkdownSplitRow, Cells) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"| a | b |", {"a", "b"}},
      {"a|b", {"a", "b"}},
      {"|", {""}},
      {"", {""}},
      {"||", {""}},
      {"| a || c", {"a", "", "c"}},
      {R"(a \| b)", {R"(a \)", "b"}},  // a backslash does not protect a bar
      {"`x|y`", {"`x", "y`"}},           // nor does a code span
      {"  | Имя  |  Значение |  ", {"Имя", "Значение"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitRow(c.line), c.want) << "[" << c.line << "]";
}

TEST(ContentMarkdownSplit, Blocks) {
  struct Case {
    const char* name;
    std::string src;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"blank", " \n\t\n  ", ""},
      {"paragraph trimmed", "\n  Привет, мир  \n", "T(Привет, мир)"},
      {"two paragraphs stay one block", "a\n\nb", "T(a\n\nb)"},
      {"centred second column", "a | b\n--- | :--:", "TABLE(a,b; <=)"},
      {"end and start aligns", "|x|y|z|\n|---:|:--|--|\n|1|2|3|", "TABLE(x,y,z; ><<; 1,2,3)"},
      {"single dashes make no table", "a | b\n- | -", "T(a | b\n- | -)"},
      {"one dash among two", "a | b\n-- | -", "T(a | b\n-- | -)"},
      {"short separator, long and short rows", "h1|h2|h3\n--|--\n1|2|3|4\nonly|",
       "TABLE(h1,h2,h3; <<<; 1,2,3; only,,)"},
      {"table ends at a line without a bar", "a|b\n--|--\n1|2\nпосле", "TABLE(a,b; <<; 1,2) || T(после)"},
      {"table ends at a blank line", "a|b\n--|--\n1|2\n\n3|4", "TABLE(a,b; <<; 1,2) || T(3|4)"},
      {"text right above the header", "Итоги:\na|b\n--|--\n1|2", "T(Итоги:) || TABLE(a,b; <<; 1,2)"},
      {"two tables", "a|b\n--|--\n\nc|d\n--|--", "TABLE(a,b; <<) || TABLE(c,d; <<)"},
      {"bars inside a fence", "```\na|b\n--|--\n```\nx", "T(```\na|b\n--|--\n```\nx)"},
      {"four backticks not closed by three", "````\n```\na|b\n--|--\n````\nc|d\n--|--",
       "T(````\n```\na|b\n--|--\n````) || TABLE(c,d; <<)"},
      {"tildes not closed by backticks", "~~~\n```\na|b\n--|--", "T(~~~\n```\na|b\n--|--)"},
      {"closing fence with text after the run stays open", "```\n``` x\na|b\n--|--\n```\nc|d\n--|--",
       "T(```\n``` x\na|b\n--|--\n```) || TABLE(c,d; <<)"},
      {"carriage returns stay in the line", "a|b\r\n--|--\r\n1|2\r", "TABLE(a,b; <<; 1,2)"},
      {"image block between text", "До\n![схема](diagram.png)\nПосле", "T(До) || I(diagram.png) || T(После)"},
      {"image link in angle brackets with a title", "![a](<x/y.jpg> \"t\")", "I(x/y.jpg)"},
      {"same image twice", "![a](p.png) ![b](p.png)", "I(p.png) || I(p.png)"},
      {"refused source stays text", "see ![a](https://e.com/page) here", "T(see ![a](https://e.com/page) here)"},
      {"image in a code span stays text", "use `![a](p.png)` ok", "T(use `![a](p.png)` ok)"},
      {"image in a fence stays text", "```\n![a](p.png)\n```", "T(```\n![a](p.png)\n```)"},
      {"image in an indented block stays text", "text\n\n    ![a](p.png)", "T(text\n\n    ![a](p.png))"},
      {"one backslash escapes", R"(\![a](p.png))", R"(T(\![a](p.png)))"},
      {"two backslashes do not", R"(x \\![a](p.png))", R"(T(x \\) || I(p.png))"},
      {"image after a code span", "`c` ![a](p.png)", "T(`c`) || I(p.png)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(splitMarkdown(c.src)), c.want) << c.name;
}

// A header of n empty cells ("|" n+1 times), its separator, then rows of one
// bar each: every row is padded to n cells, so the text's own size says
// little about the cells it asks for.
std::string wideTable(size_t n, size_t rows) {
  std::string t = std::string(n + 1, '|') + "\n--\n";
  for (size_t r = 0; r < rows; ++r) t += "|\n";
  return t;
}

struct SplitCount {
  size_t tables = 0, cells = 0, tableRows = 0, textBarLines = 0;
};
SplitCount countSplit(const std::vector<mdBlock>& blocks) {
  SplitCount c;
  for (const mdBlock& b : blocks) {
    if (b.isTable()) {
      ++c.tables;
      c.tableRows += b.table->rows.size();
      c.cells += b.table->head.size();
      for (const auto& row : b.table->rows) {
        EXPECT_EQ(row.size(), b.table->head.size());
        c.cells += row.size();
      }
    } else if (b.isText()) {
      for (size_t from = 0; from <= b.text.size();) {
        const size_t nl = std::min(b.text.find('\n', from), b.text.size());
        if (b.text.compare(from, nl - from, "|") == 0) ++c.textBarLines;
        from = nl + 1;
      }
    }
  }
  return c;
}

TEST(ContentMarkdownSplit, TablesStayInProportionToTheText) {
  // Up to the column cap a header makes a table; one column more and the lines stay text.
  const std::string widest = wideTable(kMarkdownTableColumnCap, 2);
  SplitCount c = countSplit(splitMarkdown(widest));
  EXPECT_EQ(c.tables, 1u);
  EXPECT_EQ(c.cells, kMarkdownTableColumnCap * 3);
  const std::string wider = wideTable(kMarkdownTableColumnCap + 1, 2);
  EXPECT_EQ(describe(splitMarkdown(wider)), "T(" + wider.substr(0, wider.size() - 1) + ")");

  // A table stops short of the cell cap; the rows past it go on as text, none lost.
  const size_t fit = kMarkdownTableCellCap / kMarkdownTableColumnCap - 1;  // rows beside the header
  const std::vector<mdBlock> capped = splitMarkdown(wideTable(kMarkdownTableColumnCap, fit + 100));
  ASSERT_EQ(capped.size(), 2u);
  ASSERT_TRUE(capped[0].isTable());
  EXPECT_EQ(capped[0].table->rows.size(), fit);
  ASSERT_TRUE(capped[1].isText());
  EXPECT_EQ(capped[1].text.size(), 100 * 2 - 1);  // the 100 rows left over, "|" a line

  // Many tables of padded rows together hold no more cells than the text has
  // bytes, plus one table's cap; every row is still shown, in a table or as text.
  std::string many;
  const size_t tables = 100;
  for (size_t i = 0; i < tables; ++i) many += wideTable(kMarkdownTableColumnCap, fit) + "\n";
  c = countSplit(splitMarkdown(many));
  EXPECT_LE(c.cells, many.size() + kMarkdownTableCellCap);
  EXPECT_GT(c.tables, 1u);
  EXPECT_LT(c.tables, tables);
  EXPECT_EQ(c.tableRows + c.textBarLines, tables * fit);
}

TEST(ContentMarkdownSplit, ImageMatchesGiveByteRanges) {
  const std::string text = "Вот: ![a](p.png) и `![b](q.png)`";
  const std::vector<mdImageMatch> m = markdownImageMatches(text);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(text.substr(m[0].begin, m[0].end - m[0].begin), "![a](p.png)");
  EXPECT_EQ(text.substr(m[0].srcBegin, m[0].srcEnd - m[0].srcBegin), "p.png");
  EXPECT_TRUE(markdownImageMatches("no images [a](p.png)").empty());
  // Code on a later line, whatever ends the lines before it.
  for (const std::string eol : {"\n", "\r\n", "\r"}) {
    const std::string t = "x" + eol + "y `![b](q.png)`" + eol + "![a](p.png)";
    const std::vector<mdImageMatch> found = markdownImageMatches(t);
    ASSERT_EQ(found.size(), 1u) << eol.size();
    EXPECT_EQ(t.substr(found[0].srcBegin, found[0].srcEnd - found[0].srcBegin), "p.png");
  }
}

TEST(ContentMarkdownSplit, TableCells) {
  struct Case {
    std::string cell, want;
  } cases[] = {
      {"a<br>b<br/>c<br />d", "T(a\nb\nc\nd)"},
      {"x ![i](p.png) y", "T(x) || I(p.png) || T(y)"},
      {"![i](p.png)<br>подпись", "I(p.png) || T(подпись)"},
      {"`![i](p.png)`", "T(`![i](p.png)`)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(tableCellBlocks(c.cell)), c.want) << c.cell;
}

TEST(ContentMarkdownSplit, KeysAndOccurrences) {
  EXPECT_EQ(markdownBlockKey("s|agent|a1", 0), "s|agent|a1#0");
  EXPECT_EQ(markdownTableKey("s|agent|a1", 2), "s|agent|a1#table2");
  EXPECT_EQ(markdownBlockOccurrence("\"t1\"/\"i1\"", 3), "\"t1\"/\"i1\"/block:3");
  EXPECT_EQ(markdownBlockOccurrence("", 3), "");
}

}  // namespace
}  // namespace nolt::ui
