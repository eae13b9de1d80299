// Chat images: which links are images, where their bytes come from (an
// inline data URL, the web, or a server file read through the agent), the
// decoding under fixed limits, the image cache shared by every view, and one
// occurrence of an image drawn as a card that loads, fails, retries and
// opens the viewer.
//
// Index
// [SECTION] Links and sources
// [SECTION] Reading and decoding
// [SECTION] Cache
// [SECTION] Views
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::core {
class Core;
}

namespace nolt::ui {

class App;

// Largest image in bytes, and the base64 text that holds it (the comma
// included for a data URL).
inline constexpr size_t kImageMaxBytes = size_t{8} << 20;
inline constexpr size_t kImageMaxBase64 = 11'184'818;
// Most pixels of a decoded image.
inline constexpr int64_t kImageMaxPixels = 50'000'000;
inline constexpr Duration kImageWebTimeout = std::chrono::seconds(20);
inline constexpr Duration kImageReadTimeout = std::chrono::seconds(30);
// Same-host redirects followed by a web fetch.
inline constexpr int kImageMaxRedirects = 5;
// Bytes the cache keeps (decoded pixels plus fetched bytes) before it lets
// go of the images drawn least recently.
inline constexpr size_t kImageCacheBytes = size_t{384} << 20;

// [SECTION] Links and sources

// Whether the chat shows the link as an image.
bool IsChatImageLink(std::string_view link);
// The absolute server path of an image link, relative ones against cwd.
Result<std::string> RemoteImagePath(std::string_view link, std::string_view cwd);
// Image sources of a user message item, names of its other attached files,
// the image of a tool item, and the image links of a message text.
std::vector<std::string> userImages(const Json& item);
std::vector<std::string> userFiles(const Json& item);
std::vector<std::string> toolImages(const Json& item);
std::vector<std::string> messageImages(std::string_view text);

// [SECTION] Reading and decoding

// Limits of a web fetch (tests shorten the time).
struct ImageFetchLimits {
  Duration timeout = kImageWebTimeout;  // for the whole exchange, redirects included
  size_t maxBytes = kImageMaxBytes;
  int maxRedirects = kImageMaxRedirects;
};

// The bytes of a data URL.
Result<std::string> ReadDataImage(std::string_view src);
// The body of an http(s) image: status 200 only; redirects followed only to
// the same scheme, host and port; no user information anywhere; nothing but
// the request line and the client's own headers sent.
Result<std::string> FetchWebImage(const Context& ctx, const std::string& url, const ImageFetchLimits& limits = {});
// The bytes of an image source seen from a server and working directory.
Result<std::string> ReadImage(core::Core& core, const std::string& server, const std::string& src,
                              const std::string& cwd);

// Non-premultiplied RGBA pixels, top row first: width x height of an image
// of fullWidth x fullHeight (fewer where it was decoded smaller).
struct decodedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  int fullWidth = 0, fullHeight = 0;
};
// Asks for an image at its full size.
inline constexpr Size kImageFullSize{INT32_MAX, INT32_MAX};
// PNG, JPEG, GIF (first frame), BMP, WebP or SVG; the size is checked on the
// header before any pixel is decoded. A JPEG comes out at 1/2, 1/4 or 1/8 of
// its size where that still gives at least least.w x least.h pixels (least
// past the image's own sides counting as its sides).
Result<decodedImage> decodeImage(std::string_view bytes, int64_t maxPixels = kImageMaxPixels,
                                 Size least = kImageFullSize);

// The size a PNG, JPEG, GIF, BMP or WebP header declares; nothing is decoded.
struct imageHeader {
  int width = 0, height = 0;
};
Result<imageHeader> readImageHeader(std::string_view bytes);
// An SVG document drawn into a transparent canvas x canvas picture, scaled to
// fit with its aspect kept and centred.
Result<decodedImage> renderSVGFitted(std::string_view bytes, int canvas);
// The picture resampled to w x h with bilinear filtering (pixel centres).
decodedImage scaleBilinear(const decodedImage& src, int w, int h);

// [SECTION] Cache

// A decoded image as the window draws it: the pixels stay in memory (a new
// window uploads them again); the texture is made on first paint.
struct imageTexture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  mutable unsigned tex = 0;
  mutable void* glContext = nullptr;
  ~imageTexture();
};

