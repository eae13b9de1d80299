// The selectable-text half of copy-on-select, apart from the editor half:
// the styled text's header and the label family's cannot share one unit.
#include "ui/kit/kit_selection_clipboard.h"
#include "ui/kit/kit_styled_text.h"

namespace nolt::ui {

Dims selectionClipboardState::selectable(Ctx& ctx, SelectableText& sel, const Widget& draw) {
  pointerEvents(ctx);  // only its reset of lastSelection on a primary press counts
  const Dims d = draw(ctx);
  selecting = sel.Dragging();
  copySelection(ctx, sel.SelectedText());
  listen(ctx, d.size);
  return d;
}

}  // namespace nolt::ui
