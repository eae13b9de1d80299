/*
 * Turns logo bytes into small pictures and keeps them in a cache that the drawing code asks on
 * each frame. A miss claims a fetch slot, stores an unready entry and starts a background task,
 * which reads and decodes the sources in turn and fills that entry. The task and the drawing code
 * meet only in the entry, under its mutex. The task gives the slot back when it ends, so each
 * successful take is paired with one give.
 */
#include "ui/content/content_plugin_logo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "core/integrations/integrations_svg.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

std::atomic<int> g_slots_taken{0};

Result<decodedImage> decodeSVGLogo(std::string_view data) {
  // The check runs before the renderer sees the data, and its own error is passed on; a rendering
  // failure gets the fixed text.
  if (Status st = core::ValidatePluginSVG(data); !st) return Fail(st.error());
  Result<decodedImage> img = renderSVGFitted(data, kPluginLogoPixels);
  if (!img) return Fail(std::string(kLogoBadSVG));
  return img;
}

Result<decodedImage> decodeRasterLogo(std::string_view data) {
  // The header is judged before any pixels are decoded. The product is taken in 64 bits, and both
  // limits matter: 2048 x 2048 passes the side limit but its 4,194,304 pixels exceed 4,000,000.
  Result<imageHeader> head = readImageHeader(data);
  if (!head || head->width < 1 || head->height < 1 || head->width > kPluginLogoMaxSide ||
      head->height > kPluginLogoMaxSide || int64_t(head->width) * head->height > kPluginLogoMaxPixels) {
    return Fail(std::string(kLogoBadSize));
  }
  Result<decodedImage> img = decodeImage(data, kPluginLogoMaxPixels);
  if (!img) return img;
  if (img->width <= kPluginLogoPixels && img->height <= kPluginLogoPixels) return img;
  // The smaller ratio makes both sides fit: 320 x 100 gives 0.5 and so 160 x 50. A very thin
  // picture would floor to 0, hence the minimum of 1.
  const double s = std::min(double(kPluginLogoPixels) / img->width, double(kPluginLogoPixels) / img->height);
  const int w = std::max(1, int(std::floor(img->width * s)));
  const int h = std::max(1, int(std::floor(img->height * s)));
  return scaleBilinear(*img, w, h);
}

}  // namespace

Result<decodedImage> decodePluginLogo(std::string_view data) {
  if (data.empty() || data.size() > core::kPluginLogoMaxBytes) return Fail(std::string(kLogoTooBig));
  try {
    // The byte order mark and white space are skipped only to find the first character; the
    // decoders get the data whole.
    std::string_view lead = data;
    if (lead.starts_with("\xEF\xBB\xBF")) lead.remove_prefix(3);
    const size_t first = lead.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string_view::npos && lead[first] == '<') return decodeSVGLogo(data);
    return decodeRasterLogo(data);
  } catch (const std::exception&) {
    return Fail(std::string(kLogoBroken));
  }
}

Size pluginLogoFit(int w, int h, int box) {
  if (w < 1 || h < 1 || box < 1) return {};
  // For example, 160 x 50 in a box of 26 scales by 0.1625 to 26 x 8.
  const double s = std::min(double(box) / w, double(box) / h);
  return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

std::string pluginLogoKey(const std::string& server, int64_t generation, bool dark,
                          const std::vector<std::string>& sources) {
  // The separators keep the source lists "a", "bc" and "ab", "c" from sharing a key.
  std::string key = server;
  key += '\0';
  key += std::to_string(generation);
  key += '\0';
  key += dark ? "true" : "false";
  key += '\0';
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) key += '\0';
    key += sources[i];
  }
  return key;
}

bool takePluginLogoSlot() {
  int taken = g_slots_taken.load();
  while (taken < kPluginLogoSlots) {
    // A failed exchange reloads the count into taken, so the limit is tested again before the next
    // try.
    if (g_slots_taken.compare_exchange_weak(taken, taken + 1)) return true;
  }
  return false;
}

void givePluginLogoSlot() { g_slots_taken.fetch_sub(1); }

