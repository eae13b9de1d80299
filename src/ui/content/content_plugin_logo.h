// Plugin logos of the workspace panel: decoding (an SVG checked against its
// allow-list and drawn at 160 x 160; PNG, JPEG, GIF, BMP and WebP checked on
// their header and shrunk to fit 160 pixels), and the per-panel cache that
// fetches a missing logo on a background task, trying the plugin's sources in
// order, with at most four fetches at once in the whole program.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ui/content/content_images.h"
#include "ui/kit/kit_geom.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

// Side of the picture a logo is drawn into or shrunk to fit.
inline constexpr int kPluginLogoPixels = 160;
inline constexpr int kPluginLogoMaxSide = 2048;
inline constexpr int64_t kPluginLogoMaxPixels = 4'000'000;
// Logos kept per panel; past it the oldest goes.
inline constexpr size_t kPluginLogoCacheSize = 128;
// Fetches running at once in the whole program.
inline constexpr int kPluginLogoSlots = 4;
inline constexpr std::chrono::seconds kPluginLogoFetchTimeout{20};

inline constexpr std::string_view kLogoTooBig = "слишком большой логотип";
inline constexpr std::string_view kLogoBadSize = "недопустимый размер логотипа";
inline constexpr std::string_view kLogoBadSVG = "повреждённый SVG";
inline constexpr std::string_view kLogoBroken = "повреждённый логотип";

// The picture of logo bytes, or why there is none. Pure; any thread.
Result<decodedImage> decodePluginLogo(std::string_view data);

// The size a w x h picture is drawn at in a box x box cell: scaled to fit
// with its aspect kept (never cropped); it is placed at the cell's top-left.
Size pluginLogoFit(int w, int h, int box);

// Whether logos are fetched for the dark theme: any theme setting but "light".
inline bool pluginLogoDark(std::string_view theme) { return theme != "light"; }

// One cache entry; the fetch fills op and size and sets ready under mu, the
// frame reads them under mu.
struct pluginLogoImage {
  std::mutex mu;
  bool ready = false;
  std::shared_ptr<const imageTexture> op;
  Size size;
};

// The cache key: server, generation, dark flag and sources, NUL-separated.
std::string pluginLogoKey(const std::string& server, int64_t generation, bool dark,
                          const std::vector<std::string>& sources);

// Takes one of the program's fetch slots without waiting; false when all
// are taken. Any thread.
bool takePluginLogoSlot();
void givePluginLogoSlot();

// The logo cache of one panel. UI thread, except for what the fetch tasks
// share through their entries.
class PluginLogoCache {
 public:
  // Reads one source under ctx (ReadPluginLogoContext over the core); a
  // server file only inside the plugin's folders.
  using Reader = std::function<Result<std::string>(const Context& ctx, const std::string& server,
                                                   const std::string& source, const std::vector<std::string>& folders)>;
  struct Hooks {
    Reader read;
    std::function<void(std::function<void()>)> go;  // starts a background task (App::Go)
    std::function<void()> invalidate;                // asks for a redraw, any thread
  };

  explicit PluginLogoCache(Hooks hooks) : hooks_(std::move(hooks)) {}
  ~PluginLogoCache() { Cancel(); }
  PluginLogoCache(const PluginLogoCache&) = delete;
  PluginLogoCache& operator=(const PluginLogoCache&) = delete;

  // The entry of a plugin's logo for this frame, or null when there is none
  // yet. A generation or theme other than the cache's empties it first; a
  // miss with sources starts a fetch when a slot is free.
  std::shared_ptr<pluginLogoImage> Logo(const std::string& server, int64_t generation, bool dark,
                                        const std::vector<std::string>& sources,
                                        const std::vector<std::string>& folders = {});
  // Cancels the running fetches and empties the cache.
  void Cancel();
  size_t size() const { return logos_.size(); }

 private:
  struct context {
    Context ctx;
    CancelFunc cancel;
    int64_t generation = 0;
    bool dark = false;
  };
  void fetch(std::shared_ptr<pluginLogoImage> entry, std::string server, std::vector<std::string> sources,
             std::vector<std::string> folders);

  Hooks hooks_;
  std::map<std::string, std::shared_ptr<pluginLogoImage>> logos_;
  std::deque<std::string> order_;  // oldest first
  std::optional<context> context_;
};

// The 40 dp logo cell of a plugin card: the picture of a ready entry fitted
// into a 26 dp box from its top-left corner, else the plugin placeholder in
// Muted, on a rounded Card2 surface. UI thread.
Dims pluginLogoCell(Ctx& ctx, const std::shared_ptr<pluginLogoImage>& entry);

}  // namespace nolt::ui