struct imageClickState {
  Clickable button, retry;
};

// One cache entry. loading, err, op, size, data, least and sharpening are
// guarded by the cache's mu; the click states and lastDrawn are the frame's.
// size is the image's own; op may hold fewer pixels, as many as the views
// asked for (least): a view asking for more decodes data again.
struct chatImage {
  bool loading = true;
  std::string err;
  std::shared_ptr<const imageTexture> op;
  Size size;
  std::shared_ptr<const std::string> data;  // the bytes as fetched
  Size least;               // the fewest pixels asked for along each side
  bool sharpening = false;  // a decode at more pixels runs
  Clickable btn, retry;
  std::map<std::string, imageClickState> occurrences;
  std::atomic<uint64_t> lastDrawn{0};  // frame stamp of the last draw
};

// The image cache of the interface, by server, NUL, working directory, NUL
// and source. Bounded by bytes: after a load ends, entries drawn least
// recently go until the total is within the budget; what the current frame
// drew and what is loading stay.
struct ImageCache {
  std::mutex mu;  // imgMu: never held across a read, a decode or Invalidate
  std::map<std::string, std::shared_ptr<chatImage>> images;
  size_t budget = kImageCacheBytes;
  // Reads a source (tests replace it); empty: ReadImage over the core.
  std::function<Result<std::string>(const std::string& server, const std::string& src, const std::string& cwd)> read;
  // Opens the viewer on an occurrence; empty: nothing.
  std::function<void(const std::string& server, const std::string& src, const std::string& cwd,
                     const std::string& occurrence)>
      open;

  // Bytes held by an entry (pixels and fetched bytes). Caller holds mu.
  static size_t entryBytes(const chatImage& e);
  // Drops loaded or failed entries drawn least recently, before frame stamp
  // keepFrom, while over budget. Caller holds mu.
  void evictLocked(uint64_t keepFrom);
  // Bytes held by all entries. Caller holds mu.
  size_t bytesLocked() const;
};

std::string imageCacheKey(const std::string& server, const std::string& cwd, const std::string& src);

// The cache on App, made on first use.
ImageCache& imageCache(App& a);
// The entry of an image, with at least least pixels along each side where
// the image has them (see decodeImage); a new one starts loading on a
// background task.
std::shared_ptr<chatImage> imageEntry(App& a, const std::string& server, const std::string& src,
                                      const std::string& cwd, Size least = kImageFullSize);
// The entry under key; a new one loads on a background task with read and
// keeps failure (the read's or decoder's error when empty) when it fails.
std::shared_ptr<chatImage> cachedImage(App& a, const std::string& key, std::function<Result<std::string>()> read,
                                       std::string failure = {}, Size least = kImageFullSize);
// Asks a loaded or loading entry for at least least pixels along each side;
// a loaded texture with fewer is decoded again on a background task.
void wantImagePixels(App& a, const std::shared_ptr<chatImage>& e, Size least);
// Replaces a loaded or failed entry by a new loading one; a loading entry stays.
std::shared_ptr<chatImage> retryImage(App& a, const std::string& server, const std::string& src,
                                      const std::string& cwd, Size least = kImageFullSize);

// [SECTION] Views

// The largest box of an image card, dp.
inline constexpr Size kImageCardDp{420, 320};
// The drawn box of a loaded image of w x h pixels in avail px of width.
Size imageBox(int w, int h, float availPx, float pxPerDp);
// Draws a texture fitted into the box, clipped to rounded corners (px).
void drawImage(Ctx& ctx, const std::shared_ptr<const imageTexture>& tex, Size box, float radius, bool nearest = false);
// Draws a texture scaled to cover the box, its top-left corner at the box's,
// cut off at the box and clipped to rounded corners (px).
void drawImageCover(Ctx& ctx, const std::shared_ptr<const imageTexture>& tex, Size box, float radius);
// One column of images; the i-th gets the occurrence "<scope>/image:<i>".
Dims imageColumn(App& a, Ctx& ctx, const std::string& server, const std::string& cwd,
                 const std::vector<std::string>& sources);
// Server and working directory of the selected dialogue ("/" without one);
// two empty texts with none selected. Caller holds Core::Mu for reading.
std::pair<std::string, std::string> threadCwd(const App& a);

// Fills the conversation's image hooks.
void WireChatImages(App& a);

}  // namespace nolt::ui