// Slots are not given back here: running tasks hold their own entries and return their slots when
// they end.
void PluginLogoCache::Cancel() {
  if (context_) {
    context_->cancel();
    context_.reset();
  }
  logos_.clear();
  order_.clear();
}

std::shared_ptr<pluginLogoImage> PluginLogoCache::Logo(const std::string& server, int64_t generation, bool dark,
                                                       const std::vector<std::string>& sources,
                                                       const std::vector<std::string>& folders) {
  if (!context_ || context_->generation != generation || context_->dark != dark) {
    Cancel();
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    context_ = context{std::move(ctx), std::move(cancel), generation, dark};
  }
  const std::string key = pluginLogoKey(server, generation, dark, sources);
  if (auto it = logos_.find(key); it != logos_.end()) return it->second;
  // Nothing is cached when no slot is free, so a later call tries again. An entry whose sources
  // all fail does stay, unready, and is not fetched again while it is cached.
  if (sources.empty() || !takePluginLogoSlot()) return nullptr;
  // Eviction goes by insertion; a hit does not renew an entry.
  if (order_.size() >= kPluginLogoCacheSize) {
    logos_.erase(order_.front());
    order_.pop_front();
  }
  auto entry = std::make_shared<pluginLogoImage>();
  logos_[key] = entry;
  order_.push_back(key);
  fetch(entry, server, sources, folders);
  return entry;
}

void PluginLogoCache::fetch(std::shared_ptr<pluginLogoImage> entry, std::string server,
                            std::vector<std::string> sources, std::vector<std::string> folders) {
  // The one timeout covers all the sources together, and cancelling the panel's context ends this
  // one too.
  auto [ctx, cancel] = Context::WithTimeout(context_->ctx, kPluginLogoFetchTimeout);
  // The hooks are copied and this is not captured, so the task may outlive the cache.
  hooks_.go([read = hooks_.read, invalidate = hooks_.invalidate, entry = std::move(entry), server = std::move(server),
             sources = std::move(sources), folders = std::move(folders), ctx = std::move(ctx),
             cancel = std::move(cancel)] {
    for (const std::string& source : sources) {
      if (ctx.Done()) break;
      Result<std::string> bytes = read(ctx, server, source, folders);
      if (!bytes) continue;
      Result<decodedImage> img = decodePluginLogo(*bytes);
      if (!img || ctx.Done()) continue;
      auto tex = std::make_shared<imageTexture>();
      tex->width = img->width;
      tex->height = img->height;
      tex->rgba = std::move(img->rgba);
      std::lock_guard lock(entry->mu);
      entry->size = Size{tex->width, tex->height};
      entry->op = std::move(tex);
      entry->ready = true;
      break;
    }
    // The slot is freed before the redraw is asked for, so that frame can start a fetch that found
    // none free.
    givePluginLogoSlot();
    if (invalidate) invalidate();
    cancel();
  });
}

Dims pluginLogoCell(Ctx& ctx, const std::shared_ptr<pluginLogoImage>& entry) {
  constexpr float kBoxDp = 26, kInsetDp = 7, kRadiusDp = 10;
  std::shared_ptr<const imageTexture> tex;
  if (entry) {
    // Only the pointer is copied under the lock; the shared texture then stays alive for the
    // drawing below.
    std::lock_guard lock(entry->mu);
    if (entry->ready) tex = entry->op;
  }
  return surface(ctx, ctx.kit->p.Card2, kRadiusDp, Edges::All(kInsetDp), [tex](Ctx& c) {
    const int box = c.Dp(kBoxDp);
    return Exact(c, Size{box, box}, [tex, box](Ctx& in) {
      if (tex && tex->width > 0 && tex->height > 0) {
        drawImage(in, tex, pluginLogoFit(tex->width, tex->height, box), 0);
      } else {
        Stack(in, Direction::kCenter,
              {Expanded([](Ctx& x) { return Spacer(x, 0, 0); }),
               Stacked([](Ctx& x) { return icon(x, iconPuzzle, x.kit->p.Muted); })});
      }
      return Dims{Size{box, box}};
    });
  });
}

}  // namespace nolt::ui
