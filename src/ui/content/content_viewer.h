// The image viewer: one image of the conversation over the whole main area,
// with zoom, panning, a toolbar and status line, copy to the clipboard and
// save to a file, and a gallery of every image of the selected dialogue.
//
// Index
// [SECTION] Record
// [SECTION] Gallery
// [SECTION] Export
// [SECTION] Layer
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "ui/content/content_images.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::core {
struct History;
}

namespace nolt::ui {

class App;

// [SECTION] Record

// One export's outcome: PNG bytes to put on the clipboard (copies) and the
// status line's text.
struct imageExportResult {
  std::string png;
  std::string status;
};

// The open viewer (App::viewer). The frame alone touches it, apart from
// the export slot.
struct ImageViewer {
  // Gallery.
  std::vector<std::string> gallery, galleryIDs;
  std::string occurrence;
  size_t index = 0;
  std::string threadKey;
  const core::History* history = nullptr;
  uint64_t historyRevision = 0;
  Clickable prevB, nextB;
  bool focus = true;
  // The image.
  std::shared_ptr<chatImage> pending;
  std::shared_ptr<chatImage> image;  // once loaded; its texture may be replaced by a sharper one
  std::string serverID, src, cwd;
  Clickable retryB;
  std::shared_ptr<const imageTexture> op;
  Size size;
  std::string title;
  std::shared_ptr<const std::string> data;
  // Export.
  Clickable copyB, saveB;
  Clickable menuCopyB, menuSaveB;  // the same two in the context menu
  bool menu = false;
  Point menuPos;  // px, where the menu was asked for
  bool exporting = false;
  std::mutex exportMu;  // guards exports
  std::optional<imageExportResult> exports;
  std::string status;
  // Zoom and pointer.
  float zoom = 1;
  Point offset;
  bool pressed = false, moved = false;
  Point pressStart, last;
  int64_t lastTap = 0;
  Clickable closeB, plusB, minusB, fitB, oneB;
  float fit = 0;
  int tag = 0;  // its address tags the viewer's pointer area

  // Zoom to z about the anchor (px from the image area's centre), within
  // half the fitted size (or natural size for a small image) and 800 %.
  void setZoom(float z, Point anchor);
  // "3 / 7"; empty with at most one image.
  std::string galleryCount() const;
};

// "Изображение" for a data address, else the source's last path element.
std::string imageTitle(const std::string& src);
// Opens the viewer on an image (replacing one that is open).
void openImageLink(App& a, const std::string& server, const std::string& src, const std::string& cwd,
                   const std::string& occurrence = {});

// [SECTION] Gallery

struct galleryImage {
  std::string src, id;
  friend bool operator==(const galleryImage&, const galleryImage&) = default;
};
// The occurrence prefix of an item: the turn's and the item's ids quoted.
std::string galleryItemID(const Json* turn, const Json* item);
std::vector<galleryImage> galleryMarkdownImages(const std::string& prefix, const std::string& text);
std::vector<galleryImage> galleryItemImages(const Json* turn, const Json* item);
// The comparison key of a source: its cleaned server path when it names a
// server file, else the source itself.
std::string galleryImageKey(const std::string& src, const std::string& cwd);
// Rebuilds the gallery when the dialogue's history changed. Caller holds Core::Mu.
void syncViewerGallery(App& a, ImageViewer& v);
// Moves by step (-1 or +1); false at either end.
bool slideViewer(App& a, ImageViewer& v, int step);
// The arrow keys (no modifier) while the viewer is open.
void viewerGalleryKeys(App& a, Ctx& ctx);

// [SECTION] Export

inline constexpr size_t kClipboardImageMax = size_t{64} << 20;
// PNG bytes for the clipboard: PNG sources unchanged, others re-encoded.
Result<std::string> imageClipboardPNG(const std::string& bytes);
// The proposed file name: the title's stem and the format's extension.
std::string imageExportName(const std::string& title, const std::string& bytes);
// Asks where to save (the desktop's save dialog) and returns the chosen
// path; Error "отменено" (canceled kind) when the user closed the dialog.
// Replaceable (tests).
using CreateImageFile = std::function<Result<std::string>(const std::string& proposedName)>;
CreateImageFile& createImageFile();
// Starts a copy (true) or a save of the shown image on a background task.
void exportViewerImage(App& a, bool copy);

// [SECTION] Layer

// The viewer over the main area; zero size when closed.
Dims imageViewerLayer(App& a, Ctx& ctx);
// The image area of a layer (px): width, height and top edge.
struct viewerBox {
  int w = 0, h = 0, top = 0;
};
viewerBox viewerArea(Size layer, bool gallery, const Metric& m);

}  // namespace nolt::ui
