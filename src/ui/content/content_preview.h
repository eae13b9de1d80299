// The preview view of the side panel: a layout of the agent or a PDF
// rendered by the preview engine, its live pixels drawn in the panel and
// the user's pointer and keys forwarded to it; and the layout cards of
// agent messages that open it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "preview/preview_engine.h"
#include "ui/content/content_images.h"
#include "ui/content/content_visualization.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;
struct DocumentPanel;

struct visualizationStarted {
  std::shared_ptr<nolt::preview::Browser> browser;
  std::optional<Error> err;
};

// One live preview. Frame only, except the channels.
struct visualizationView {
  bool pdf = false;
  Visualization reference;
  Context ctx;
  CancelFunc cancel;
  std::shared_ptr<Chan<visualizationStarted>> started = std::make_shared<Chan<visualizationStarted>>(1);
  std::shared_ptr<nolt::preview::Browser> browser;
  bool loading = false;
  std::string err;  // once set the view stays failed
  Size size;
  float scale = 0;
  uint64_t revision = 0;
  std::shared_ptr<const imageTexture> pixels;
  std::shared_ptr<Chan<Status>> resizing;
  bool expanded = false;
  Clickable expand;
  bool focused = false;  // a press in the pane gave it the keys
  uint8_t held = 0;      // buttons held (bit 1 << Button)

  // Ends the view and its engine; again is harmless.
  void stop();
  // The reference's title, else "Макет".
  std::string title() const;
};

std::shared_ptr<visualizationView> newVisualizationView(const std::string& path, const std::string& title,
                                                        const std::string& mode);

// Frame only. Opens a layout in the selected dialogue's panel; refused in
// its status line while the panel on screen has unsaved edits.
void openVisualization(App& a, const std::string& server, const std::string& path, const std::string& title,
                       const std::string& mode);
// The panel body while it holds a view.
Dims visualizationPane(App& a, Ctx& ctx, DocumentPanel& panel);
// An agent message, as parts of its text (VisualizationParts), with its
// layout cards between the Markdown pieces; revision moves whenever the text
// changes (0: the pieces are compared each frame).
Dims visualizationMessage(App& a, Ctx& ctx, const std::string& key, const std::vector<VisualizationPart>& parts,
                          uint64_t revision);

// The key name and Windows virtual-key code the browser expects for a key;
// a key outside the kit's set goes by the toolkit's name: a single character
// as itself with its code, a longer name unchanged with code 0.
std::pair<std::string, int> browserKey(Key key, std::string_view name = {});
// The DevTools input commands for one frame's events over the pane whose
// top-left corner is origin (px); scale is px per dp. Marks the view
// focused on a press.
std::vector<std::pair<std::string, Json>> previewInput(visualizationView& view, const std::vector<PointerEvent>& pointer,
                                                       const std::vector<KeyEvent>& keys,
                                                       const std::vector<TextEvent>& text, Point origin, float scale);

}  // namespace nolt::ui
