// Neutral body of the piece that the table view replaces: a table as its
// rows of plain tab-separated text. Whoever builds one deletes its function here.
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"

namespace nolt::ui {

Dims mdCache::layoutTable(Ctx& ctx, const std::string& key, const mdTable& t, Color c, const std::string&) {
  std::string text;
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t j = 0; j < cells.size(); ++j) {
      if (j > 0) text += '\t';
      text += cells[j];
    }
  };
  line(t.head);
  for (const std::vector<std::string>& row : t.rows) {
    text += "  \n";  // a hard line break per row
    line(row);
  }
  return layoutText(ctx, key, text, c);
}

}  // namespace nolt::ui
