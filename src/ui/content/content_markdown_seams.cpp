// Neutral bodies of the pieces that the chat images and the table view
// replace: an image block as its source line, a table as its rows of plain
// tab-separated text. Whoever builds one deletes its function here.
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"

namespace nolt::ui {

Dims chatImageView(App&, Ctx& ctx, const std::string&, const std::string&, const std::string& src,
                   const std::string&) {
  const Palette& p = ctx.kit != nullptr ? ctx.kit->p : kDarkPalette;
  return label(ctx, src, p.Muted, 12).Layout(ctx);
}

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
